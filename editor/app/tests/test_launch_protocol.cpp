// The list file, the launch arguments and open-request names, and the checks every
// listed path passes before anything may be written to it.
#include "editor/app/LaunchProtocol.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include "editor/ZentrovaPlugin.h"

// Table-driven checks of the parsers behind a launch and of the path check that comes before
// writing. List text goes through ParseListFile, directly or by way of ReadListFile, and
// ParseLaunchArguments merges the resulting ListFile values of the "-l" arguments into one
// LaunchRequest. ParseOpenRequest reads the names of an open request by position instead.
// CheckImagePaths then splits paths into accepted ones and refused ones with a reason. The parser
// tests work on values in memory, while the file tests build what they need in a temporary
// directory.
TEST(LaunchProtocol, JpegQualityRules) {
    // A quality must lie above 0.1 and at most at 1.0, so "1e-1" is refused and "5e-1" gives 0.5.
    // Only the leading number counts: blanks before it and text after it are ignored, which is why
    // "0.75abc" and "0.6\r" pass.
    const struct {
        const char* text;
        std::optional<float> q;
    } cases[] = {
        {"1.0", 1.0f},      {"1", 1.0f},       {"0.8", 0.8f},     {"0.100001", 0.100001f}, {".5", 0.5f},
        {"0.1", {}},        {"1.5", {}},       {"1.0000001", {}}, {"0", {}},               {"-0.5", {}},
        {"abc", {}},        {"", {}},          {"inf", {}},       {"nan", {}},             {"1e-1", {}},
        {"0.75abc", 0.75f}, {"  0.6", 0.6f},   {"0.6\r", 0.6f},   {"1e400", {}},           {"5e-1", 0.5f},
    };
    for (const auto& c : cases) {
        // Compares optionals exactly, without a tolerance: the parsed value must be the same float
        // as the literal, and a refused text must give no value at all.
        EXPECT_EQ(ParseJpegQuality(QString::fromLatin1(c.text)), c.q) << '"' << c.text << '"';
    }
}

