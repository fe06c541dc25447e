/*
 * Sends usage reports as compact JSON posts and turns each HTTP outcome into a status for the
 * caller's completion. A start request goes first, and events are refused until it has been
 * answered with a 2xx status. Replies in flight are kept in a set that the finished handler and
 * stop both maintain. Stopping is final: nothing clears that flag, so a stopped client refuses new
 * starts and events.
 */
#include "platform/HttpUsageClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// Needs a host as well as a web scheme, so an empty string, a bare path or a file address is
// refused.
bool UsableEndpoint(const QString& endpoint) {
    const QUrl url(endpoint, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

}  // namespace

HttpUsageClient::HttpUsageClient(QObject* parent) : QObject(parent) {}

HttpUsageClient::~HttpUsageClient() { stop(); }

void HttpUsageClient::configureAndStart(const UsageConfig& config, UsageCompletion completion) {
    config_ = config;
    if (stopped_ || !UsableEndpoint(config.endpoint)) {
        if (completion) completion(kUsageBadConfig);
        return;
    }
    QJsonObject o;
    o["kind"] = "start";
    o["product"] = config.productId;
    o["version"] = config.productVersion;
    o["build"] = config.buildNumber;
    o["edition"] = config.edition;
    o["language"] = config.language;
    o["multiSession"] = config.multiSession;
    post(QJsonDocument(o).toJson(QJsonDocument::Compact), std::move(completion), true);
}

void HttpUsageClient::track(const QString& event, const QVariant& value, UsageCompletion completion) {
    if (!started_ || stopped_) {
        if (completion) completion(kUsageNotStarted);
        return;
    }
    QJsonObject o;
    o["kind"] = "event";
    o["event"] = event;
    // An event without a value is sent with an explicit null, so the key is present either way.
    o["value"] = value.isValid() ? QJsonValue::fromVariant(value) : QJsonValue(QJsonValue::Null);
    o["product"] = config_.productId;
    o["version"] = config_.productVersion;
    o["edition"] = config_.edition;
    post(QJsonDocument(o).toJson(QJsonDocument::Compact), std::move(completion), false);
}

void HttpUsageClient::stop() {
    stopped_ = true;
    started_ = false;
    const auto pending = pending_;
    pending_.clear();
    for (QNetworkReply* reply : pending) {
        // Disconnecting comes before the abort because abort emits finished at once, which would
        // run the handler during this loop. Completions of the dropped requests are therefore not
        // called.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void HttpUsageClient::post(const QByteArray& body, UsageCompletion completion, bool isStart) {
    QNetworkRequest request{QUrl(config_.endpoint)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(timeoutMs_);
    // The analytics server gets no redirects to follow elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager_.post(request, body);
    pending_.insert(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, completion, isStart] {
        pending_.remove(reply);
        reply->deleteLater();
        int status = kUsageDone;
        const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt also reports answers such as 404 as errors, so a status code of 0 is what tells that
        // no answer came. A redirect is not followed and counts as refused.
        if (reply->error() != QNetworkReply::NoError && http == 0) {
            status = kUsageNetworkError;
        } else if (http < 200 || http >= 300) {
            status = kUsageRefused;
        }
        // Set before the completion runs, so the caller can track events from inside it.
        if (isStart && status == kUsageDone && !stopped_) started_ = true;
        if (completion) completion(status);
    });
}

std::shared_ptr<UsageClient> MakeUsageClient(const UsageConfig& config) {
    if (UsableEndpoint(config.endpoint)) return std::make_shared<HttpUsageClient>();
    return std::make_shared<NullUsageClient>();
}
