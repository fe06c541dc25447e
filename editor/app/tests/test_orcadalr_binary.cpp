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
