// A usage client that posts each event as a small JSON object to the configured
// endpoint over HTTP(S) (Qt Network). It lives on the thread that made it, which
// needs an event loop; completions run there.
//
// Bodies: {"kind":"start","product":…,"version":…,"build":…,"edition":…,"language":…,
// "multiSession":false} at start, and {"kind":"event","event":NAME,"value":VALUE,
// "product":…,"version":…,"edition":…} per event (no value: null). Nothing else is
// sent: no file names, no paths, no machine details.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSet>

#include "platform/UsageClient.h"

class QNetworkReply;

class HttpUsageClient final : public QObject, public UsageClient {
    Q_OBJECT
public:
    explicit HttpUsageClient(QObject* parent = nullptr);
    ~HttpUsageClient() override;

    void configureAndStart(const UsageConfig& config, UsageCompletion completion) override;
    void track(const QString& event, const QVariant& value, UsageCompletion completion) override;
    void stop() override;
    bool busy() const override { return !pending_.isEmpty(); }

    // Milliseconds a send may take before it counts as a network error.
    void setTimeout(int ms) { timeoutMs_ = ms; }
    bool started() const { return started_; }

private:
    void post(const QByteArray& body, UsageCompletion completion, bool isStart);

    QNetworkAccessManager manager_;
    UsageConfig config_;
    QSet<QNetworkReply*> pending_;
    bool started_ = false;
    bool stopped_ = false;
    int timeoutMs_ = 10000;
};

// The client for `config`: an HttpUsageClient when the endpoint is an http or https
// address, else a NullUsageClient (reporting off). Must be called on a thread with
// an event loop when it gives the HTTP client.
std::shared_ptr<UsageClient> MakeUsageClient(const UsageConfig& config);
