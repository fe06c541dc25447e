// Usage reporting of the editor: configures, starts and stops the usage-analytics
// client (platform/UsageClient.h), and holds back the one event that arrives before
// the start has completed.
//
// One shared instance per process in the stand-alone build (sharedInstance()); tests
// make their own with a client of their choice. The client is whatever the installed
// factory makes: NullUsageClient unless the application installs another (it installs
// the HTTP client only when an endpoint is configured, see configuredUsageConfig()).
//
// The held-back event and the started flag are guarded by a mutex, so the start's
// and an event's completions may run on different threads; the held-back event is one
// slot, and whichever completion writes it last wins.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/UsageClient.h"

class VXTHEngine {
public:
    using ClientFactory = std::function<std::shared_ptr<UsageClient>(const UsageConfig&)>;

    explicit VXTHEngine(std::shared_ptr<UsageClient> client);
    ~VXTHEngine();

    // The configuration of the edition `bundleID`: endpoint and product number from
    // the settings (environment ORCADA_USAGE_ENDPOINT / ORCADA_USAGE_PRODUCT_ID, else
    // the QSettings keys "usage/endpoint" and "usage/productId"; no endpoint: off),
    // version and build of this program, the edition's usage code, language "en".
    static UsageConfig createTHConfigFor(const QString& bundleID);

    // The process's instance; the first call creates it with the factory's client
    // and starts it with the stand-alone edition's configuration.
    static VXTHEngine* sharedInstance();
    // Discards the held-back event and stops the client when it had started
    // (creating the shared instance first when there is none, as the first call does).
    static void THstop();
    // The factory the shared instance takes its client from (default: NullUsageClient).
    // Set it before the first sharedInstance().
    static void setClientFactory(ClientFactory factory);
    // Ends the shared instance (stopping it first): for tests and the end of main.
    static void releaseSharedInstance();

    // Starts the client; on status 1 marks it started and sends the held-back event.
    void start(const UsageConfig& config);
    // Tracks an event; when the client answers "not started" (7) the event is held
    // back (replacing one held back before). Other statuses are only logged.
    void track(const QString& event, const QVariant& value);
    // Discards the held-back event; stops the client when it had started.
    void stop();
    // Runs the calling thread's events until the client has no send under way, at most
    // `ms` milliseconds: lets the last events of a run reach the server before stop().
    void waitForPending(int ms);

    bool bStarted() const;
    std::optional<QString> deferredEvent() const;
    QVariant deferredValue() const;
    // The last status a completion reported (for the log and tests).
    int lastStatus() const;

private:
    std::shared_ptr<UsageClient> client_;
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    struct State {
        bool started = false;
        std::optional<QString> deferredEvent;
        QVariant deferredValue;
        int lastStatus = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