// The first line has no effect on the result; the next three are preset, switch and quality, and
// paths start at the fifth, with empty lines dropped. Lines that are absent count as empty. A
// carriage return stays part of its line, so "Show\r" is not "Show" and the switch stays off,
// while "0.8\r" still gives 0.8.
TEST(LaunchProtocol, ListFileLinesAreSplitAtLineFeedsOnly) {
    const struct {
        const char* what;
        QByteArray text;
        QString preset;
        bool show;
        std::optional<float> q;
        QStringList paths;
    } cases[] = {
        {"full", "x\nSoft Skin\n\n0.8\n/a.jpg\n\n/b.png\n", "Soft Skin", false, 0.8f, {"/a.jpg", "/b.png"}},
        {"Show", "x\nP\nShow\n1\n/a.jpg", "P", true, 1.0f, {"/a.jpg"}},
        {"Show with CR", "x\r\nP\r\nShow\r\n0.8\r\n/a.jpg\r\n", "P\r", false, 0.8f, {"/a.jpg\r"}},
        {"show in lower case", "x\n\nshow\n", "", false, {}, {}},
        {"Show with a blank", "x\n\nShow \n", "", false, {}, {}},
        {"three lines", "x\n\nShow", "", true, {}, {}},
        {"no lines", "", "", false, {}, {}},
        {"one line", "only", "", false, {}, {}},
        {"paths kept as written", "x\n\n\n\n /lead.jpg\n/trail.jpg \n", "", false, {}, {" /lead.jpg", "/trail.jpg "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ListFile l = ParseListFile(c.text);
        EXPECT_EQ(l.forcedPreset, c.preset);
        EXPECT_EQ(l.show, c.show);
        EXPECT_EQ(l.quality, c.q);
        EXPECT_EQ(l.paths, c.paths);
    }
}

TEST(LaunchProtocol, UnreadableListFilesHaveNoLinesAndSayWhy) {
    QTemporaryDir dir;
    const QString big = dir.filePath("big.txt");
    {
        // The inner scope closes the file before ReadListFile opens it.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kMaxListFileBytes + 1));  // sparse: quick to make
    }
    const QString latin1 = dir.filePath("latin1.txt");
    {
        QFile f(latin1);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // In UTF-8 the byte E9 must be followed by continuation bytes, and neither "t" nor the
        // line feed is one. A letter from a to f after \xe9 would be taken into the escape.
        f.write("x\n\xe9t\xe9\n");
    }
    const struct {
        QString path;
        const char* says;
    } cases[] = {
        {dir.filePath("missing.txt"), "no such file"},
        {dir.path(), "not a regular file"},
        {big, "more than a list file may have"},
        {latin1, "not UTF-8"},
    };
    for (const auto& c : cases) {
        QString error;
        const ListFile l = ReadListFile(c.path, &error);
        EXPECT_TRUE(l.lines.isEmpty());
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << error.toStdString();
        // The message has to name the file as well as the reason, since one launch can read
        // several lists.
        EXPECT_TRUE(error.contains(c.path)) << error.toStdString();
    }
}

// Preset and switch come from the last list even when it leaves them empty, while quality changes
// only when the list has a valid one; paths add up in argument order. For "two" then "three", the
// quality stays 0.9 after "not a number" and becomes 0.7, and the preset goes from "Second" to
// empty.
TEST(LaunchProtocol, LaunchArgumentsReadEveryList) {
    std::map<QString, ListFile> lists{
        {"one", ParseListFile("x\nFirst\nShow\n0.5\n/a.jpg\n")},
        {"two", ParseListFile("x\nSecond\n\nnot a number\n/b.jpg\n/c.jpg\n")},
        {"three", ParseListFile("x\n\n\n0.7\n")},
    };
    // Takes the place of ReadListFile and reports failure the same way: a message in error and an
    // empty ListFile.
    auto read = [&](const QString& p, QString* error) {
        // Must come before lists[p], which would insert an empty list for an unknown name and hide
        // the failure.
        if (!lists.count(p)) {
            *error = QStringLiteral("list file %1: no such file").arg(p);
            return ListFile{};
        }
        return lists[p];
    };
    const struct {
        const char* what;
        QStringList args;
        bool launch;
        QString preset;
        bool show;
        float q;
        QStringList paths;
        int messages;
    } cases[] = {
        {"one list", {"OrcadaLR", "-l", "one"}, true, "First", true, 0.5f, {"/a.jpg"}, 0},
        {"last preset and switch hold, invalid quality keeps the earlier",
         {"OrcadaLR", "-l", "one", "-l", "two"}, true, "Second", false, 0.5f, {"/a.jpg", "/b.jpg", "/c.jpg"}, 0},
        {"a valid quality replaces", {"OrcadaLR", "-l", "two", "-l", "three"}, true, "", false, 0.7f,
         {"/b.jpg", "/c.jpg"}, 0},
        {"-l without a path", {"OrcadaLR", "-l"}, true, "", false, 0.9f, {}, 1},
        {"unreadable list", {"OrcadaLR", "-l", "gone"}, true, "", false, 0.9f, {}, 1},
        {"-l not second", {"OrcadaLR", "x", "-l", "one"}, false, "", false, 0.9f, {}, 0},
        {"no arguments", {"OrcadaLR"}, false, "", false, 0.9f, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LaunchRequest r = ParseLaunchArguments(c.args, read);
        // A launch counts as a list launch as soon as "-l" is the second argument, even if its
        // path is absent or unreadable; the problem then shows up as a message.
        EXPECT_EQ(r.isListLaunch, c.launch);
        EXPECT_EQ(r.forcedPreset, c.preset);
        EXPECT_EQ(r.show, c.show);
        EXPECT_FLOAT_EQ(r.jpegQuality, c.q);
        EXPECT_EQ(r.paths, c.paths);
        EXPECT_EQ(r.messages.size(), c.messages);
    }
}

// Each name has a fixed index: image 0, "/-p" 1, preset 2, "/-q" 3, quality 4. A marker at another
// index is ignored, so "/-q" at 4 leaves 0.9. The preset loses its leading slash, the image path
// keeps it.
TEST(LaunchProtocol, OpenRequestNames) {
    const struct {
        const char* what;
        QStringList names;
        OpenRequest::Kind kind;
        QString image, preset;
        float q;
    } cases[] = {
        {"stop", {"/-s"}, OpenRequest::Stop, "", "", 0.9f},
        {"stop with more names", {"/-s", "a.jpg"}, OpenRequest::Stop, "", "", 0.9f},
        {"process", {"/a.jpg", "/-p", "/Soft Skin"}, OpenRequest::Process, "/a.jpg", "Soft Skin", 0.9f},
        {"process with quality", {"/a.jpg", "/-p", "/P", "/-q", "/0.7"}, OpenRequest::Process, "/a.jpg", "P", 0.7f},
        {"invalid quality", {"/a.jpg", "/-p", "/P", "/-q", "/1.5"}, OpenRequest::Process, "/a.jpg", "P", 0.9f},
        {"quality without a value", {"/a.jpg", "/-p", "/P", "/-q"}, OpenRequest::Process, "/a.jpg", "P", 0.9f},
        {"preset missing", {"/a.jpg", "/-p"}, OpenRequest::Process, "/a.jpg", "", 0.9f},
        {"-p only at index 1", {"/a.jpg", "/b.jpg", "/-p", "/P"}, OpenRequest::Plain, "/a.jpg", "", 0.9f},
        {"-q only at index 3", {"/a.jpg", "/-p", "/P", "/x", "/-q", "/0.5"}, OpenRequest::Process, "/a.jpg", "P", 0.9f},
        {"plain", {"/a.jpg", "/b.tif"}, OpenRequest::Plain, "/a.jpg", "", 0.9f},
        {"nothing", {}, OpenRequest::Plain, "", "", 0.9f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OpenRequest r = ParseOpenRequest(c.names);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.image, c.image);
        EXPECT_EQ(r.forcedPreset, c.preset);
        EXPECT_FLOAT_EQ(r.jpegQuality, c.q);
    }
}

TEST(LaunchProtocol, OnlyExistingWritableImageFilesListedOnceAreAccepted) {
    QTemporaryDir dir;
    auto make = [&](const QString& name) {
        const QString p = dir.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return p;
    };
    const QString good = make("good.jpg");
    const QString capitals = make("CAPS.TIFF");
    const QString text = make("notes.txt");
    const QString noExt = make("jpg");
    // The accepted extension gets the folder past the type check, so the refusal must come from it
    // not being a regular file.
    QDir().mkpath(dir.filePath("folder.png"));
    const QString link = dir.filePath("link.jpg");
    ASSERT_TRUE(QFile::link(good, link));
    const QString hard = dir.filePath("hard.jpg");
    // A hard link has its own path but shares the file, so comparing path text alone would not
    // find this duplicate.
    ASSERT_EQ(::link(good.toLocal8Bit().constData(), hard.toLocal8Bit().constData()), 0);
    // filePath does not remove the "./", which gives a second spelling of the same file.
    const QString other = dir.filePath("./good.jpg");

    // Order matters: good comes first, so the later names of the same file are the duplicates. The
    // link also leads to good but must be reported as a symbolic link, not as listed before.
    const struct {
        QString path;
        const char* reason;  // empty: accepted
    } cases[] = {
        {good, ""},
        {capitals, ""},
        {good + "\r", "carriage return"},
        {text, "accepted type"},
        {noExt, "accepted type"},
        {dir.filePath("missing.jpg"), "no such file"},
        {dir.filePath("folder.png"), "not a regular file"},
        {link, "symbolic link"},
        {hard, "listed before"},
        {other, "listed before"},
        {good, "listed before"},
    };
    QStringList paths;
    for (const auto& c : cases) paths.append(c.path);
    const CheckedPaths r = CheckImagePaths(paths, ZentrovaPlugin::getAllowedFileTypes());
    EXPECT_EQ(r.accepted, (QStringList{good, capitals}));
    // Refusals are expected in input order. This index moves only on refused rows, so it falls
    // behind the table by the accepted ones.
    int refusal = 0;
    for (const auto& c : cases) {
        if (!*c.reason) continue;
        // Stops the test before refused is indexed past its end.
        ASSERT_LT(refusal, r.refused.size());
        EXPECT_EQ(r.refused[refusal].path, c.path);
        EXPECT_TRUE(r.refused[refusal].reason.contains(QString::fromLatin1(c.reason)))
            << r.refused[refusal].reason.toStdString() << " for " << c.path.toStdString();
        ++refusal;
    }
    // Catches refusals beyond those the table expects.
    EXPECT_EQ(refusal, r.refused.size());
}

TEST(LaunchProtocol, ReadOnlyFilesAreRefused) {
    // Permission bits do not hold root back, so the file would count as writable.
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    QTemporaryDir dir;
    const QString p = dir.filePath("ro.jpg");
    {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QFile::setPermissions(p, QFileDevice::ReadOwner);
    const CheckedPaths r = CheckImagePaths({p}, ZentrovaPlugin::getAllowedFileTypes());
    EXPECT_TRUE(r.accepted.isEmpty());
    ASSERT_EQ(r.refused.size(), 1);
    EXPECT_TRUE(r.refused[0].reason.contains("read-only"));
}

// The path is put in double quotes; a carriage return becomes \r, another control character \x and
// two hex digits, and an inner quote gets a backslash. Blanks stay as they are.
TEST(LaunchProtocol, QuotedPathsShowControlCharacters) {
    EXPECT_EQ(QuotedPath("/a b.jpg"), QString("\"/a b.jpg\""));
    EXPECT_EQ(QuotedPath("/a.jpg\r"), QString("\"/a.jpg\\r\""));
    EXPECT_EQ(QuotedPath(QString("x\x01\"")), QString("\"x\\x01\\\"\""));
}
