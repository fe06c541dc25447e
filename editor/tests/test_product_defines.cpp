// Tests of the edition table (editor/ProductDefines.h).
#include "editor/ProductDefines.h"

#include <gtest/gtest.h>

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <string>
#include <vector>

namespace {

// Where Capture stores messages. It points at the local vector of the running Logged call and is
// null at other times, so it owns nothing and must not outlive that call.
std::vector<std::string>* g_messages = nullptr;

// qInstallMessageHandler takes a plain function pointer, so the handler can't be a lambda that
// captures the vector and has to reach it through g_messages. The message type is ignored: a debug
// line counts as much as a warning.
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (g_messages != nullptr) g_messages->push_back(text.toStdString());
}

// The messages logged while `f` runs.
template <class F>
std::vector<std::string> Logged(F f) {
    std::vector<std::string> messages;
    // Set before the handler is installed, so that the first message from `f` already has
    // somewhere to go.
    g_messages = &messages;
    QtMessageHandler old = qInstallMessageHandler(Capture);
    f();
    // The previous handler comes back before the pointer is cleared. While `f` runs, messages go
    // only into the vector and are not passed on to `old`. Calls must not be nested, since the
    // inner one leaves g_messages null for the rest of the outer one.
    qInstallMessageHandler(old);
    g_messages = nullptr;
    return messages;
}

}  // namespace

TEST(ProductDefines, RowsByIdentifier) {
    // The rows below fill these fields by position, so the order of the four bools matters:
    // swapping two of them would still compile and would test the wrong flag.
    struct Case {
        const char* id;
        bool segmented, lumetra, brivane, orcada;
        // Goes with the flags: 1 for lumetra, 2 for brivane, 3 for orcada, and 0 where none of the
        // three is set.
        int presetsType;
        const char* product;
        const char* edition;
        const char* help;
        const char* subtitle;
        const char* prefix;
    };
    // In the three segmented families the LRplugin and PSBundle rows differ only in identifier and
    // edition; a change to another column of one row belongs in its partner too.
    const Case cases[] = {
        {"com.kestrelon.orcada.LRplugin", true, false, false, true, 3, "Orcada Plug-in", "Skin-LR", "user_guide",
         "IDS_ABOUT_SUBTITLE_SKIN", "skin"},
        {"com.kestrelon.orcada.PSBundle", true, false, false, true, 3, "Orcada Plug-in", "Skin-PS", "user_guide",
         "IDS_ABOUT_SUBTITLE_SKIN", "skin"},
        {"com.kestrelon.lumetra.LRplugin", true, true, false, false, 1, "Lumetra Plug-in", "Exposure-LR",
         "user_guide", "IDS_ABOUT_SUBTITLE_EXPOSURE", "exposure"},
        {"com.kestrelon.lumetra.PSBundle", true, true, false, false, 1, "Lumetra Plug-in", "Exposure-PS",
         "user_guide", "IDS_ABOUT_SUBTITLE_EXPOSURE", "exposure"},
        {"com.kestrelon.brivane.LRplugin", true, false, true, false, 2, "Brivane Plug-in", "Eyes-LR", "user_guide",
         "IDS_ABOUT_SUBTITLE_EYES", "eyes"},
        {"com.kestrelon.brivane.PSBundle", true, false, true, false, 2, "Brivane Plug-in", "Eyes-PS", "user_guide",
         "IDS_ABOUT_SUBTITLE_EYES", "eyes"},
        {"com.kestrelon.forgeline", false, false, false, false, 0, "Forgeline", "FG", "user_guide",
         "IDS_ABOUT_SUBTITLE_FG", ""},
        {"com.kestrelon.zentrova.quenta", false, false, false, false, 0, "Quenta by Zentrova", "Quenta",
         "QuentaUserGuide", "IDS_ABOUT_SUBTITLE_LR", ""},
        {"com.kestrelon.zentrova.LRplugin.v2", false, false, false, false, 0, "Zentrova Lightroom Plug-in v2", "LR",
         "ZentrovaPluginHelp", "IDS_ABOUT_SUBTITLE_LR", ""},
        {"com.kestrelon.zentrova.PSBundle.v2", false, false, false, false, 0, "Zentrova Photoshop Plug-in v2", "PS",
         "ZentrovaPluginHelp", "IDS_ABOUT_SUBTITLE_PS", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<std::string> log;
        // Declared outside the lambda because Logged returns only the messages; the lambda assigns
        // the result here by reference.
        ProductDefines p;
        log = Logged([&] { p = ProductDefines::productDefinesForBundleID(QString::fromLatin1(c.id)); });
        // A listed identifier must be silent, as the logged message is what marks an unsupported
        // one.
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(p.bundleID, QString::fromLatin1(c.id));
        EXPECT_EQ(p.SEGMENTED, c.segmented);
        EXPECT_EQ(p.isLUMETRA, c.lumetra);
        EXPECT_EQ(p.isBRIVANE, c.brivane);
        EXPECT_EQ(p.isORCADA, c.orcada);
        EXPECT_EQ(p.getPresetsType(), c.presetsType);
        EXPECT_EQ(p.PRODUCTNAME, QString::fromLatin1(c.product));
        EXPECT_EQ(p.EDITION, QString::fromLatin1(c.edition));
        EXPECT_EQ(p.pdfhelpfilename, QString::fromLatin1(c.help));
        EXPECT_EQ(p.AboutSubtitleResourceId, QString::fromLatin1(c.subtitle));
        EXPECT_EQ(p.buttonPrefix, QString::fromLatin1(c.prefix));
        // Every edition of the table has its update location, over a secure
        // connection.
        EXPECT_TRUE(p.UPDATE_URL.startsWith(QStringLiteral("https://"))) << p.UPDATE_URL.toStdString();
    }
}

TEST(ProductDefines, TheSkinEditionsShareTheirTexts) {
    const ProductDefines lr = ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaLRBundleID));
    const ProductDefines ps = ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaPSBundleID));
    EXPECT_EQ(lr.PRODUCTNAME_SHORT, QStringLiteral("Orcada"));
    EXPECT_EQ(lr.PRODUCTID, QStringLiteral("Skin"));
    EXPECT_EQ(lr.PLUGIN_BUNDLE_ID, QStringLiteral("com.kestrelon.orcada.PSPlugin"));
    EXPECT_EQ(lr.COCOA_BUNDLE_NAME, QStringLiteral("OrcadaBundle"));
    EXPECT_EQ(lr.UPDATE_URL, ps.UPDATE_URL);
    EXPECT_EQ(lr.PRODUCTNAME, ps.PRODUCTNAME);
}

