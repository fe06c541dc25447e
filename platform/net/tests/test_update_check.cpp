// The update check: version order, the descriptor reader over the fixtures in data/,
// and the checker against a loopback server (every network test talks to 127.0.0.1
// only and waits a bounded time).
#include "platform/net/UpdateCheck.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStringConverter>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "platform/net/tests/DescriptorServer.h"

namespace {

using Kind = UpdateCheckOutcome::Kind;

// The fixtures are written against this running version.
const QString kLocal = QStringLiteral("1.0.0");

// Reads a whole fixture from the data directory. A file that cannot be opened records a failure
// without ending the test, because the ASSERT macros need a function that returns void; the caller
// then goes on with an empty document, so its own checks will usually fail too.
QByteArray Fixture(const char* name) {
    QFile f(QStringLiteral(UPDATE_FIXTURES "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    return f.readAll();
}

// GoogleTest prints a std::string as text, and comparing one with a const char* compares the
// characters, not the pointers.
std::string Str(const QString& s) { return s.toStdString(); }

// ---- version order ---------------------------------------------------------

TEST(CompareVersions, Table) {
    // An empty `expected` means that no order can be given because one of the two sides is
    // unreadable. That is a different result from Equal.
    struct Row {
        const char* remote;
        const char* local;
        std::optional<VersionOrder> expected;
    };
    const Row rows[] = {
        {"3.10", "3.9", VersionOrder::Newer},  // numbers, not text
        {"3.9", "3.10", VersionOrder::Older},
        {"3.2.1", "3.2", VersionOrder::Newer},  // a missing part counts as 0
        {"3.2", "3.2.1", VersionOrder::Older},
        {"3.2.0", "3.2", VersionOrder::Equal},
        {"3.2", "3.2.0.0", VersionOrder::Equal},
        {"4", "3.9.9", VersionOrder::Newer},
        {"1.0.0", "1.0.0", VersionOrder::Equal},
        {"3.1.9", "3.2", VersionOrder::Older},
        {"3.010", "3.9", VersionOrder::Newer},  // leading zeros do not change the number
        {"3.00", "3", VersionOrder::Equal},
        {"3.99999999999999999999999", "3.99999999999999999999998", VersionOrder::Newer},  // longer than 64 bits
        {"3.x", "3.2", std::nullopt},
        {"", "3.2", std::nullopt},
        {"3..1", "3.2", std::nullopt},
        {"3.2.", "3.2", std::nullopt},
        {".3", "3.2", std::nullopt},
        {"-1", "0", std::nullopt},
        {"+4", "3", std::nullopt},
        {" 4", "3", std::nullopt},
        {"3.2", "3.x", std::nullopt},  // the local side is read by the same rule
        {"4.0", "3.1.x", std::nullopt},  // a bad part after the deciding one still counts
        {"\u0663.1", "3.1", std::nullopt},  // a non-ASCII digit is not a part
    };
    for (const Row& r : rows) {
        const auto got = compareVersions(QString::fromUtf8(r.remote), QString::fromUtf8(r.local));
        EXPECT_EQ(got, r.expected) << r.remote << " against " << r.local;
    }
}

// ---- the descriptor --------------------------------------------------------

TEST(ParseUpdateDescriptor, Fixtures) {
    struct Row {
        const char* file;
        const char* version;  // nullptr: refused
        const char* link;     // accepted: the link; refused: a word of the reason
        std::optional<VersionOrder> order;  // against kLocal
    };
    // An accepted version is expected back as the file spells it, not normalised: "1.0" stays
    // "1.0" and still compares as Equal to "1.0.0", since the missing part counts as 0.
    const Row rows[] = {
        {"newer.xml", "1.0.1", "https://downloads.example.com/orcada/1.0.1", VersionOrder::Newer},
        {"equal.xml", "1.0", "https://downloads.example.com/orcada/1.0", VersionOrder::Equal},
        {"older.xml", "0.9.12", "https://downloads.example.com/orcada/0.9.12", VersionOrder::Older},
        {"nested_updater.xml", "2.4", "https://downloads.example.com/orcada/2.4", VersionOrder::Newer},
        {"malformed.txt", nullptr, "not XML", {}},
        {"missing_updater.xml", nullptr, "no updater", {}},
        {"missing_version.xml", nullptr, "no versionNumber", {}},
        {"empty_version.xml", nullptr, "no versionNumber", {}},
        {"missing_link.xml", nullptr, "no downloadLink", {}},
        {"unreadable_version.xml", nullptr, "1.x", {}},
        {"http_link.xml", nullptr, "not https", {}},
        {"javascript_link.xml", nullptr, "not https", {}},
        {"hostless_link.xml", nullptr, "not https", {}},
        {"billion_laughs.xml", nullptr, "DOCTYPE", {}},
        {"external_entity.xml", nullptr, "DOCTYPE", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        QString why;
        const auto d = parseUpdateDescriptor(Fixture(r.file), &why);
        // In a refused row `link` holds a word of the reason, so this branch has to leave the loop
        // body before `d` is dereferenced and before `version`, which is null here, is compared.
        if (!r.version) {
            EXPECT_FALSE(d.has_value());
            EXPECT_TRUE(why.contains(QLatin1String(r.link))) << Str(why);
            continue;
        }
        // This has to be an ASSERT: the lines below dereference `d`. It ends the whole test, so
        // the rows after a wrongly refused one are not tried.
        ASSERT_TRUE(d.has_value()) << Str(why);
        EXPECT_EQ(Str(d->versionNumber), r.version);
        EXPECT_EQ(Str(d->downloadLink), r.link);
        EXPECT_TRUE(d->description.isEmpty());
        // Both sides are optionals, so a version that the reader let through but compareVersions
        // cannot read fails here as well.
        EXPECT_EQ(compareVersions(d->versionNumber, kLocal), r.order);
    }
}

// Each document would be acceptable but for its declaration, and the reason has to name DOCTYPE. A
// refusal for some other cause, such as a general syntax error, does not pass.
TEST(ParseUpdateDescriptor, DoctypeRefusedInAnyFormOrEncoding) {
    const QByteArray body = "<updater><versionNumber>2</versionNumber>"
                            "<downloadLink>https://example.com/d</downloadLink></updater>";
    QByteArray utf16;
    {
        // In UTF-16 each ASCII character is followed by a zero byte, so a plain byte search for
        // "<!DOCTYPE" would not find the declaration. The byte order mark and the encoding named
        // in the XML declaration agree, which leaves the DOCTYPE as the only ground for refusal.
        auto toUtf16 = QStringEncoder(QStringConverter::Utf16LE, QStringEncoder::Flag::WriteBom);
        utf16 = toUtf16(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE updater>") +
                        QString::fromLatin1(body));
    }
    // The lower-case form is not a valid declaration in XML, yet it is expected to be refused as a
    // DOCTYPE and not as bad syntax. The fourth document puts a comment first, so looking only at
    // the start of the text is not enough.
    const QByteArray documents[] = {
        "<!DOCTYPE updater>" + body,
        "<?xml version=\"1.0\"?>\n<!doctype updater>" + body,
        "<!DOCTYPE updater SYSTEM \"http://127.0.0.1:9/updater.dtd\">" + body,
        "<!-- first --><!DOCTYPE updater [<!ENTITY v \"9\">]>" + body,
        utf16,
    };
    for (const QByteArray& doc : documents) {
        QString why;
        EXPECT_FALSE(parseUpdateDescriptor(doc, &why).has_value()) << doc.toStdString();
        EXPECT_TRUE(why.contains(QLatin1String("DOCTYPE"))) << Str(why);
    }
    // The same body without a declaration is read, also in UTF-16.
    EXPECT_TRUE(parseUpdateDescriptor(body).has_value());
    // A new encoder is needed because an encoder keeps state: it writes the byte order mark once,
    // at the start of its output.
    auto toUtf16 = QStringEncoder(QStringConverter::Utf16LE, QStringEncoder::Flag::WriteBom);
    // This is the control for the UTF-16 case above. Without it, a reader that refused all UTF-16
    // input could not be told from one that finds the declaration.
    const QByteArray plain16 = toUtf16(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + QString::fromLatin1(body));
    EXPECT_TRUE(parseUpdateDescriptor(plain16).has_value());
}

TEST(ParseUpdateDescriptor, EdgeCasesOfTheDocument) {
    struct Row {
        QByteArray doc;
        bool ok;
        const char* why;
    };
    // Rows that are accepted check acceptance only; their `why` is not compared. A link made of
    // blanks counts as missing, while a link with a blank in its host is present but refused as
    // not https.
    const Row rows[] = {
        {"", false, "not XML"},
        {"<updater><versionNumber>2</versionNumber>", false, "not XML"},  // unclosed
        // Elements that are not direct children of the first updater do not count.
        {"<updater><x><versionNumber>2</versionNumber></x>"
         "<downloadLink>https://example.com/d</downloadLink></updater>",
         false, "no versionNumber"},
        // A later updater does not stand in for a broken first one.
        {"<r><updater><versionNumber>2</versionNumber></updater><updater><versionNumber>2</versionNumber>"
         "<downloadLink>https://example.com/d</downloadLink></updater></r>",
         false, "no downloadLink"},
        {"<updater><versionNumber>2</versionNumber><downloadLink>  </downloadLink></updater>", false,
         "no downloadLink"},
        {"<updater><versionNumber>2</versionNumber><downloadLink>file:///etc/passwd</downloadLink></updater>",
         false, "not https"},
        {"<updater><versionNumber>2</versionNumber><downloadLink>https://exa mple.com/</downloadLink></updater>",
         false, "not https"},
        {"<updater><versionNumber>2</versionNumber><downloadLink>//example.com/d</downloadLink></updater>", false,
         "not https"},
        // An unknown entity is an error of the document, never a lookup.
        {"<updater><versionNumber>&v;</versionNumber><downloadLink>https://example.com/d</downloadLink></updater>",
         false, "not XML"},
        {"<updater><versionNumber>2</versionNumber><downloadLink>HTTPS://Example.COM/d</downloadLink></updater>",
         true, ""},
        {"<updater><versionNumber>2<!-- c -->.1</versionNumber><downloadLink><![CDATA[https://example.com/d]]>"
         "</downloadLink></updater>",
         true, ""},
    };
    for (const Row& r : rows) {
        QString why;
        const auto d = parseUpdateDescriptor(r.doc, &why);
        EXPECT_EQ(d.has_value(), r.ok) << r.doc.toStdString() << " — " << Str(why);
        if (!r.ok) {
            EXPECT_TRUE(why.contains(QLatin1String(r.why))) << r.doc.toStdString() << " — " << Str(why);
        }
    }
}

// The limit counts element levels from the root, so the deepest element decides, and that is a
// child of the updater, not the updater itself.
TEST(ParseUpdateDescriptor, NestingDepth) {
    // The updater at the bottom of `depth` levels, the updater itself counted.
    const auto nested = [](int depth) {
        QByteArray doc;
        // Starting at 1 leaves one level for the updater: nested(3) writes two <a> elements with
        // the updater inside them as level 3.
        for (int i = 1; i < depth; ++i) doc += "<a>";
        doc += "<updater><versionNumber>2</versionNumber><downloadLink>https://example.com/d</downloadLink></updater>";
        for (int i = 1; i < depth; ++i) doc += "</a>";
        return doc;
    };
    // versionNumber is one level below the updater.
    EXPECT_TRUE(parseUpdateDescriptor(nested(63)).has_value());
    // With nested(63) the versionNumber sits at level 64 and is still read. With nested(64) it
    // sits at level 65, one too deep.
    QString why;
    EXPECT_FALSE(parseUpdateDescriptor(nested(64), &why).has_value());
    EXPECT_TRUE(why.contains(QLatin1String("nested deeper than 64"))) << Str(why);
    // As deep as a reply under the size cap can be: refused before a tree is built.
    const QByteArray deep = nested(int(UpdateChecker::kMaxReplyBytes / 8));
    // One level costs the 7 bytes of "<a></a>", so a depth of an eighth of the cap leaves about
    // one spare byte per level, which is room for the updater's own text. If this did not hold,
    // the document would be larger than any reply the checker accepts and the case would prove
    // nothing about it.
    ASSERT_LE(deep.size(), UpdateChecker::kMaxReplyBytes);
    EXPECT_FALSE(parseUpdateDescriptor(deep, &why).has_value());
    EXPECT_TRUE(why.contains(QLatin1String("nested deeper"))) << Str(why);
}

TEST(ParseUpdateDescriptor, DescriptionIsTheElementsMarkup) {
    const auto d = parseUpdateDescriptor(Fixture("description_markup.xml"));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(Str(d->versionNumber), "1.0.1");
    // This is a reference into `d`, so `d` has to stay alive and unchanged for as long as `m` is
    // used.
    const QString& m = d->description;
    EXPECT_TRUE(m.startsWith(QLatin1String("<p>Faster <b>skin smoothing</b> &amp; a new <i>red-eye</i> pass.</p>")))
        << Str(m);
    // The @PORT@ mark is still there because this test parses the fixture as it is on disk; the
    // test that serves it over HTTP puts in a real port.
    EXPECT_TRUE(m.contains(QLatin1String("src=\"http://127.0.0.1:@PORT@/remote-image.png\""))) << Str(m);
    EXPECT_TRUE(m.contains(QLatin1String("<a href=\"http://127.0.0.1:@PORT@/notes\">Release notes</a>"))) << Str(m);
    EXPECT_FALSE(m.contains(QLatin1String("description"))) << "only the content, not the element";
    EXPECT_TRUE(m.endsWith(QLatin1String("</p>"))) << "trimmed: " << Str(m);
    // The markup is itself well formed: the same content comes back out of it.
    const auto again = parseUpdateDescriptor(
        "<updater><versionNumber>1</versionNumber><downloadLink>https://e.com/</downloadLink><description>" +
        m.toUtf8() + "</description></updater>");
    // The round trip depends on the escapes being kept. If "&amp;" had come out as a bare "&", the
    // text put back between the description tags would no longer be well-formed XML and this
    // second parse would fail.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->description, m);

    const auto s = parseUpdateDescriptor(Fixture("description_script.xml"));
    ASSERT_TRUE(s.has_value());
    // The script element is expected back unchanged: the reader extracts markup and does not
    // filter it, so code that displays a description cannot count on elements having been removed.
    EXPECT_EQ(Str(s->description),
              "<p>Update now.</p><script>window.location = \"https://attacker.example/\";</script>");
}

// ---- the checker -----------------------------------------------------------

// Waits up to `ms` for the first outcome, then a little longer to see that no second
// one follows.
std::optional<UpdateCheckOutcome> Outcome(QSignalSpy& spy, int ms = 3000) {
    // QSignalSpy::wait waits for a new emission, so an outcome that is already recorded has to be
    // looked for first; otherwise the wait would run to its end and report a timeout. An empty
    // result means that nothing came in time.
    if (spy.isEmpty() && !spy.wait(ms)) return std::nullopt;
    // qWait keeps the event loop running, which a plain sleep would not, so a second outcome that
    // is queued or on its way can be delivered and counted.
    QTest::qWait(50);
    EXPECT_EQ(spy.count(), 1) << "one outcome per check";
    return spy.first().first().value<UpdateCheckOutcome>();
}

// GoogleTest builds a new fixture object for each test, but a test that loops over rows shares one
// checker and one spy between them. The spy is declared after the checker because its initialiser
// connects to it.
struct Checker : ::testing::Test {
    UpdateChecker checker;
    QSignalSpy spy{&checker, &UpdateChecker::finished};
    void SetUp() override { checker.setLoopbackHttpAllowed(true); }
};

// qInstallMessageHandler takes a plain function pointer, which cannot carry any state, so the
// captured lines go to a global. It keeps its content between uses and has to be cleared before a
// capture.
QStringList g_log;
void CaptureLog(QtMsgType, const QMessageLogContext&, const QString& text) { g_log << text; }

TEST_F(Checker, NewerDescriptorIsReceivedWithOneRequest) {
    DescriptorServer server;
    ASSERT_TRUE(server.listening());
    const QByteArray body = Fixture("newer.xml");
    server.setBody(body);
    g_log.clear();
    // While this handler is installed, Qt's messages go to g_log and are not printed.
    const QtMessageHandler previous = qInstallMessageHandler(CaptureLog);
    checker.start(server.url("/orcada/updater.xml"));
    // The request needs the event loop to make progress, and the loop has not run since start(),
    // so the checker has to be running at this point.
    EXPECT_TRUE(checker.running());
    const auto out = Outcome(spy);
    // The old handler is put back before the first ASSERT that follows the capture. An ASSERT that
    // fails returns from the test at once and would leave the capture in place for the tests after
    // it.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->kind, Kind::Received) << Str(out->error);
    EXPECT_EQ(Str(out->descriptor.versionNumber), "1.0.1");
    EXPECT_EQ(out->bytes, body.size());
    EXPECT_FALSE(checker.running());
    EXPECT_EQ(server.paths(), QList<QString>{QStringLiteral("/orcada/updater.xml")});
    EXPECT_TRUE(g_log.contains(QStringLiteral("Succeeded! Received %1 bytes of data").arg(body.size()))) << Str(g_log.join('\n'));
}

TEST_F(Checker, AnswersWithoutADescriptor) {
    struct Row {
        const char* name;
        int status;
        QByteArray body;
        Kind kind;
        const char* error;  // a word of the error text
    };
    // The texts of the two status rows come from the reason phrase the server sends and from the
    // words Qt puts in front of it. If the body of the 404 were parsed, the error would be about a
    // missing versionNumber instead.
    const Row rows[] = {
        {"404", 404, "<updater/>", Kind::Failed, "Not Found"},  // the body of an error is not read
        {"500", 500, "", Kind::Failed, "server replied"},
        {"empty 200", 200, "", Kind::NoData, ""},
        {"not XML", 200, Fixture("malformed.txt"), Kind::Failed, "not XML"},
        {"http link", 200, Fixture("http_link.xml"), Kind::Failed, "not https"},
        {"DOCTYPE", 200, Fixture("billion_laughs.xml"), Kind::Failed, "DOCTYPE"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DescriptorServer server;
        server.setStatus(r.status);
        server.setBody(r.body);
        // Outcome expects exactly one recorded emission and reads the first, so the row before
        // must not leave its own behind.
        spy.clear();
        checker.start(server.url());
        const auto out = Outcome(spy);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->kind, r.kind) << Str(out->error);
        EXPECT_TRUE(out->error.contains(QLatin1String(r.error))) << Str(out->error);
        EXPECT_EQ(server.requestCount(), 1);
    }
}

// A valid descriptor padded with a comment to exactly `size` bytes.
QByteArray PaddedDescriptor(qsizetype size) {
    // The 3 is the length of the closing "-->". With a fixture of 100 bytes and a size of 200, `d`
    // is 104 bytes after "<!--", the filler is 200 - 104 - 3 = 93, and the total is 104 + 93 + 3 =
    // 200. `size` has to be at least the fixture's length plus 7. XML allows a comment after the
    // root element, so the result is still a valid document.
    QByteArray d = Fixture("newer.xml") + "<!--";
    d += QByteArray(size - d.size() - 3, ' ');
    return d + "-->";
}

TEST_F(Checker, ReplySizeCap) {
    struct Row {
        qint64 bytes;
        bool huge;  // filler streamed in pieces, else a padded descriptor
        bool chunked;  // no Content-Length
        Kind kind;
    };
    const qint64 cap = UpdateChecker::kMaxReplyBytes;
    // The cap itself is allowed and one byte more is not. Each size is sent in both ways because a
    // Content-Length can give the size away before the body arrives, while a chunked reply has to
    // be counted as it comes in.
    const Row rows[] = {
        {cap, false, false, Kind::Received},
        {cap, false, true, Kind::Received},
        {cap + 1, false, false, Kind::Failed},
        {cap + 1, false, true, Kind::Failed},
        {32 << 20, true, false, Kind::Failed},
        {32 << 20, true, true, Kind::Failed},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bytes << " bytes, chunked " << r.chunked);
        DescriptorServer server;
        server.setChunked(r.chunked);
        if (r.huge) {
            server.setHugeBody(r.bytes);
        } else {
            const QByteArray body = PaddedDescriptor(r.bytes);
            // These two checks make sure that the size alone decides the row. The reader accepts
            // the document even at cap + 1, so a failure below comes from the checker's limit and
            // not from the content.
            ASSERT_EQ(body.size(), r.bytes);
            ASSERT_TRUE(parseUpdateDescriptor(body).has_value());
            server.setBody(body);
        }
        spy.clear();
        checker.start(server.url());
        const auto out = Outcome(spy);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->kind, r.kind) << Str(out->error);
        if (r.kind == Kind::Failed) {
            EXPECT_TRUE(out->error.contains(QLatin1String("reply too large"))) << Str(out->error);
        } else {
            // The count is of body bytes: for the chunked row it has to leave out the chunk sizes
            // and line ends that were also sent.
            EXPECT_EQ(out->bytes, r.bytes);
        }
        EXPECT_EQ(server.requestCount(), 1);
        // A huge body is cut off on the way, not read to its end.
        if (r.huge) {
            // The server hands over pieces of 16 KiB, and only while the client is connected and
            // no more than one piece is waiting. A total below the full size therefore shows that
            // the connection ended before the body did.
            EXPECT_LT(server.bodyBytesWritten(), r.bytes);
        }
    }
}

TEST_F(Checker, ServerThatNeverAnswersFailsAfterTheTransferTimeout) {
    DescriptorServer server;
    server.setHang(true);
    QElapsedTimer clock;
    clock.start();
    checker.start(server.url());
    // The default wait of 3000 ms would end before the checker's own timeout, so the wait is tied
    // to kTimeoutMs with two seconds to spare.
    const auto out = Outcome(spy, UpdateChecker::kTimeoutMs + 2000);
    ASSERT_TRUE(out.has_value()) << "no outcome within the timeout and two seconds";
    // A lower bound is needed too: a connection that failed at once would also give Failed. The
    // 500 ms allow for a timer that fires a little early.
    EXPECT_GE(clock.elapsed(), UpdateChecker::kTimeoutMs - 500);
    EXPECT_EQ(out->kind, Kind::Failed);
    // The figure is written out here while the lines above follow kTimeoutMs, so a change to the
    // timeout has to be checked against this text as well.
    EXPECT_TRUE(out->error.contains(QLatin1String("5000 ms"))) << Str(out->error);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(UpdateCheckerAddress, Table) {
    struct Row {
        const char* url;
        bool plain;     // without the loopback setting
        bool loopback;  // with it
    };
    const Row rows[] = {
        {"https://updates.example.com/orcada/updater.xml", true, true},
        {"HTTPS://Updates.Example.COM/u.xml", true, true},
        {"https://127.0.0.1:8443/u.xml", true, true},
        {"http://127.0.0.1:8080/u.xml", false, true},
        {"http://[::1]:8080/u.xml", false, true},
        {"http://localhost:8080/u.xml", false, false},  // a name, not the loopback address
        {"http://127.0.0.2/u.xml", false, false},
        {"http://updates.example.com/u.xml", false, false},
        {"ftp://127.0.0.1/u.xml", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"https:///u.xml", false, false},
        {"", false, false},
    };
    // The setting belongs to the object, so two checkers answer for the same address side by side.
    // Nothing is started and no event loop is needed.
    UpdateChecker plain;
    UpdateChecker loopback;
    loopback.setLoopbackHttpAllowed(true);
    for (const Row& r : rows) {
        const QUrl url(QString::fromLatin1(r.url));
        EXPECT_EQ(plain.isAddressAllowed(url), r.plain) << r.url;
        EXPECT_EQ(loopback.isAddressAllowed(url), r.loopback) << r.url;
    }
}

TEST_F(Checker, RefusedAddressFailsLaterWithoutARequest) {
    DescriptorServer server;
    server.setBody(Fixture("newer.xml"));
    const QUrl urls[] = {QUrl(QStringLiteral("http://updates.example.com/updater.xml")),
                         QUrl(QStringLiteral("ftp://127.0.0.1:%1/updater.xml").arg(server.port())),
                         server.url()};
    UpdateChecker strict;  // http to the loopback address is refused without the setting
    QSignalSpy strictSpy(&strict, &UpdateChecker::finished);
    for (const QUrl& url : urls) {
        SCOPED_TRACE(Str(url.toString()));
        // The server's own address is one that the fixture's checker would accept, so that row
        // goes to the checker without the loopback setting. The spy has to be switched along with
        // it.
        UpdateChecker& c = url == server.url() ? strict : checker;
        QSignalSpy& s = url == server.url() ? strictSpy : spy;
        s.clear();
        c.start(url);
        // A caller may therefore connect to finished() after start() and still get the refusal.
        // running() is already false in between, so it does not tell whether an outcome is still
        // to come.
        EXPECT_EQ(s.count(), 0) << "the outcome comes from the event loop";
        EXPECT_FALSE(c.running());
        const auto out = Outcome(s);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->kind, Kind::Failed);
        EXPECT_TRUE(out->error.contains(QLatin1String("refused"))) << Str(out->error);
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(Checker, RedirectOnlyToAnAllowedAddress) {
    struct Row {
        const char* host;  // of the redirect's target
        Kind kind;
        int targetRequests;
    };
    const Row rows[] = {
        {"127.0.0.1", Kind::Received, 1},  // the same rule as for the first address
        {"localhost", Kind::Failed, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.host);
        // The target is built first because its port, which the system picks when the constructor
        // starts listening, is part of the redirect address.
        DescriptorServer target;
        target.setBody(Fixture("newer.xml"));
        DescriptorServer first;
        // Both rows name the port of a server that is really there. The failure of the localhost
        // row thus has to come from the address rule, which the word "redirect" in the error
        // confirms, and not from a dead address.
        first.setRedirect(QStringLiteral("http://%1:%2/moved.xml").arg(QLatin1String(r.host)).arg(target.port()));
        spy.clear();
        checker.start(first.url());
        const auto out = Outcome(spy);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->kind, r.kind) << Str(out->error);
        if (r.kind == Kind::Failed) {
            EXPECT_TRUE(out->error.contains(QLatin1String("redirect"))) << Str(out->error);
        }
        // The outcome can arrive before a stray request does, so counting straight away could miss
        // one.
        QTest::qWait(100);  // a request that should not be made has time to arrive
        EXPECT_EQ(first.requestCount(), 1);
        EXPECT_EQ(target.requestCount(), r.targetRequests);
    }
}

TEST_F(Checker, SecondStartAbandonsTheFirst) {
    DescriptorServer hanging;
    hanging.setHang(true);
    DescriptorServer answering;
    answering.setBody(Fixture("older.xml"));
    QSignalSpy arrived(&hanging, &DescriptorServer::requestReceived);
    checker.start(hanging.url());
    // Waiting for the request to reach the server makes sure that the first check is really under
    // way. Without it, the second start could replace a request that had never been sent, and the
    // count of 1 for the hanging server would not hold.
    ASSERT_TRUE(arrived.wait(3000));
    checker.start(answering.url());
    const auto out = Outcome(spy);
    ASSERT_TRUE(out.has_value());
    // Received says only that a descriptor was read: an older version gives it too. The number
    // 0.9.12 shows that the outcome belongs to the second start.
    EXPECT_EQ(out->kind, Kind::Received) << Str(out->error);
    EXPECT_EQ(Str(out->descriptor.versionNumber), "0.9.12");
    EXPECT_EQ(hanging.requestCount(), 1);
    EXPECT_EQ(answering.requestCount(), 1);

    // A refusal still waiting in the event loop is abandoned as well.
    spy.clear();
    // The event loop does not run between these two calls, so the refusal is still pending when
    // the second start comes. Had it survived, the first outcome would be Failed, or Outcome would
    // count two.
    checker.start(QUrl(QStringLiteral("http://updates.example.com/u.xml")));
    checker.start(answering.url());
    const auto second = Outcome(spy);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->kind, Kind::Received) << Str(second->error);
    // The server is the one from the first half, so its count goes on from 1.
    EXPECT_EQ(answering.requestCount(), 2);
}

TEST(UpdateCheckerLifetime, DestroyedMidRequestEmitsNothing) {
    DescriptorServer server;
    server.setHang(true);
    QSignalSpy arrived(&server, &DescriptorServer::requestReceived);
    // The counter is declared before the checker so that it outlives the connected lambda, which
    // holds a reference to it.
    int outcomes = 0;
    auto checker = std::make_unique<UpdateChecker>();
    checker->setLoopbackHttpAllowed(true);
    QObject::connect(checker.get(), &UpdateChecker::finished, [&outcomes] { ++outcomes; });
    checker->start(server.url());
    ASSERT_TRUE(arrived.wait(3000));
    // The request has arrived and will not be answered, so the checker is destroyed while its
    // reply is still open. The wait that follows gives any late signal a chance to be counted.
    checker.reset();
    QTest::qWait(100);
    EXPECT_EQ(outcomes, 0);

    // The same for a refusal that has not been delivered yet.
    checker = std::make_unique<UpdateChecker>();
    QObject::connect(checker.get(), &UpdateChecker::finished, [&outcomes] { ++outcomes; });
    checker->start(QUrl(QStringLiteral("http://updates.example.com/u.xml")));
    // The checker goes away before the event loop has run, so the refusal is still only scheduled.
    // Its signal connection was made anew because the first one ended with the first checker.
    checker.reset();
    QTest::qWait(50);
    EXPECT_EQ(outcomes, 0);
}

TEST_F(Checker, RemoteImageInTheDescriptionIsNotFetched) {
    DescriptorServer server;
    // The mark is replaced with this server's own port, so that fetching the image would reach
    // this server and show up in its list of paths. With the port left unfilled, the test would
    // pass without proving anything.
    server.setBody(Fixture("description_markup.xml").replace("@PORT@", QByteArray::number(server.port())));
    checker.start(server.url());
    const auto out = Outcome(spy);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->kind, Kind::Received) << Str(out->error);
    EXPECT_TRUE(out->descriptor.description.contains(QStringLiteral("127.0.0.1:%1/remote-image.png").arg(server.port())));
    // The outcome comes as soon as the descriptor is read; a fetch started from the description
    // would arrive only after it.
    QTest::qWait(100);
    EXPECT_EQ(server.paths(), QList<QString>{QStringLiteral("/updater.xml")});
}

}  // namespace
