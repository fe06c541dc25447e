/*
 * Fetches an update descriptor, validates it and reports the outcome through finished(). start()
 * connects handlers that gather the body under a byte cap; complete() then parses it, and fail()
 * is the common exit for errors. reply_ marks the check in progress: each handler compares its own
 * reply with it, so signals of a dropped reply have no effect. The descriptor is handed out
 * without being compared with the running version; that takes a separate call to
 * compareVersions().
 */
#include "platform/net/UpdateCheck.h"

#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextStream>
#include <QXmlStreamReader>

namespace {

// One part of a dotted version, without its leading zeros; nothing when the part is
// not a whole non-negative number. Kept as digits so that no length overflows.
std::optional<QStringView> VersionPart(QStringView part) {
    if (part.isEmpty()) return std::nullopt;
    for (QChar c : part) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    // The scan stops before the last digit, so "007" becomes "7" and "000" becomes "0", never an
    // empty part.
    qsizetype first = 0;
    while (first + 1 < part.size() && part[first] == u'0') ++first;
    return part.mid(first);
}

// Both parts must come without leading zeros: then the longer one is the larger number ("10" over
// "9"), and only equal lengths need comparing digit by digit ("12" under "15").
int CompareParts(QStringView a, QStringView b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Deeper documents are refused before the tree is built: building a deep tree costs
// time that grows faster than its size, and a descriptor is a few levels deep.
constexpr int kMaxDepth = 64;

// What makes the document unacceptable before it is parsed into a tree: a DOCTYPE
// declaration or too deep a nesting; empty when neither. The raw bytes are searched
// for the declaration first (the common encodings); a token pass then catches any
// other encoding and measures the depth. The pass stops at a declaration, before any
// entity of it could be expanded, and at the first error (left to the parser to
// report).
QString Unacceptable(const QByteArray& data) {
    static const QByteArray kDoctype("<!doctype");
    const QString doctype = QStringLiteral("a DOCTYPE is not accepted");
    // The lowercase copy lets one pattern match any letter case. The search knows no XML context,
    // so the same characters inside a comment or CDATA section also refuse the document.
    if (data.toLower().contains(kDoctype)) return doctype;
    QXmlStreamReader reader(data);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD: return doctype;
        case QXmlStreamReader::StartElement:
            // The root element counts as depth 1, so 64 nested levels pass and the 65th is
            // refused.
            if (++depth > kMaxDepth) return QStringLiteral("elements nested deeper than %1").arg(kMaxDepth);
            break;
        case QXmlStreamReader::EndElement: --depth; break;
        default: break;
        }
    }
    return {};
}

QString ChildMarkup(const QDomElement& element) {
    QString markup;
    QTextStream out(&markup);
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // An indent of -1 adds no whitespace, which could otherwise show up in the formatted text.
        child.save(out, -1);
    }
    out.flush();
    return markup.trimmed();
}

bool IsHttpsLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

std::optional<UpdateDescriptor> Refuse(QString* why, const QString& reason) {
    if (why) *why = reason;
    return std::nullopt;
}

}  // namespace

std::optional<VersionOrder> compareVersions(const QString& remote, const QString& local) {
    const QList<QStringView> r = QStringView(remote).split(u'.');
    const QList<QStringView> l = QStringView(local).split(u'.');
    std::optional<VersionOrder> order = VersionOrder::Equal;
    const qsizetype n = std::max(r.size(), l.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto a = i < r.size() ? VersionPart(r[i]) : std::optional<QStringView>(u"0");
        const auto b = i < l.size() ? VersionPart(l[i]) : std::optional<QStringView>(u"0");
        if (!a || !b) return std::nullopt;  // every part is read, even after a difference
        // The first differing pair decides: for 2.1 against 1.9 the leading 2 gives Newer, and the
        // later 1 against 9 cannot overturn it. Later parts are only checked for being readable.
        if (*order == VersionOrder::Equal) {
            const int c = CompareParts(*a, *b);
            if (c != 0) order = c > 0 ? VersionOrder::Newer : VersionOrder::Older;
        }
    }
    return order;
}

std::optional<UpdateDescriptor> parseUpdateDescriptor(const QByteArray& data, QString* why) {
    if (const QString refused = Unacceptable(data); !refused.isEmpty()) return Refuse(why, refused);
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(data, false, &message, &line, &column)) {
        return Refuse(why, QStringLiteral("not XML (line %1, column %2: %3)").arg(line).arg(column).arg(message));
    }
    // In document order, however deep.
    const QDomElement updater = doc.elementsByTagName(QStringLiteral("updater")).item(0).toElement();
    // With no match, item(0) is a null node and toElement() keeps it null, so this one test covers
    // the empty list.
    if (updater.isNull()) return Refuse(why, QStringLiteral("no updater element"));

    UpdateDescriptor d;
    // A missing element yields an empty text, so the emptiness test below covers absent and blank
    // elements alike.
    d.versionNumber = updater.firstChildElement(QStringLiteral("versionNumber")).text().trimmed();
    if (d.versionNumber.isEmpty()) return Refuse(why, QStringLiteral("no versionNumber"));
    d.downloadLink = updater.firstChildElement(QStringLiteral("downloadLink")).text().trimmed();
    if (d.downloadLink.isEmpty()) return Refuse(why, QStringLiteral("no downloadLink"));
    if (!IsHttpsLink(d.downloadLink)) return Refuse(why, QStringLiteral("downloadLink not https"));
    // The comparison serves only to check the format. What is tested is whether there is an order
    // at all, not which one, so version "0" passes.
    if (!compareVersions(d.versionNumber, QStringLiteral("0"))) {
        return Refuse(why, QStringLiteral("versionNumber \"%1\" is not a dotted version").arg(d.versionNumber));
    }
    const QDomElement description = updater.firstChildElement(QStringLiteral("description"));
    if (!description.isNull()) d.description = ChildMarkup(description);
    return d;
}

