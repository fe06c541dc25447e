// Runs of the OrcadaLR program in a temporary home, each process waited for with a
// bound and killed when it overstays.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "editor/app/tests/AppTestSupport.h"

inline constexpr int kBoundMs = 20000;

class OrcadaLRProcess : public AppHome {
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
    // Starts an instance and waits until it listens; its output so far goes to `seen`.
    QProcess* instance(QByteArray* seen = nullptr) {
        QProcess* p = start({}, true);
        QByteArray out;
        if (!waitForOutput(p, "waiting for open requests", &out))
            ADD_FAILURE() << "the instance did not start listening: " << out.toStdString();
        if (seen) *seen = out;
        return p;
    }
    // Reads `p` into `out` until `out` holds `needle`; false when it did not come in time.
    static bool waitForOutput(QProcess* p, const QByteArray& needle, QByteArray* out) {
        *out += p->readAll();
        while (!out->contains(needle)) {
            if (!p->waitForReadyRead(kBoundMs)) return false;
            *out += p->readAll();
        }
        return true;
    }

    QProcessEnvironment env_;
    std::vector<std::unique_ptr<QProcess>> started_;
};
