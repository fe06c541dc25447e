// The OrcadaLR program itself with no display: exit codes of list-file runs, and a
// second start that hands its names to a running instance and ends with the
// instance's answer. Every process is waited for with a bound and killed when it
// overstays.
#include <gtest/gtest.h>

#include "editor/app/tests/OrcadaLRProcess.h"

namespace {
// With no display at all: the runs that need no window work, the window runs are
// refused.
class OrcadaLRBinary : public OrcadaLRProcess {
protected:
    void SetUp() override {
        OrcadaLRProcess::SetUp();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env_.remove(name);
    }
};
}  // namespace


TEST_F(OrcadaLRBinary, ListFileRunsEndWithTheirCode) {
    const QString a = photo("a.jpg");
    const struct {
        const char* what;
        QByteArray list;
        int code;
        const char* says;
    } cases[] = {
        {"Show", "x\nNatural\nShow\n\n" + a.toUtf8() + "\n", 2, "no display can be reached"},
        {"unknown preset", "x\nNobody\n\n\n" + a.toUtf8() + "\n", 2, "no preset is named"},
        {"no usable line", "x\nNatural\n\n\n/nowhere/a.jpg\n", 2, "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray err;
        EXPECT_EQ(run({"-l", listFile(c.list)}, &err), c.code);
        EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
        EXPECT_EQ(contents(a), QByteArray("image"));
    }
}

TEST_F(OrcadaLRBinary, SecondStartHandsItsNamesToTheInstanceAndEndsWithTheAnswer) {
    QProcess* running = instance();
    const QString a = photo("a.jpg");
    // Refused requests answer 2 and leave the instance running.
    EXPECT_EQ(run({a, "/-p", "/Nobody"}), 2);
    EXPECT_EQ(run({path("missing.jpg"), "/-p", "/Natural"}), 2);
    EXPECT_EQ(running->state(), QProcess::Running);
    EXPECT_EQ(contents(a), QByteArray("image"));
    // Stop: answer 0, and the instance ends with 0.
    EXPECT_EQ(run({"/-s"}), 0);
    ASSERT_TRUE(running->waitForFinished(kBoundMs));
    EXPECT_EQ(running->exitCode(), 0);
}

TEST_F(OrcadaLRBinary, WithNoInstanceRunningAStopEndsAtOnce) {
    EXPECT_EQ(run({"/-s"}), 0);
}

TEST_F(OrcadaLRBinary, WithoutADisplayAPlainRequestIsRefusedAndTheInstanceServesOn) {
    QProcess* running = instance();
    const QString a = photo("a.jpg");
    QByteArray err;
    EXPECT_EQ(run({a}, &err), 2);
    EXPECT_EQ(running->state(), QProcess::Running);
    EXPECT_EQ(run({"/-s"}), 0);
    ASSERT_TRUE(running->waitForFinished(kBoundMs));
    EXPECT_EQ(running->exitCode(), 0);
    EXPECT_TRUE(running->readAll().contains("no display can be reached")) << "the instance says why";
    EXPECT_EQ(contents(a), QByteArray("image"));
}

TEST_F(OrcadaLRBinary, ABadWindowScriptEndsTheStartBeforeAnythingIsDone) {
    const QString a = photo("a.jpg");
    const struct {
        const char* what;
        QByteArray script;  // empty: no such file
        const char* says;
    } cases[] = {
        {"no such script", "", "window script"},
        {"an unknown action", "state\n# a comment\n\nfly away\n", "line 4: fly away: unknown action"},
        {"a preset without its number", "preset\n", "line 1: preset: needs a preset button number"},
        {"a preset number that is not one", "preset two\n", "needs a preset button number"},
        {"a picture without its path", "shot\n", "needs the path of the picture"},
        {"an argument too many", "ok now\n", "takes no argument"},
        {"a click without its button", "click\n", "needs the object name of a button"},
        {"about with an argument", "about now\n", "takes no argument"},
        {"a wait too long", "wait 20000\n", "needs a time from 0 to 10000 milliseconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString script = path("script.txt");
        QFile::remove(script);
        if (!c.script.isEmpty()) {
            QFile f(script);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.script);
        }
        env_.insert("ORCADA_WINDOW_SCRIPT", script);
        QByteArray err;
        // A headless list that would otherwise correct a.jpg.
        EXPECT_EQ(run({"-l", listFile("x\nNatural\n\n\n" + a.toUtf8() + "\n")}, &err), 2);
        EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
        EXPECT_EQ(contents(a), QByteArray("image"));
    }
}

TEST_F(OrcadaLRBinary, WithoutADisplayAListWithoutShowIsCorrected) {
    const QString a = path("small.jpg");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORCADA_SAMPLE_JPEG), a));
    QFile::setPermissions(a, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray before = contents(a);
    QByteArray err;
    EXPECT_EQ(run({"-l", listFile("x\nNatural\n\n\n" + a.toUtf8() + "\n")}, &err), 0) << err.toStdString();
    EXPECT_NE(contents(a), before);
}
