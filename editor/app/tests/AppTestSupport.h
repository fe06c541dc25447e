// Shared pieces of the application tests: a temporary home with the fixture presets,
// a recording writer, and a usage client that keeps what it is told.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <vector>

#include "editor/FileCorrector.h"
#include "editor/ZentrovaParams.h"
#include "platform/CropSettings.h"
#include "engine/Zentrova.h"
#include "platform/UsageClient.h"

// Records every file it is asked to correct; fails those it is told to. Writes a
// marker at the end of each file it "corrects", so a test sees which files changed.
class RecordingCorrector final : public FileCorrector {
public:
    struct Call {
        QString path;
        ParametersZV params;
        float jpegQuality = 0;
        QString software;
        int quarterTurns = -1;  // -1: no crop settings given
        bool withProgress = false;
        int fileNum = 0;
        int fromTotal = 0;
    };
    bool correctInPlace(const QString& path, const ZentrovaParams& params, float jpegQuality, const QString& software,
                        const CropSettings* crop, const Progress& progress, int fileNum, int fromTotal,
                        QString* error) override {
        calls.push_back({path, *params.params(), jpegQuality, software, crop ? crop->canvas_orientation : -1,
                         static_cast<bool>(progress), fileNum, fromTotal});
        if (failing.count(path)) {
            *error = QStringLiteral("cannot decode the file");
            return false;
        }
        QFile f(path);
        if (!f.open(QIODevice::Append)) {
            *error = f.errorString();
            return false;
        }
        f.write("corrected");
        return true;
    }
    std::vector<Call> calls;
    std::set<QString> failing;
};

// A usage client that has started and keeps every event.
class RecordingUsageClient final : public UsageClient {
public:
    void configureAndStart(const UsageConfig&, UsageCompletion c) override {
        if (c) c(kUsageDone);
    }
    void track(const QString& event, const QVariant& value, UsageCompletion c) override {
        events.push_back({event, value});
        if (c) c(kUsageDone);
    }
    void stop() override { stopped = true; }
    std::vector<std::pair<QString, QVariant>> events;
    bool stopped = false;
};

// A temporary home: data location and resources redirected for the test's lifetime.
class AppHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("HOME", home_.path().toUtf8());
        qputenv("ORCADA_RESOURCES_DIR", QByteArray(ORCADA_APP_TEST_DATA "/resources"));
        qunsetenv("ORCADA_USAGE_ENDPOINT");
    }
    void TearDown() override {
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("ORCADA_RESOURCES_DIR");
    }
    QString path(const QString& name) const { return home_.filePath(name); }
    // A small file with an image name (the recording writer never decodes it).
    QString photo(const QString& name) const {
        const QString p = path(name);
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("image");
        return p;
    }
    static QByteArray contents(const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString listFile(const QByteArray& text) const {
        const QString p = path(QStringLiteral("list-%1.txt").arg(++lists_));
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return p;
    }

    QTemporaryDir home_;
    mutable int lists_ = 0;
};

// Texts in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