// The tutorials button opens the stand-alone application's page under the LRplugin
// identifier and the plug-in's under the PSBundle one: two different https pages.
// The other editions have none.
TEST(ProductDefines, TutorialsPagesPerBuild) {
    const ProductDefines lr = ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaLRBundleID));
    const ProductDefines ps = ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaPSBundleID));
    for (const ProductDefines* p : {&lr, &ps}) {
        // Strict mode rejects a malformed address that QUrl's default tolerant mode would quietly
        // correct.
        const QUrl url(p->TUTORIALS_URL, QUrl::StrictMode);
        EXPECT_TRUE(url.isValid()) << p->TUTORIALS_URL.toStdString();
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        // A URL can be valid and have a scheme while its host is empty, so the host is checked
        // separately.
        EXPECT_FALSE(url.host().isEmpty());
    }
    EXPECT_NE(lr.TUTORIALS_URL, ps.TUTORIALS_URL);
    for (const char* id : {"com.kestrelon.lumetra.LRplugin", "com.kestrelon.brivane.PSBundle",
                           "com.kestrelon.forgeline", "com.kestrelon.zentrova.LRplugin.v2"})
        EXPECT_TRUE(ProductDefines::productDefinesForBundleID(QString::fromLatin1(id)).TUTORIALS_URL.isEmpty()) << id;
}

// An identifier outside the table, one differing only in case, and the empty
// one: logged, empty texts, no edition, the help file kept.
TEST(ProductDefines, UnsupportedIdentifiers) {
    // The fourth identifier is a listed one with a trailing space: the lookup must match exactly,
    // without trimming or case folding.
    for (const char* id : {"com.example.other", "com.kestrelon.orcada.lrplugin", "COM.KESTRELON.ORCADA.PSBUNDLE",
                           "com.kestrelon.orcada.LRplugin ", ""}) {
        SCOPED_TRACE(id);
        ProductDefines p;
        const auto log = Logged([&] { p = ProductDefines::productDefinesForBundleID(QString::fromLatin1(id)); });
        // An assertion rather than an expectation, because log[0] is read next and an empty vector
        // has no such element.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "ProductDefines: unsupported bundleID");
        EXPECT_FALSE(p.SEGMENTED);
        EXPECT_FALSE(p.isLUMETRA || p.isBRIVANE || p.isORCADA);
        // 0 is also the value for forgeline and the zentrova editions, so it does not by itself
        // reveal an unsupported identifier.
        EXPECT_EQ(p.getPresetsType(), 0);
        EXPECT_EQ(p.pdfhelpfilename, QStringLiteral("user_guide"));
        // The identifier is kept as given even when unsupported, so a filled bundleID does not
        // prove that a row was found.
        EXPECT_EQ(p.bundleID, QString::fromLatin1(id));
        for (const QString* s : {&p.PRODUCTNAME, &p.PRODUCTNAME_SHORT, &p.PRODUCTID, &p.UPDATE_URL, &p.EDITION,
                                 &p.PLUGIN_BUNDLE_ID, &p.COCOA_BUNDLE_NAME, &p.AboutSubtitleResourceId,
                                 &p.buttonPrefix, &p.TUTORIALS_URL})
            EXPECT_TRUE(s->isEmpty());
    }
}