UpdateChecker::UpdateChecker(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this)) {}

UpdateChecker::~UpdateChecker() { abandon(); }

bool UpdateChecker::isAddressAllowed(const QUrl& url) const {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http") || !loopbackHttp_) return false;
    const QHostAddress host(url.host());
    return host == QHostAddress(QHostAddress::LocalHost) || host == QHostAddress(QHostAddress::LocalHostIPv6);
}

void UpdateChecker::abandon() {
    body_.clear();
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    // Cleared before abort(), which can emit finished() at once: the handler must no longer see
    // this reply as the current one. Deletion is deferred because this can run inside one of the
    // reply's own signals.
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void UpdateChecker::fail(const QString& error) {
    // Done before the signal, so a listener finds running() false and may call start() again from
    // its handler.
    abandon();
    UpdateCheckOutcome outcome;
    outcome.kind = UpdateCheckOutcome::Kind::Failed;
    outcome.error = error;
    emit finished(outcome);
}

void UpdateChecker::start(const QUrl& url) {
    abandon();
    const quint64 check = ++checks_;
    if (!isAddressAllowed(url)) {
        const QString error = QStringLiteral("address refused: %1").arg(url.toDisplayString());
        QMetaObject::invokeMethod(
            this,
            [this, check, error] {
                // If start() is called again before this runs, checks_ has moved on, say from 1 to
                // 2, and the old refusal stays silent.
                if (check == checks_ && !reply_) fail(error);
            },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(url);
    // The limit applies to silence, not to the whole download: it starts again whenever bytes are
    // transferred.
    request.setTransferTimeout(kTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager_->get(request);
    // The transfer reads no further ahead of this object than one byte over the cap.
    reply->setReadBufferSize(kMaxReplyBytes + 1);
    reply_ = reply;

    const QString tooLarge = QStringLiteral("reply too large (over %1 bytes)").arg(kMaxReplyBytes);
    // A declared length over the cap ends the check before the body is read. A reply that declares
    // none is held to the cap by the handlers below.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, tooLarge] {
        if (reply != reply_) return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kMaxReplyBytes) fail(tooLarge);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, tooLarge] {
        if (reply != reply_) return;
        // Asks for one byte more than may still be accepted, so an overrun shows: with 65536 bytes
        // held it requests 1, and getting it makes 65537, which fails. The count stays at least 1
        // because a body over the cap ends the check.
        body_ += reply->read(kMaxReplyBytes + 1 - body_.size());
        if (body_.size() > kMaxReplyBytes || reply->bytesAvailable() > 0) fail(tooLarge);
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply, tooLarge](qint64 received, qint64) {
        if (reply == reply_ && received > kMaxReplyBytes) fail(tooLarge);
    });
    // The redirect policy refuses a step from https down to http; this adds the address rule of
    // start() for each target. Bytes gathered before the redirect are dropped so that they cannot
    // precede the final body.
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        if (reply != reply_) return;
        if (!isAddressAllowed(target)) {
            fail(QStringLiteral("redirect to a refused address: %1").arg(target.toDisplayString()));
            return;
        }
        body_.clear();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { complete(reply); });
}

void UpdateChecker::complete(QNetworkReply* reply) {
    if (reply != reply_) return;
    if (reply->error() != QNetworkReply::NoError) {
        // A transfer timeout can be reported as a cancelled operation. Cancellations by abandon()
        // never get here, since it disconnects the reply first, so both codes are worded as a
        // timeout.
        const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError ||
                              reply->error() == QNetworkReply::TimeoutError;
        const QString text = reply->errorString();
        fail(timedOut ? QStringLiteral("no answer within %1 ms (%2)").arg(kTimeoutMs).arg(text) : text);
        return;
    }
    // Bytes may still be buffered when the reply finishes, so the rest is taken here under the
    // same cap as in the readyRead handler.
    body_ += reply->read(kMaxReplyBytes + 1 - body_.size());
    if (body_.size() > kMaxReplyBytes || reply->bytesAvailable() > 0) {
        fail(QStringLiteral("reply too large (over %1 bytes)").arg(kMaxReplyBytes));
        return;
    }
    // Copied first because abandon() clears body_. Letting the reply go before any outcome is
    // emitted allows a listener to start the next check directly.
    const QByteArray body = body_;
    abandon();  // the reply has finished: this only lets it go

    UpdateCheckOutcome outcome;
    outcome.bytes = body.size();
    // An empty body is an outcome of its own and skips the parser, which would report it as a bad
    // descriptor.
    if (body.isEmpty()) {
        outcome.kind = UpdateCheckOutcome::Kind::NoData;
        emit finished(outcome);
        return;
    }
    qDebug().noquote() << QStringLiteral("Succeeded! Received %1 bytes of data").arg(body.size());
    QString why;
    if (std::optional<UpdateDescriptor> descriptor = parseUpdateDescriptor(body, &why)) {
        outcome.kind = UpdateCheckOutcome::Kind::Received;
        outcome.descriptor = std::move(*descriptor);
    } else {
        outcome.kind = UpdateCheckOutcome::Kind::Failed;
        outcome.error = QStringLiteral("bad descriptor: %1").arg(why);
    }
    emit finished(outcome);
}
