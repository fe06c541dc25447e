// The OrcadaLR program itself: exit codes of list-file runs, and a second start that
// hands its names to a running instance and ends with the instance's answer. Every
// process is waited for with a bound and killed when it overstays.
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <unistd.h>

#include "editor/app/tests/AppTestSupport.h"

namespace {

constexpr int kBoundMs = 20000;

class OrcadaLRBinary : public AppHome {
protected:
    void SetUp() override {
        AppHome::SetUp();
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("HOME", home_.path());
        env_.insert("XDG_DATA_HOME", path("data"));
        env_.insert("XDG_CONFIG_HOME", path("config"));
        env_.insert("ORCADA_RESOURCES_DIR", ORCADA_APP_TEST_DATA "/resources");
        env_.insert("ORCADA_OPEN_REQUEST_NAME",
                    QStringLiteral("orcada-binarytest-%1-%2")
                        .arg(getpid())
                        .arg(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        env_.remove("ORCADA_USAGE_ENDPOINT");
    }
    void TearDown() override {
        for (auto& p : started_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(kBoundMs);
            }
        }
        AppHome::TearDown();
    }
    QProcess* start(const QStringList& args, bool merged = false) {
        started_.push_back(std::make_unique<QProcess>());
        QProcess* p = started_.back().get();
        p->setProcessEnvironment(env_);
        if (merged) p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(ORCADA_LR_BINARY, args);
        EXPECT_TRUE(p->waitForStarted(kBoundMs));
        return p;
    }
    // Runs to the end; the exit code, or -1 when it did not end in time.
    int run(const QStringList& args, QByteArray* err = nullptr) {
        QProcess* p = start(args);
        if (!p->waitForFinished(kBoundMs)) return -1;
        if (err) *err = p->readAllStandardError();
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }
    // Starts an instance and waits until it listens.
    QProcess* instance() {
        QProcess* p = start({}, true);
        QByteArray out;
        while (!out.contains("waiting for open requests")) {
            if (!p->waitForReadyRead(kBoundMs)) {
                ADD_FAILURE() << "the instance did not start listening: " << out.toStdString();
                return p;
            }
            out += p->readAll();
        }
        return p;
    }

    QProcessEnvironment env_;
    std::vector<std::unique_ptr<QProcess>> started_;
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
        {"Show", "x\nNatural\nShow\n\n" + a.toUtf8() + "\n", 2, "editor window"},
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
