// The update check: a small XML descriptor fetched from an edition's update location
// and compared with the running version.
//
// Descriptor: the first element named `updater` anywhere in the document, with its
// first child elements `versionNumber` (a dotted version), `downloadLink` (an https
// address) and, optionally, `description` (markup shown as formatted text). A
// document with a DOCTYPE is refused and no external entity is ever resolved.
//
// UpdateChecker lives on the GUI thread with its network manager, so its outcome
// arrives there: nothing of a check ever runs on another thread.
#pragma once

#include <QByteArray>
#include <QNetworkReply>  // QPointer<QNetworkReply> needs the complete type
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

struct UpdateDescriptor {
    QString versionNumber;
    QString downloadLink;  // an https address
    QString description;   // the description element's content as markup; empty when none
};

enum class VersionOrder { Older, Equal, Newer };

// Compares two dotted versions part by part as numbers, a missing part counting as 0
// (3.2.1 is newer than 3.2, 3.2.0 equals 3.2, 3.10 is newer than 3.9). Nothing when a
// part of either is not a whole non-negative number ("3.x", "", "3..1").
std::optional<VersionOrder> compareVersions(const QString& remote, const QString& local);

// The descriptor in `data`, or nothing with the reason in `why`: not XML, a DOCTYPE,
// no `updater`, no `versionNumber` or `downloadLink` (or an empty one), a download
// link that is not https, a version that compareVersions cannot read, elements nested
// deeper than 64 levels.
std::optional<UpdateDescriptor> parseUpdateDescriptor(const QByteArray& data, QString* why = nullptr);

struct UpdateCheckOutcome {
    enum class Kind {
        NoData,    // the server answered without error and without a body: nothing to do
        Failed,    // network error, timeout, refused address, reply too large, bad descriptor
        Received,  // a valid descriptor
    };
    Kind kind = Kind::NoData;
    QString error;  // Failed: what went wrong, for the log
    UpdateDescriptor descriptor;  // Received
    qint64 bytes = 0;  // the size of the body received
};

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 5000;
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;

    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Test-only: plain http to the loopback address (127.0.0.1, ::1) is accepted as
    // well. Every other address must be https.
    void setLoopbackHttpAllowed(bool allowed) { loopbackHttp_ = allowed; }
    bool isAddressAllowed(const QUrl& url) const;

    // Starts a GET of `url` (transfer timeout kTimeoutMs, redirects only to addresses
    // at least as safe, the body capped at kMaxReplyBytes). A check still running is
    // abandoned without an outcome. A refused address fails from the event loop, so
    // finished() always comes after start() has returned.
    void start(const QUrl& url);
    bool running() const { return reply_ != nullptr; }

signals:
    // Exactly once per start() that is not abandoned; on this object's thread.
    void finished(const UpdateCheckOutcome& outcome);

private:
    void complete(QNetworkReply* reply);
    // Drops the running reply without an outcome for it.
    void abandon();
    // Ends the running check with a failure.
    void fail(const QString& error);

    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;      // what the running reply has delivered so far
    quint64 checks_ = 0;   // counts start(): a queued refusal of an abandoned check is dropped
    bool loopbackHttp_ = false;
};

Q_DECLARE_METATYPE(UpdateCheckOutcome)
