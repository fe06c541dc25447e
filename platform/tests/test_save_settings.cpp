// The output options: the settings file and its load rules, output names and paths,
// reservations of output names, scaled sizes and the JPEG quality.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/SaveSettings.h"

namespace {

// Makes the parent folders first, so callers can name a file in a folder that does not exist yet.
// A failed ASSERT records the failure but returns only from this helper.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A missing or unreadable file gives the same empty result as an empty one, so callers compare
// with content that is not empty.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The children are inserted as raw markup without escaping, which lets tests pass nested or odd
// elements. Text holding & or < would have to be escaped by the caller.
QByteArray Doc(const QByteArray& children) {
    return "<?xml version=\"1.0\"?>\n<saveSettings>" + children + "</saveSettings>\n";
}

// Every test runs with the generic data location in its own temporary folder, so no
// test reads or writes the user's own settings.
class SaveSettingsTest : public ::testing::Test {
protected:
    // The variable has to be set before a test builds its first SaveSettings, because the default
    // constructor already reads the file below that folder. A failed ASSERT here keeps the test
    // body from running.
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        root_ = tmp_.path();
        dataHome_ = root_ + "/data";
        QDir().mkpath(dataHome_);
        ::setenv("XDG_DATA_HOME", QFile::encodeName(dataHome_).constData(), 1);
        photos_ = root_ + "/photos";
        QDir().mkpath(photos_);
    }
    // Spelled out here instead of asking SaveSettings, so that a change of the stored location
    // fails a test instead of passing unnoticed.
    QString settingsFile() const { return dataHome_ + "/Kestrelon/Zentrova Shared/SaveSettings.xml"; }
    QString photo(const QString& name) const { return photos_ + "/" + name; }
    // Hidden and system entries are included, the latter covering broken links, so a leftover
    // temporary file cannot go unseen. Sorting by name makes the lists comparable.
    QStringList listing(const QString& folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    // Deletes the folder and its content when the fixture is destroyed. The paths below all lie
    // inside it.
    QTemporaryDir tmp_;
    QString root_, dataHome_, photos_;
};

// ---- the settings file -------------------------------------------------------------

TEST_F(SaveSettingsTest, FreshUserHasTheDefaultsAndTheFolderIsMade) {
    // With no file to read, the plain defaults stay. The overwrite mode is therefore 0 here, while
    // a successful load of a document with values would turn it into 1.
    SaveSettings s;
    EXPECT_EQ(s.iWhereMode(), 0);
    EXPECT_FALSE(s.bSubfolder());
    EXPECT_EQ(s.sSubfolder(), "Quenta");
    EXPECT_EQ(s.iNameTemplate(), 0);
    EXPECT_EQ(s.iOverwriteMode(), 0);
    EXPECT_EQ(s.sPrefix(), "");
    EXPECT_EQ(s.iFileType(), 0);
    EXPECT_FALSE(s.bResize());
    EXPECT_EQ(s.iResizeMode(), 0);
    EXPECT_TRUE(s.bShowDialog());
    EXPECT_EQ(s.sLastLocations(), "");
    EXPECT_TRUE(s.getSavedLocations().isEmpty());
    EXPECT_TRUE(s.saveLocation().isNull());
    EXPECT_FALSE(s.hasFixedJPEGQuality());

    EXPECT_EQ(s.pathForDataFile(), settingsFile());
    // By now the settings folder has been made, but building the object and asking for its path do
    // not write a file. The explicit load then fails with a reason, which the constructor had no
    // way to report.
    EXPECT_TRUE(QFileInfo(QFileInfo(settingsFile()).path()).isDir());
    EXPECT_FALSE(QFileInfo::exists(settingsFile()));
    QString why;
    EXPECT_FALSE(s.load(&why));
    EXPECT_FALSE(why.isEmpty());
}

TEST_F(SaveSettingsTest, SavedValuesReloadWithTheLoadRules) {
    // Nearly every value differs from its default, so one that is not written or not read back
    // shows up. The overwrite mode 0, resize mode 5 and hidden dialog are chosen because a load
    // changes them.
    SaveSettings a;
    a.setIWhereMode(1);
    a.setBSubfolder(true);
    a.setSSubfolder("  Out & <about> été ");
    a.setINameTemplate(2);
    a.setIOverwriteMode(0);
    a.setSPrefix("_v2");
    a.setIFileType(1);
    a.setBResize(true);
    a.setIResizeMode(5);
    a.setBShowDialog(false);
    a.setSavedLocations({"/srv/one", "", "/srv/three"});
    ASSERT_TRUE(a.save());

    // The constructor itself loads the file that was just saved; no call to load is needed.
    SaveSettings b;
    EXPECT_EQ(b.iWhereMode(), 1);
    EXPECT_TRUE(b.bSubfolder());
    EXPECT_EQ(b.sSubfolder(), "  Out & <about> été ");
    EXPECT_EQ(b.iNameTemplate(), 2);
    EXPECT_EQ(b.iOverwriteMode(), 1);  // existing files are always numbered after a load
    EXPECT_EQ(b.sPrefix(), "_v2");
    EXPECT_EQ(b.iFileType(), 1);
    EXPECT_TRUE(b.bResize());
    EXPECT_EQ(b.iResizeMode(), 2);     // 5 is not restored
    EXPECT_TRUE(b.bShowDialog());      // the dialog is always shown after a load
    EXPECT_EQ(b.getSavedLocations(), QStringList({"/srv/one", "", "/srv/three"}));
}

// Covers text that XML changes or forbids when written raw. An XML reader turns a raw carriage
// return into a line feed, so it must be written as a character reference, and "]]>" may not stand
// unescaped in text.
TEST_F(SaveSettingsTest, TextsSurviveASaveAsTheyAre) {
    const QString texts[] = {
        "",
        "  blanks round  ",
        "tab\there",
        "line\nfeed",
        "carriage\rreturn\r\n",
        "markup & <tags> \"quotes\" 'apostrophes' ]]>",
        QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xb7 \xe5\x86\x99\xe7\x9c\x9f"),
        "C:\\Users\\x: y",
    };
    for (const QString& t : texts) {
        SaveSettings a;
        a.setSSubfolder(t);
        a.setSPrefix(t);
        // The added colon makes the last location one that the colon-joined text cannot carry, so
        // it comes back whole only through the separate list of locations.
        a.setSavedLocations({"/first", t, t + ":x"});
        ASSERT_TRUE(a.save());
        SaveSettings b;
        EXPECT_EQ(b.sSubfolder(), t) << t.toStdString();
        EXPECT_EQ(b.sPrefix(), t) << t.toStdString();
        EXPECT_EQ(b.getSavedLocations(), QStringList({"/first", t, t + ":x"})) << t.toStdString();
    }
}

// Resize modes up to 2 come back as saved, negative ones included, and larger ones come back as 2:
// 3, 4, 5 and 9 all read as 2, while -3 stays -3. The overwrite mode reads as 1 whatever was
// saved.
TEST_F(SaveSettingsTest, ResizeAndOverwriteModesAfterAReload) {
    struct Case {
        int resizeSaved, resizeRead;
        int overwriteSaved;
    } cases[] = {{0, 0, 0}, {1, 1, 2}, {2, 2, 1}, {3, 2, 0}, {4, 2, 2}, {5, 2, 0}, {9, 2, 0}, {-3, -3, 0}};
    for (const Case& c : cases) {
        SaveSettings a;
        a.setIResizeMode(c.resizeSaved);
        a.setIOverwriteMode(c.overwriteSaved);
        ASSERT_TRUE(a.save());
        SaveSettings b;
        EXPECT_EQ(b.iResizeMode(), c.resizeRead) << c.resizeSaved;
        EXPECT_EQ(b.iOverwriteMode(), 1) << c.overwriteSaved;
    }
}

// Numbers are read from the front of the text: blanks are skipped and reading stops at the first
// character that does not fit, so " 1x" is 1, "12abc" is 12 and "abc" is 0. A flag is on only for
// exactly 1, so 2 means off.
TEST_F(SaveSettingsTest, ReadsValuesByTheElementRules) {
    // The last two fields show the load rules. A document with at least one child element, even an
    // unknown one, sets the overwrite mode to 1 and the dialog to shown; a root without children
    // leaves 0 and the false set below.
    struct Case {
        const char* what;
        QByteArray doc;
        int whereMode;
        bool subfolder;
        QString subfolderName;
        int overwrite;
        bool showDialog;
    } cases[] = {
        {"bSubfolder 2 is NO", Doc("<bSubfolder>2</bSubfolder>"), 0, false, "Quenta", 1, true},
        {"bSubfolder 1 is YES", Doc("<bSubfolder>1</bSubfolder>"), 0, true, "Quenta", 1, true},
        {"a number with blanks and a tail", Doc("<bSubfolder> 1x</bSubfolder><iWhereMode>12abc</iWhereMode>"),
         12, true, "Quenta", 1, true},
        {"text that is not a number is 0", Doc("<iWhereMode>abc</iWhereMode>"), 0, false, "Quenta", 1, true},
        {"negative", Doc("<iWhereMode>-7</iWhereMode>"), -7, false, "Quenta", 1, true},
        {"beyond 32 bits saturates", Doc("<iWhereMode>99999999999</iWhereMode>"),
         std::numeric_limits<int32_t>::max(), false, "Quenta", 1, true},
        {"any root name", "<other><iWhereMode>1</iWhereMode></other>", 1, false, "Quenta", 1, true},
        {"unknown elements are ignored but count as children", Doc("<colour>red</colour>"), 0, false, "Quenta",
         1, true},
        {"a string takes the text of its descendants", Doc("<sSubfolder>a<b>c</b>d</sSubfolder>"), 0, false,
         "acd", 1, true},
        {"an empty string element", Doc("<sSubfolder/>"), 0, false, "", 1, true},
        {"document order: the last one wins", Doc("<iWhereMode>1</iWhereMode><iWhereMode>3</iWhereMode>"), 3,
         false, "Quenta", 1, true},
        {"a file's own bShowDialog 0 is shown anyway", Doc("<bShowDialog>0</bShowDialog>"), 0, false, "Quenta",
         1, true},
        {"a root without children changes nothing", "<saveSettings>  text  </saveSettings>", 0, false,
         "Quenta", 0, false},
        {"an empty root changes nothing", "<saveSettings/>", 0, false, "Quenta", 0, false},
    };
    for (const Case& c : cases) {
        SaveSettings s;
        s.setBShowDialog(false);  // so that the rule after each child shows
        QString why;
        // A document that changes nothing still counts as loaded. Only a damaged or oversized one
        // returns false.
        EXPECT_TRUE(s.loadFromData(c.doc, &why)) << c.what << ": " << why.toStdString();
        EXPECT_EQ(s.iWhereMode(), c.whereMode) << c.what;
        EXPECT_EQ(s.bSubfolder(), c.subfolder) << c.what;
        EXPECT_EQ(s.sSubfolder(), c.subfolderName) << c.what;
        EXPECT_EQ(s.iOverwriteMode(), c.overwrite) << c.what;
        EXPECT_EQ(s.bShowDialog(), c.showDialog) << c.what;
    }
}

TEST_F(SaveSettingsTest, DamagedDocumentsChangeNothing) {
    // The text alone fills the size limit and the tags push the document past it. It is otherwise
    // well formed, so only its size can be the reason for refusing it.
    const QByteArray big = Doc("<sPrefix>" + QByteArray(SaveSettings::kMaxFileBytes, 'x') + "</sPrefix>");
    // Several documents carry a valid iWhereMode of 1 before the damage. A reader that applied
    // values while parsing would leave 1 instead of 4, so the whole document must be accepted
    // before anything is changed.
    const QByteArray cases[] = {
        "",
        "not xml at all",
        "<saveSettings><iWhereMode>1</iWhereMode>",                       // cut off
        "<saveSettings><iWhereMode>1</iWhereMode></saveSettings><second/>",  // two roots
        "<saveSettings><iWhereMode>1</iWhereMode></wrong>",
        "<saveSettings><iWhereMode>&undeclared;</iWhereMode></saveSettings>",
        "<saveSettings><iWhereMode>1</iWhereMode><sPrefix>\x01</sPrefix></saveSettings>",
        "<?xml version=\"1.0\"?>",
        big,
    };
    for (const QByteArray& doc : cases) {
        // The values set here differ from the defaults and from what a load would leave. That
        // tells "unchanged" apart from both "reset" and "partly loaded".
        SaveSettings s;
        s.setIWhereMode(4);
        s.setSPrefix("kept");
        s.setIOverwriteMode(2);
        s.setBShowDialog(false);
        s.setSavedLocations({"/a"});
        QString why;
        EXPECT_FALSE(s.loadFromData(doc, &why)) << doc.left(80).toStdString();
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(s.iWhereMode(), 4);
        EXPECT_EQ(s.sPrefix(), "kept");
        // The fixed rules of a load must not run after a failure either: they would give mode 1
        // and a shown dialog.
        EXPECT_EQ(s.iOverwriteMode(), 2);
        EXPECT_FALSE(s.bShowDialog());
        EXPECT_EQ(s.getSavedLocations(), QStringList({"/a"}));
    }
}

TEST_F(SaveSettingsTest, ADamagedOrUnreadableFileKeepsTheDefaults) {
    // Ten bytes over the limit, so the size alone rules the file out.
    const QByteArray big(SaveSettings::kMaxFileBytes + 10, ' ');
    for (const QByteArray& content : {QByteArray("<saveSettings><iWhereMode>1</iWhere"), big}) {
        WriteFile(settingsFile(), content);
        SaveSettings s;
        EXPECT_EQ(s.iWhereMode(), 0);
        // Mode 0 shows that the failed load stopped before its rules were applied; after a
        // successful one it would be 1.
        EXPECT_EQ(s.iOverwriteMode(), 0);
        EXPECT_EQ(s.sSubfolder(), "Quenta");
        EXPECT_EQ(ReadFile(settingsFile()), content);  // reading never rewrites the file
    }
    // A folder where the file should be.
    QFile::remove(settingsFile());
    // Something exists at the path but cannot be read as a file. The constructor falls back to the
    // defaults, and the explicit load below gives the reason.
    QDir().mkpath(settingsFile());
    SaveSettings s;
    EXPECT_EQ(s.iOverwriteMode(), 0);
    QString why;
    EXPECT_FALSE(s.load(&why));
    EXPECT_TRUE(why.contains("not a file")) << why.toStdString();
}

// The remembered locations are written twice: joined by colons in sLastLocations for older
// readers, and one by one in savedLocations. Reordering or dropping an element changes what other
// readers of the file find.
TEST_F(SaveSettingsTest, TheWrittenDocumentHasOneElementPerValueInOrder) {
    SaveSettings s;
    s.setSavedLocations({"/a", "/b"});
    const QByteArray xml = s.toXml();
    QXmlStreamReader r(xml);
    ASSERT_TRUE(r.readNextStartElement());
    EXPECT_EQ(r.name(), QLatin1String("saveSettings"));
    QStringList names;
    // Skipping the content of each element keeps the loop at the top level, so the single
    // locations inside savedLocations do not appear in the list.
    while (r.readNextStartElement()) {
        names << r.name().toString();
        r.skipCurrentElement();
    }
    // The loop ends in the same way at the closing tag and at a parse error, so the error has to
    // be asked for separately.
    EXPECT_FALSE(r.hasError());
    EXPECT_EQ(names, QStringList({"iWhereMode", "bSubfolder", "sSubfolder", "iNameTemplate", "iOverwriteMode",
                                  "sPrefix", "iFileType", "bResize", "iResizeMode", "bShowDialog",
                                  "sLastLocations", "savedLocations"}));
    // Nothing was loaded, so the value is the plain default. Defaults are written out too, not
    // left out.
    EXPECT_TRUE(xml.contains("\n    <iWhereMode>0</iWhereMode>\n"));  // one element per line, indented
    EXPECT_TRUE(xml.contains("<bShowDialog>1</bShowDialog>"));
    EXPECT_TRUE(xml.contains("<sLastLocations>/a:/b</sLastLocations>"));
}

TEST_F(SaveSettingsTest, ASaveThatCannotBeWrittenKeepsValuesAndTheOldFile) {
    // The settings file's folder cannot be made: a file stands where it should be.
    const QString blocked = root_ + "/blocked";
    WriteFile(blocked, "a file");
    // This constructor takes the path of the settings file, which leaves the shared test location
    // alone. The path runs through a plain file, so its folder cannot be created.
    SaveSettings s(blocked + "/sub/SaveSettings.xml");
    s.setIWhereMode(1);
    s.setSPrefix("IMG");
    QString why;
    EXPECT_FALSE(s.save(&why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(s.iWhereMode(), 1);
    EXPECT_EQ(s.sPrefix(), "IMG");
    EXPECT_EQ(ReadFile(blocked), "a file");

    // A value XML cannot hold: the file on disk stays as it was, the value in memory too.
    SaveSettings t;
    t.setIWhereMode(1);
    // A good file has to exist first, so that the failing save below has something it could
    // damage.
    ASSERT_TRUE(t.save());
    const QByteArray before = ReadFile(settingsFile());
    // XML has no way to write the character with code 0, not even as a reference, so this value
    // makes the save fail. A second value changes as well, to show that no part of the new state
    // reaches the disk.
    t.setSPrefix(QString("a") + QChar(0) + "b");
    t.setIWhereMode(0);
    EXPECT_FALSE(t.save(&why));
    EXPECT_EQ(ReadFile(settingsFile()), before);
    EXPECT_EQ(t.sPrefix(), QString("a") + QChar(0) + "b");
    EXPECT_EQ(t.iWhereMode(), 0);
    EXPECT_EQ(listing(QFileInfo(settingsFile()).path()), QStringList({"SaveSettings.xml"}));  // no temporary left
}

// ---- remembered locations ----------------------------------------------------------

TEST_F(SaveSettingsTest, TheJoinedFormSplitsAtColons) {
    // The text is split at each colon, then the first part is dropped if it is empty. "::/a"
    // splits into "", "" and "/a" and keeps the last two; ":" keeps one empty part; the empty text
    // keeps none.
    struct Case {
        QString text;
        QStringList parts;
    } cases[] = {
        {"", {}},
        {"/a", {"/a"}},
        {"/a:/b", {"/a", "/b"}},
        {":/a:/b", {"/a", "/b"}},        // a leading colon drops the empty first part
        {"::/a", {"", "/a"}},            // only the first
        {"/a::/b", {"/a", "", "/b"}},    // an empty middle part stays
        {"/a:", {"/a", ""}},
        {":", {""}},
    };
    for (const Case& c : cases) {
        SaveSettings s;
        s.setSLastLocations(c.text);
        EXPECT_EQ(s.getSavedLocations(), c.parts) << c.text.toStdString();
        // The same text read from an older file (no element per location).
        SaveSettings t;
        // The text goes into the document unescaped, which works because none of the cases holds
        // markup.
        ASSERT_TRUE(t.loadFromData(Doc("<sLastLocations>" + c.text.toUtf8() + "</sLastLocations>")));
        EXPECT_EQ(t.getSavedLocations(), c.parts) << c.text.toStdString();
        // What was read is written and read back whole, an empty first location too.
        SaveSettings back;
        // Goes through the written document, where each location has its own element. The joined
        // text alone would lose an empty first location: "" and "/a" join to ":/a", which splits
        // into just "/a".
        ASSERT_TRUE(back.loadFromData(t.toXml()));
        EXPECT_EQ(back.getSavedLocations(), c.parts) << c.text.toStdString();
    }
    SaveSettings s;
    s.setSavedLocations({"/a", "/b"});
    EXPECT_EQ(s.sLastLocations(), "/a:/b");
    s.setSavedLocations({});
    EXPECT_EQ(s.sLastLocations(), "");
    // Set as a list, an empty first location is lost at once, in line with the split rule: joined
    // it reads ":/b", and the empty first part is dropped.
    s.setSavedLocations({"", "/b"});
    EXPECT_EQ(s.getSavedLocations(), QStringList({"/b"}));
}

TEST_F(SaveSettingsTest, ALocationContainingAColonStaysWhole) {
    // The folder must really exist, because an output path is given only for a location that does.
    const QString colon = root_ + "/Shots: 2024";
    QDir().mkpath(colon);
    SaveSettings a;
    a.setIWhereMode(1);
    a.setSavedLocations({colon, "/srv/b"});
    ASSERT_TRUE(a.save());

    SaveSettings b;
    EXPECT_EQ(b.getSavedLocations(), QStringList({colon, "/srv/b"}));
    // With where mode 1 the save location is the first remembered one. Had the name been split at
    // its colon, this would be a shorter path to another folder.
    EXPECT_EQ(b.saveLocation(), colon);
    WriteFile(photo("p.jpg"), "x");
    EXPECT_EQ(b.getOutPath(photo("p.jpg"), 0), colon + "/p_Quenta.jpg");

    // Older readers see the joined text only up to the first location holding a colon,
    // so they never take a wrong folder for the first one.
    struct Case {
        // The joined text stops before the first location that holds a colon, and later ones are
        // left out even if they hold none: "/srv/a", the colon folder and "/srv/b" give just
        // "/srv/a". The list itself still reloads complete.
        QStringList locations;
        QString joined;
    } cases[] = {
        {{colon, "/srv/b"}, ""},
        {{"/srv/a", colon, "/srv/b"}, "/srv/a"},
        {{"/srv/a", "/srv/b"}, "/srv/a:/srv/b"},
    };
    for (const Case& c : cases) {
        SaveSettings s;
        s.setSavedLocations(c.locations);
        QXmlStreamReader r(s.toXml());
        // The start value separates an element that is missing from one that is present but empty,
        // which the first case expects.
        QString joined = "(missing)";
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("sLastLocations")) joined = r.readElementText();
        }
        EXPECT_FALSE(r.hasError());
        EXPECT_EQ(joined, c.joined);
        SaveSettings back;
        ASSERT_TRUE(back.loadFromData(s.toXml()));
        EXPECT_EQ(back.getSavedLocations(), c.locations);
    }
}

TEST_F(SaveSettingsTest, SaveLocationAndCopies) {
    SaveSettings s;
    EXPECT_TRUE(s.saveLocation().isNull());
    // In where mode 0 the object's own folder is used, in mode 1 the first remembered location.
    // The two are kept apart, so changing the mode switches between them without losing either.
    s.setSaveLocation("/srv/here");
    EXPECT_EQ(s.saveLocation(), "/srv/here");
    s.setIWhereMode(1);
    EXPECT_TRUE(s.saveLocation().isNull());  // no remembered location
    s.setSavedLocations({"/srv/first", "/srv/second"});
    EXPECT_EQ(s.saveLocation(), "/srv/first");
    s.setSaveLocation(QString());
    s.setIWhereMode(0);
    EXPECT_TRUE(s.saveLocation().isNull());

    // Each stored value gets something other than its default, so a copy that forgets one gives a
    // different document below. The own folder and the fixed quality are set as well, to show that
    // they are not copied.
    SaveSettings other;
    other.setIWhereMode(1);
    other.setBSubfolder(true);
    other.setSSubfolder("Out");
    other.setINameTemplate(1);
    other.setIOverwriteMode(2);
    other.setSPrefix("IMG");
    other.setIFileType(1);
    other.setBResize(true);
    other.setIResizeMode(4);
    other.setBShowDialog(false);
    other.setSavedLocations({"/x", "/y"});
    other.setSaveLocation("/other/self");
    other.setJPEGQuality(0.5f);

    SaveSettings mine;
    mine.setSaveLocation("/mine/self");
    mine.setJPEGQuality(0.7f);
    mine.makeEqualTo(other);
    EXPECT_EQ(mine.toXml(), other.toXml());  // the eleven stored values
    EXPECT_EQ(mine.getSavedLocations(), other.getSavedLocations());
    // Mode 1 was copied and would answer with "/x". Going back to mode 0 brings out the object's
    // own folder, which must have survived the copy.
    mine.setIWhereMode(0);
    EXPECT_EQ(mine.saveLocation(), "/mine/self");
    EXPECT_FLOAT_EQ(mine.getJPEGQuality(), 0.7f);

    mine.toDefault();  // clears the folder and the fixed quality, reads the (missing) file
    EXPECT_TRUE(mine.saveLocation().isNull());
    EXPECT_FALSE(mine.hasFixedJPEGQuality());
    // The copied template was 1, so 0 shows that stored values were reset too, not just the folder
    // and the quality.
    EXPECT_EQ(mine.iNameTemplate(), 0);
}

// ---- names and output paths --------------------------------------------------------

TEST_F(SaveSettingsTest, NamesByTemplate) {
    // Template 0 adds the default suffix to the source's base name, 1 builds prefix, underscore
    // and counter, 2 adds the prefix directly to the base name, and other values keep the base
    // name alone. The extension starts at the last dot, but a leading dot does not start one.
    struct Case {
        int nameTemplate;
        const char* prefix;
        int fileType;
        const char* source;
        // Padded to at least three digits and not cut above that: 7 gives 007 and 1234 stays 1234.
        // The example string uses 1 in its place, and is empty for templates outside 0 to 2.
        int counter;
        const char* outName;  // file name of getOutPath
        const char* example;  // getExampleString
    } cases[] = {
        {0, "", 0, "photo.jpg", 0, "photo_Quenta.jpg", "photo_Quenta.jpg"},
        {0, "", 1, "photo.TIF", 0, "photo_Quenta.jpg", "photo_Quenta.jpg"},
        {0, "", 0, "photo.TIF", 0, "photo_Quenta.TIF", "photo_Quenta.TIF"},
        {0, "", 0, "archive.tar.png", 0, "archive.tar_Quenta.png", "archive.tar_Quenta.png"},
        {0, "", 0, "noext", 0, "noext_Quenta", "noext_Quenta"},
        {0, "", 0, ".hidden", 0, ".hidden_Quenta", ".hidden_Quenta"},
        {1, "IMG", 0, "photo.jpg", 7, "IMG_007.jpg", "IMG_001.jpg"},
        {1, "IMG", 0, "photo.jpg", 1234, "IMG_1234.jpg", "IMG_001.jpg"},
        {1, "", 0, "photo.png", 3, "_003.png", "_001.png"},
        {2, "_small", 0, "photo.jpg", 0, "photo_small.jpg", "photo_small.jpg"},
        {2, "-a..b", 1, "photo.png", 0, "photo-a..b.jpg", "photo-a..b.jpg"},
        {3, "IMG", 0, "photo.jpg", 0, "photo.jpg", ""},
        {-1, "IMG", 1, "photo.png", 0, "photo.jpg", ""},
    };
    for (const Case& c : cases) {
        SaveSettings s;
        s.setINameTemplate(c.nameTemplate);
        s.setSPrefix(c.prefix);
        s.setIFileType(c.fileType);
        s.setIOverwriteMode(0);
        // The source is not created. The output name comes from the path text, and only the folder
        // has to exist.
        const QString source = photo(c.source);
        EXPECT_EQ(s.getExampleString(source), c.example) << c.source;
        QString message;
        const QString out = s.getOutPath(source, c.counter, &message);
        EXPECT_EQ(out, photo(c.outName)) << c.source << " " << message.toStdString();
        EXPECT_TRUE(message.isEmpty());
    }
}

TEST_F(SaveSettingsTest, TakenNamesAreNumberedSkippedOrOverwritten) {
    const QString source = photo("photo.jpg");
    WriteFile(source, "source");
    SaveSettings s;
    // Mode 1 numbers a taken name. getOutPath only looks and creates no file, so the test writes
    // each returned name itself to make the next call move on.
    s.setIOverwriteMode(1);
    EXPECT_EQ(s.getOutPath(source, 0), photo("photo_Quenta.jpg"));
    WriteFile(photo("photo_Quenta.jpg"), "x");
    EXPECT_EQ(s.getOutPath(source, 0), photo("photo_Quenta [001].jpg"));
    WriteFile(photo("photo_Quenta [001].jpg"), "x");
    EXPECT_EQ(s.getOutPath(source, 0), photo("photo_Quenta [002].jpg"));

    QString message;
    // Mode 2 gives no path for a taken name and says why, so a caller can tell skipping from
    // success by the null path.
    s.setIOverwriteMode(2);
    EXPECT_TRUE(s.getOutPath(source, 0, &message).isNull());
    EXPECT_TRUE(message.contains("skipped")) << message.toStdString();

    // Values other than 1 and 2 overwrite, unknown ones included: the taken name is returned as it
    // is.
    for (int mode : {0, 5, -1}) {
        s.setIOverwriteMode(mode);
        EXPECT_EQ(s.getOutPath(source, 0), photo("photo_Quenta.jpg")) << mode;
    }
    // Template 1 numbers its counted name.
    s.setINameTemplate(1);
    s.setSPrefix("IMG");
    s.setIOverwriteMode(1);
    // A taken counted name gets its own number in brackets; the counter is not moved on to 8,
    // since the caller chooses it.
    WriteFile(photo("IMG_007.jpg"), "x");
    EXPECT_EQ(s.getOutPath(source, 7), photo("IMG_007 [001].jpg"));
}

TEST_F(SaveSettingsTest, NumberingEndsAt9999) {
    const QString source = photo("p.jpg");
    WriteFile(source, "source");
    WriteFile(photo("p_Quenta.jpg"), "x");
    // Takes each number that the search may try. The width of 3 is a minimum, so names run from
    // [001] to [999] and go on with [1000]. The files stay empty, as existing is enough to take a
    // name.
    for (int n = 1; n <= 9999; ++n) {
        QFile f(photo(QString::asprintf("p_Quenta [%03d].jpg", n)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    SaveSettings s;
    s.setIOverwriteMode(1);
    QString message;
    EXPECT_TRUE(s.getOutPath(source, 0, &message).isNull());
    EXPECT_TRUE(message.contains("9999")) << message.toStdString();
    // Reserving ends at the same limit as looking up, and reports that no file was made.
    const ReservedOutPath r = s.reserveOutPath(source, 0);
    EXPECT_TRUE(r.path.isNull());
    EXPECT_FALSE(r.created);
    // Frees the very last number. Finding it shows that 9999 itself still belongs to the search
    // and that the limit is not one too low.
    QFile::remove(photo("p_Quenta [9999].jpg"));
    EXPECT_EQ(s.getOutPath(source, 0), photo("p_Quenta [9999].jpg"));
}

TEST_F(SaveSettingsTest, OutputFolders) {
    const QString source = photo("p.jpg");
    WriteFile(source, "source");
    const QString there = root_ + "/there";
    QDir().mkpath(there);
    // A remembered location counts only in mode 1 and must be absolute and already exist; it is
    // not created. The sub-folder below it is created when missing, and its name is looked at only
    // while the sub-folder option is on.
    struct Case {
        const char* what;
        int whereMode;
        QStringList locations;
        bool subfolder;
        QString subfolderName;
        QString want;  // null: no path
    } cases[] = {
        {"the source's folder", 0, {there}, false, "Quenta", photo("p_Quenta.jpg")},
        {"mode 2 is the source's folder too", 2, {there}, false, "Quenta", photo("p_Quenta.jpg")},
        {"the first remembered location", 1, {there, "/srv/b"}, false, "Quenta", there + "/p_Quenta.jpg"},
        {"no remembered location", 1, {}, false, "Quenta", QString()},
        {"an empty first location", 1, {"", ""}, false, "Quenta", QString()},
        {"a relative location", 1, {"relative/dir"}, false, "Quenta", QString()},
        {"a location that does not exist", 1, {root_ + "/missing"}, false, "Quenta", QString()},
        {"a sub-folder", 0, {}, true, "Quenta", photos_ + "/Quenta/p_Quenta.jpg"},
        {"nested missing sub-folders are made", 1, {there}, true, "Deep Name", there + "/Deep Name/p_Quenta.jpg"},
        {"an empty sub-folder name means none", 0, {}, true, "", photo("p_Quenta.jpg")},
        {"sub-folder off ignores a hostile name", 0, {}, false, "../up", photo("p_Quenta.jpg")},
    };
    for (const Case& c : cases) {
        SaveSettings s;
        s.setIWhereMode(c.whereMode);
        s.setSavedLocations(c.locations);
        s.setBSubfolder(c.subfolder);
        s.setSSubfolder(c.subfolderName);
        QString message;
        const QString out = s.getOutPath(source, 0, &message);
        EXPECT_EQ(out, c.want) << c.what << ": " << message.toStdString();
        // A message appears exactly when there is no path, so callers may test either one.
        EXPECT_EQ(message.isEmpty(), !c.want.isNull()) << c.what;
        if (!out.isNull()) {
            // The caller can open the file right away: getOutPath has made a missing sub-folder
            // before returning.
            EXPECT_TRUE(QFileInfo(QFileInfo(out).path()).isDir()) << c.what;
        }
    }
    // A sub-folder that cannot be made: a file has its name.
    WriteFile(photo("Blocked"), "x");
    // The plain file "Blocked" occupies the sub-folder's name, so the folder cannot be made. The
    // result is no path, not a fallback to the folder above.
    SaveSettings s;
    s.setBSubfolder(true);
    s.setSSubfolder("Blocked");
    QString message;
    EXPECT_TRUE(s.getOutPath(source, 0, &message).isNull());
    EXPECT_FALSE(message.isEmpty());
}

TEST_F(SaveSettingsTest, HostileSubfolderAndPrefixMakeThePathUnusable) {
    const QString source = photo("p.jpg");
    WriteFile(source, "source");
    // A QString can hold the character 0, but system calls end a path there, so the file made
    // would have another name than the one shown.
    const QString nul = QString("a") + QChar(0) + "b";
    // Covers the dot folders, also with blanks round them, both kinds of slash, names of blanks
    // only, and control characters. Used as a folder or as part of a file name, a slash could lead
    // out of the chosen folder.
    const QString hostile[] = {"..", ".", " .. ", "../up", "a/b", "/etc", "a\\b", "   ", nul, "line\nbreak",
                               "tab\there"};
    // Taken before the first attempt and compared after the loop, so a folder made by "../up", for
    // example, would show.
    const QStringList before = listing(root_);
    for (const QString& value : hostile) {
        SCOPED_TRACE(value.toStdString());
        SaveSettings sub;
        sub.setBSubfolder(true);
        sub.setSSubfolder(value);
        QString message;
        EXPECT_TRUE(sub.getOutPath(source, 0, &message).isNull());
        EXPECT_FALSE(message.isEmpty());
        // The same problem can be asked for without a source path, before any output is attempted.
        EXPECT_FALSE(sub.subfolderProblem().isEmpty());
        EXPECT_TRUE(sub.reserveOutPath(source, 0).path.isNull());

        // Only templates 1 and 2 put the prefix into the name, so only they have to refuse it.
        for (int nameTemplate : {1, 2}) {
            SaveSettings pre;
            pre.setINameTemplate(nameTemplate);
            pre.setSPrefix(value);
            message.clear();
            EXPECT_TRUE(pre.getOutPath(source, 1, &message).isNull()) << nameTemplate;
            EXPECT_FALSE(message.isEmpty());
            const ReservedOutPath r = pre.reserveOutPath(source, 1);
            EXPECT_TRUE(r.path.isNull());
            EXPECT_FALSE(r.message.isEmpty());
            // Nor with a good sub-folder, which is then not made either.
            pre.setBSubfolder(true);
            // The name must be checked before folders are made. In the other order, a refused
            // prefix would leave an empty "Made" folder behind.
            pre.setSSubfolder("Made");
            EXPECT_TRUE(pre.reserveOutPath(source, 1).path.isNull());
            EXPECT_FALSE(QFileInfo::exists(photos_ + "/Made"));
            pre.setBSubfolder(false);
            // The prefix does not matter to a template that does not use it.
            pre.setINameTemplate(0);
            EXPECT_EQ(pre.getOutPath(source, 1), photo("p_Quenta.jpg"));
        }
    }
    // Nothing was made anywhere, and the photo folder holds only the source.
    EXPECT_EQ(listing(root_), before);
    EXPECT_EQ(listing(photos_), QStringList({"p.jpg"}));

    // Such values are kept as they are: a save and a reload lose nothing.
    SaveSettings a;
    // Saving does not judge the values. The check belongs to building a path, so the user gets the
    // text back and can correct it.
    a.setSSubfolder("../up");
    a.setSPrefix("a/b");
    ASSERT_TRUE(a.save());
    SaveSettings b;
    EXPECT_EQ(b.sSubfolder(), "../up");
    EXPECT_EQ(b.sPrefix(), "a/b");

    // Names that look odd but stay inside the folder are used.
    for (const QString& fine : QStringList{"...", "a..b", ".hidden", " My Shots "}) {
        // These objects load the file saved just above, so they carry the prefix "a/b" as well. It
        // does no harm because the default template 0 does not use the prefix.
        SaveSettings s;
        s.setBSubfolder(true);
        s.setSSubfolder(fine);
        // The blanks round " My Shots " stay in the folder name; only the check for bad names
        // looks past them.
        EXPECT_EQ(s.getOutPath(source, 0), photos_ + "/" + fine + "/p_Quenta.jpg") << fine.toStdString();
    }
}

TEST_F(SaveSettingsTest, BadSourcePathsGiveNoPath) {
    // The photo folder exists, so the embedded character 0 is the only thing wrong with this path.
    const QString nul = photos_ + "/a" + QChar(0) + ".jpg";
    // Null and empty texts, a character 0, a folder path without a file name, and a file in a
    // folder that does not exist. The source file itself need not exist, so the last case fails
    // because of its folder.
    for (const QString& source : {QString(), QString(""), nul, photos_ + "/", root_ + "/nowhere/p.jpg"}) {
        SaveSettings s;
        QString message;
        EXPECT_TRUE(s.getOutPath(source, 0, &message).isNull()) << source.toStdString();
        EXPECT_FALSE(message.isEmpty());
    }
}

// ---- reserving output names --------------------------------------------------------

TEST_F(SaveSettingsTest, ReservingCreatesTheFileExclusively) {
    const QString source = photo("p.jpg");
    WriteFile(source, "source");
    SaveSettings s;
    s.setIOverwriteMode(1);
    // Unlike getOutPath, this creates the empty file and so takes the name at once. The next call
    // sees it and moves on to [001] without anything being written in between.
    const ReservedOutPath first = s.reserveOutPath(source, 0);
    EXPECT_EQ(first.path, photo("p_Quenta.jpg"));
    EXPECT_TRUE(first.created);
    EXPECT_TRUE(first.message.isEmpty());
    EXPECT_TRUE(QFileInfo(first.path).isFile());
    EXPECT_EQ(QFileInfo(first.path).size(), 0);
    const ReservedOutPath second = s.reserveOutPath(source, 0);
    EXPECT_EQ(second.path, photo("p_Quenta [001].jpg"));
    EXPECT_TRUE(second.created);

    s.setIOverwriteMode(2);
    const ReservedOutPath skipped = s.reserveOutPath(source, 0);
    EXPECT_TRUE(skipped.path.isNull());
    EXPECT_FALSE(skipped.created);
    EXPECT_FALSE(skipped.message.isEmpty());

    // In mode 0 the existing file is handed over for overwriting. created is false because this
    // call did not make it, which decides below whether it may be discarded.
    s.setIOverwriteMode(0);
    const ReservedOutPath over = s.reserveOutPath(source, 0);
    EXPECT_EQ(over.path, photo("p_Quenta.jpg"));
    EXPECT_FALSE(over.created);

    // Discarding removes only what the reservation made and nobody has written.
    EXPECT_FALSE(SaveSettings::discardReservation(over));
    // This is the same file as first.path and it is still empty, so only the created flag of this
    // reservation protects it.
    EXPECT_TRUE(QFileInfo::exists(over.path));
    // With content in it the file is somebody's output, and discarding must keep it although the
    // reservation had created it.
    WriteFile(second.path, "written");
    EXPECT_FALSE(SaveSettings::discardReservation(second));
    EXPECT_EQ(ReadFile(second.path), "written");
    // Made by this reservation and still empty, so it is removed. A second call finds nothing and
    // returns false.
    EXPECT_TRUE(SaveSettings::discardReservation(first));
    EXPECT_FALSE(QFileInfo::exists(first.path));
    EXPECT_FALSE(SaveSettings::discardReservation(first));  // already gone
}

TEST_F(SaveSettingsTest, ALinkPlantedAtTheOutputNameIsNeverFollowed) {
    const QString source = photo("p.jpg");
    WriteFile(source, "source");
    const QString target = root_ + "/precious.jpg";
    WriteFile(target, "precious");
    // A link to a missing file is the harder case. A check that follows links would call the name
    // free, and opening it for writing would then create the file at the far end.
    const QString dangling = root_ + "/not-there.jpg";

    for (const QString& linkTo : {target, dangling}) {
        SCOPED_TRACE(linkTo.toStdString());
        // Clears the link and the reserved file of the round before. Removing a link leaves its
        // target alone.
        QFile::remove(photo("p_Quenta.jpg"));
        QFile::remove(photo("p_Quenta [001].jpg"));
        ASSERT_EQ(::symlink(QFile::encodeName(linkTo).constData(), QFile::encodeName(photo("p_Quenta.jpg")).constData()), 0);

        SaveSettings s;
        s.setIOverwriteMode(1);
        EXPECT_EQ(s.getOutPath(source, 0), photo("p_Quenta [001].jpg"));  // a link is a taken name
        const ReservedOutPath r = s.reserveOutPath(source, 0);
        EXPECT_EQ(r.path, photo("p_Quenta [001].jpg"));
        EXPECT_TRUE(r.created);

        // Overwriting would go through the link into a file elsewhere, so mode 0 gives no path at
        // all, while mode 1 simply moves to the next number.
        s.setIOverwriteMode(0);
        QString message;
        EXPECT_TRUE(s.getOutPath(source, 0, &message).isNull());
        EXPECT_TRUE(message.contains("link")) << message.toStdString();
        EXPECT_TRUE(s.reserveOutPath(source, 0).path.isNull());

        // Both ends of the links are checked: the existing target keeps its content and the
        // missing one has not been created.
        EXPECT_EQ(ReadFile(target), "precious");
        EXPECT_FALSE(QFileInfo::exists(dangling));
    }
    // A folder at the output name is taken, and is never given to overwrite.
    QFile::remove(photo("p_Quenta.jpg"));
    QDir().mkpath(photo("p_Quenta.jpg"));
    SaveSettings s;
    s.setIOverwriteMode(0);
    EXPECT_TRUE(s.reserveOutPath(source, 0).path.isNull());
    s.setIOverwriteMode(1);
    EXPECT_EQ(s.reserveOutPath(source, 0).path, photo("p_Quenta [002].jpg"));  // [001] was taken above
}

TEST_F(SaveSettingsTest, ConcurrentWritersNeverShareAName) {
    const QString source = photo("p.jpg");
    WriteFile(source, "source");
    // Makes 150 reservations for one source, all competing for the same series of names.
    constexpr int kThreads = 6, kEach = 25;
    // Each thread appends to its own inner list, and the outer one has its full size before the
    // threads start, so no lock is needed.
    std::vector<std::vector<QString>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value because the loop goes on changing it while the thread
        // runs. The other captures stay valid until the join below.
        threads.emplace_back([&, t] {
            SaveSettings s(root_ + "/thread-settings/SaveSettings.xml");
            s.setIOverwriteMode(1);
            // Looking for a free name and then creating it in two steps would let two threads find
            // the same one. Exclusive creation lets one of them win and sends the other to the
            // next number.
            for (int i = 0; i < kEach; ++i) got[t].push_back(s.reserveOutPath(source, 0).path);
        });
    }
    // The lists may be read only after every thread has ended.
    for (std::thread& th : threads) th.join();
    std::set<QString> all;
    for (const auto& list : got)
        for (const QString& p : list) {
            EXPECT_FALSE(p.isNull());
            all.insert(p);
        }
    // The set drops duplicates, so its size reaches 150 only if no name was given out twice.
    EXPECT_EQ(all.size(), size_t{kThreads * kEach});
    EXPECT_TRUE(all.count(photo("p_Quenta.jpg")));
    // The plain name and the numbers 001 to 149 make 150 names, so 149 is the last one when no
    // number is skipped.
    EXPECT_TRUE(all.count(photo(QString::asprintf("p_Quenta [%03d].jpg", kThreads * kEach - 1))));
}

// ---- sizes and quality -------------------------------------------------------------

TEST_F(SaveSettingsTest, ScaledSizes) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Modes up to 3 set a pixel budget, 4 and above a longest side. For 6000x4000 in mode 2 the
    // ratio is 1.5, the width is sqrt(3,000,000) = 1732.05 and the height 1154.7; both are
    // truncated, not rounded. Sides are cut to whole pixels before the budget test: 1000.9 x
    // 1999.9 is over 2,000,000, but 1000 x 1999 is not, so that size is not scaled.
    struct Case {
        bool resize;
        int mode;
        double w, h;
        double wantW, wantH;
    } cases[] = {
        {true, 2, 6000, 4000, 1732, 1154},     // sqrt(2,000,000 x 1.5)
        {true, 5, 6000, 4000, 1024, 682},
        {true, 4, 3000, 4000, 1536, 2048},     // portrait
        {true, 4, 6000, 4000, 2048, 1365},
        {true, 7, 6000, 4000, 2048, 1365},     // every mode above 5 is a 2048 side
        {true, 5, 3000, 3000, 1024, 1024},     // square: the height rule
        {true, 5, 800, 600, 800, 600},         // under the limit
        {true, 1, 6000, 4000, 2738, 1825},     // 5,000,000
        {true, 3, 6000, 4000, 1224, 816},      // 1,000,000
        {true, 0, 6000, 4000, 3872, 2581},     // 10,000,000
        {true, -4, 6000, 4000, 3872, 2581},
        {true, 2, 1000, 2000, 1000, 2000},     // exactly the budget
        {true, 2, 1000.9, 1999.9, 1000, 1999}, // under it, truncated
        {false, 5, 6000, 4000, 6000, 4000},
        {false, 2, 1000.7, 500.2, 1000, 500},
        {true, 2, 6000, 0, 6000, 0},           // no ratio: not scaled
        {true, 5, -30, 20, -30, 20},
        {true, 2, inf, 4000, 0, 4000},
        {true, 2, nan, 4000, 0, 4000},
    };
    for (const Case& c : cases) {
        // An infinite or NaN side becomes 0 while the other side is kept. Sizes without a positive
        // ratio pass through unscaled, so a caller can still receive zero or negative sides.
        SaveSettings s;
        s.setBResize(c.resize);
        s.setIResizeMode(c.mode);
        const QSizeF out = s.getScaledSize(QSizeF(c.w, c.h));
        // Exact comparison is right here because the results are whole numbers.
        EXPECT_EQ(out.width(), c.wantW) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(out.height(), c.wantH) << c.mode << " " << c.w << "x" << c.h;
    }
}

TEST_F(SaveSettingsTest, JpegQuality) {
    // Without a fixed quality the value is 0.93, lowered to 0.85 for resize mode 4 and 0.80 for
    // mode 5, and only while resizing is on. Mode 6 scales like mode 4 but keeps 0.93.
    struct Case {
        bool resize;
        int mode;
        float fixed;  // given to setJPEGQuality first; 0 gives none
        float want;
        bool isFixed;
    } cases[] = {
        {false, 0, 0, 0.93f, false},     {false, 4, 0, 0.93f, false},  {true, 4, 0, 0.85f, false},
        {true, 5, 0, 0.80f, false},      {true, 2, 0, 0.93f, false},   {true, 6, 0, 0.93f, false},
        {true, 5, 0.5f, 0.5f, true},     {false, 0, 1.0f, 1.0f, true}, {false, 0, 0.1f, 0.1f, true},
        {true, 4, 0.05f, 0.85f, false},  {false, 0, 1.01f, 0.93f, false},
        {false, 0, std::numeric_limits<float>::quiet_NaN(), 0.93f, false},
    };
    for (const Case& c : cases) {
        SaveSettings s;
        s.setBResize(c.resize);
        s.setIResizeMode(c.mode);
        // A fixed quality is accepted from 0.1 to 1.0, both ends included, and wins over the
        // resize mode. NaN is refused too: it compares false with both limits, so the check has to
        // ask whether a value is inside the range, not whether it is outside.
        s.setJPEGQuality(c.fixed);
        EXPECT_FLOAT_EQ(s.getJPEGQuality(), c.want) << c.mode << " " << c.fixed;
        EXPECT_EQ(s.hasFixedJPEGQuality(), c.isFixed);
    }
    // A value out of range removes a quality fixed before.
    SaveSettings s;
    // The second call is refused as a value but still takes effect: the quality goes back to the
    // automatic 0.93 and does not stay at 0.6.
    s.setJPEGQuality(0.6f);
    s.setJPEGQuality(0.05f);
    EXPECT_FALSE(s.hasFixedJPEGQuality());
    EXPECT_FLOAT_EQ(s.getJPEGQuality(), 0.93f);
}

}  // namespace
