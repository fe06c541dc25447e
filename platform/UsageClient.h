// The usage-analytics client behind the editor's usage events: configure and start
// once, track events, stop. Completions receive a status and may run on any thread.
//
// The default is NullUsageClient, which sends nothing; HttpUsageClient
// (platform/HttpUsageClient.h) posts to an endpoint and is made only when one is
// configured (MakeUsageClient).
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

// What the client is configured with. No field names a file.
struct UsageConfig {
    QString endpoint;        // http or https address of the analytics server; empty: off
    QString productId;       // 10-digit product number
    QString productVersion;  // the edition's short version ("1.0.0")
    QString buildNumber;     // the edition's build number
    bool multiSession = false;
    QString edition;         // "Skin-LR" / "Skin-PS"
    QString language;        // "en"
};

// Statuses given to completions.
enum UsageStatus : int {
    kUsageDone = 1,         // started, or event sent
    kUsageRefused = 2,      // the server answered with an error
    kUsageNetworkError = 3, // no answer (refused connection, timeout)
    kUsageBadConfig = 4,    // the configuration cannot be used (endpoint not http/https)
    kUsageNotStarted = 7,   // the client has not been started (or was stopped)
};

using UsageCompletion = std::function<void(int status)>;

class UsageClient {
public:
    virtual ~UsageClient() = default;
    virtual void configureAndStart(const UsageConfig& config, UsageCompletion completion) = 0;
    // `value` is a number, a text or invalid (no value).
    virtual void track(const QString& event, const QVariant& value, UsageCompletion completion) = 0;
    // Pending sends are cancelled; later events are answered kUsageNotStarted.
    virtual void stop() = 0;
    // Sends still under way (their completions have not run yet).
    virtual bool busy() const { return false; }
};

// Sends nothing: starting succeeds, every event is answered done.
class NullUsageClient final : public UsageClient {
public:
    void configureAndStart(const UsageConfig&, UsageCompletion completion) override {
        if (completion) completion(kUsageDone);
    }
    void track(const QString&, const QVariant&, UsageCompletion completion) override {
        if (completion) completion(kUsageDone);
    }
    void stop() override {}
};
