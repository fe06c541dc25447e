/*
 * Wraps a usage client so that an event refused because the client has not started is kept and
 * sent once the start succeeds. The completions that start() and track() hand to the client share
 * one mutex and one State: track's fills the slot, start's empties it, and stop() clears both slot
 * and flag. A lazily created process-wide instance sits behind a separate mutex, so a new factory
 * matters only before that instance is made or after it is released.
 */
#include "editor/VXTHEngine.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QUrl>

#include "editor/ProductDefines.h"

#ifndef ORCADA_VERSION
#define ORCADA_VERSION "0"
#endif
#ifndef ORCADA_BUILD_NUMBER
#define ORCADA_BUILD_NUMBER "0"
#endif

namespace {

std::mutex g_sharedMutex;
std::unique_ptr<VXTHEngine> g_shared;
VXTHEngine::ClientFactory g_factory;

QString Setting(const char* env, const char* key) {
    // A variable set to an empty string counts as unset, and the stored setting is used.
    const QByteArray fromEnv = qgetenv(env);
    if (!fromEnv.isEmpty()) return QString::fromUtf8(fromEnv);
    return QSettings().value(QLatin1String(key)).toString();
}

}  // namespace

// A null client is replaced here, so the methods use client_ unchecked and a factory may return
// null.
VXTHEngine::VXTHEngine(std::shared_ptr<UsageClient> client)
    : client_(client ? std::move(client) : std::make_shared<NullUsageClient>()) {}

VXTHEngine::~VXTHEngine() { stop(); }

UsageConfig VXTHEngine::createTHConfigFor(const QString& bundleID) {
    const ProductDefines product = ProductDefines::productDefinesForBundleID(bundleID);
    UsageConfig c;
    c.endpoint = Setting("ORCADA_USAGE_ENDPOINT", "usage/endpoint");
    c.productId = Setting("ORCADA_USAGE_PRODUCT_ID", "usage/productId");
    if (c.productId.isEmpty()) c.productId = QStringLiteral("0000000000");
    c.productVersion = QStringLiteral(ORCADA_VERSION);
    c.buildNumber = QStringLiteral(ORCADA_BUILD_NUMBER);
    c.multiSession = false;
    c.edition = product.EDITION;
    c.language = QStringLiteral("en");
    qDebug().noquote() << "usage reporting: edition" << c.edition << "version" << c.productVersion << "language"
                       << c.language << (c.endpoint.isEmpty() ? "(off: no endpoint)" : "");
    return c;
}

VXTHEngine* VXTHEngine::sharedInstance() {
    // The lock is held through the factory call and start(), so neither the factory nor a
    // completion run inside start() may call sharedInstance(): the mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (!g_shared) {
        const UsageConfig config = createTHConfigFor(QString::fromLatin1(kOrcadaLRBundleID));
        std::shared_ptr<UsageClient> client =
            g_factory ? g_factory(config) : std::make_shared<NullUsageClient>();
        g_shared = std::make_unique<VXTHEngine>(std::move(client));
        g_shared->start(config);
    }
    return g_shared.get();
}

void VXTHEngine::THstop() { sharedInstance()->stop(); }

void VXTHEngine::setClientFactory(ClientFactory factory) {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    g_factory = std::move(factory);
}

void VXTHEngine::releaseSharedInstance() {
    std::unique_ptr<VXTHEngine> gone;
    {
        std::lock_guard<std::mutex> lock(g_sharedMutex);
        gone = std::move(g_shared);
    }
    // Runs after the lock is released; the destructor's second stop() then finds started false and
    // leaves the client alone.
    if (gone) gone->stop();
}

void VXTHEngine::start(const UsageConfig& config) {
    // The completion may outlive this object (a client that answers late): it holds
    // the state, not `this`.
    auto mutex = mutex_;
    auto state = state_;
    // Weak, because a client that stores this completion would otherwise own itself and never be
    // freed.
    std::weak_ptr<UsageClient> weakClient = client_;
    client_->configureAndStart(config, [mutex, state, weakClient](int status) {
        std::optional<QString> event;
        QVariant value;
        {
            std::lock_guard<std::mutex> lock(*mutex);
            state->lastStatus = status;
            if (status != kUsageDone) {
                qDebug() << "usage reporting: start status" << status;
                return;
            }
            state->started = true;
            event = std::move(state->deferredEvent);
            value = state->deferredValue;
            // Moving from an optional leaves it engaged, so without the reset the slot would still
            // seem occupied.
            state->deferredEvent.reset();
            state->deferredValue = QVariant();
        }
        if (event) {
            if (auto client = weakClient.lock()) {
                // Goes straight to the client, so a not-started answer here is logged and not held
                // back again.
                client->track(*event, value, [](int s) { qDebug() << "eventTrackWithName status=" << s; });
            }
        }
    });
}

void VXTHEngine::track(const QString& event, const QVariant& value) {
    auto mutex = mutex_;
    auto state = state_;
    client_->track(event, value, [mutex, state, event, value](int status) {
        std::lock_guard<std::mutex> lock(*mutex);
        state->lastStatus = status;
        if (status == kUsageNotStarted) {
            // If A's answer and then B's are both 7 before the start completes, only B is sent.
            state->deferredEvent = event;  // last wins
            state->deferredValue = value;
        } else if (status != kUsageDone) {
            qDebug() << "eventTrackWithName status=" << status;
        }
    });
}

void VXTHEngine::stop() {
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(*mutex_);
        state_->deferredEvent.reset();
        state_->deferredValue = QVariant();
        started = state_->started;
        state_->started = false;
    }
    // Called without the lock, so a completion run from inside it can take the mutex.
    if (started) client_->stop();
}

void VXTHEngine::waitForPending(int ms) {
    QElapsedTimer clock;
    clock.start();
    // With ms at 0 the body never runs; otherwise other event handlers can run inside this call.
    while (client_->busy() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

bool VXTHEngine::bStarted() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return state_->started;
}

std::optional<QString> VXTHEngine::deferredEvent() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return state_->deferredEvent;
}

QVariant VXTHEngine::deferredValue() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return state_->deferredValue;
}

int VXTHEngine::lastStatus() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return state_->lastStatus;
}
