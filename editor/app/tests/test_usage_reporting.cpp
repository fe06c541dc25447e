// Usage reporting: the settings summary an event carries, and the engine that holds
// back the one event that arrives before the client has started.
#include <gtest/gtest.h>

#include "editor/VXTHEngine.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPlugin.h"

// Checks how settings become the text of a usage event and how events reach the client.
// ZentrovaPlugin reduces each strength to a coarse bucket and joins buckets and modes with pipes,
// and parameterText puts a source and a preset number in front. VXTHEngine passes events to a
// UsageClient but holds the latest one until the start has succeeded. The engine tests control
// that moment through a client whose start completes on demand.
TEST(UsageSummary, Buckets) {
    // The bucket follows value as a percentage of max, with the fraction dropped: 49 of 150 is
    // 32.67 and stays in "1-32", 100 of 150 is 66.67 and stays in "33-66". Values above max give
    // "100", negative ones the lowest bucket, and zero or a cleared switch "Off".
    const struct {
        float value;
        int on;
        float max;
        const char* bucket;
    } cases[] = {
        {49, 1, 150, "1-32"}, {50, 1, 150, "33-66"}, {100, 1, 150, "33-66"}, {101, 1, 150, "67-99"},
        {150, 1, 150, "100"}, {200, 1, 150, "100"},  {0, 1, 150, "Off"},     {80, 0, 150, "Off"},
        {-5, 1, 150, "1-32"}, {1, 1, 1, "100"},      {0.45f, 1, 1.5f, "1-32"}, {0.5f, 1, 1.5f, "33-66"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZentrovaPlugin::getBucketFromValue(c.value, c.on, c.max), QString::fromLatin1(c.bucket))
            << c.value << "/" << c.max << " on=" << c.on;
    }
}

TEST(UsageSummary, FieldsOfARecord) {
    ParametersZV p;
    p.SetToDefault();
    // Every switch off: 20 buckets "Off" and the modes as numbers.
    p.bExposure = p.bTCC = p.bTint = p.bNoiseRemoval = p.bSkinToneCorr = p.bContrast = 0;
    p.fSilkora = p.fBlemish = p.fFaceslim = p.fTeeth = p.fEyeenh = p.fEyecirc = p.fSkinDepth = p.fDeflash = false;
    p.fEyeenl = p.fCatchlight = false;
    p.eRedEye = 0;
    p.bDCF = 0;
    p.bLightDiffusion = 0;
    // Four different numbers, so the expected string shows which position each mode takes and that
    // modes are written even with their switches off.
    p.iContrastMode = 1;
    p.iSkinDepthMode = 2;
    p.fbCatchlightMode = 3;
    p.iDynamicRangeMode = 4;
    EXPECT_EQ(ZentrovaPlugin::getPipeDelimitedCorrectionString(&p),
              "Off|Off|Off|Off|Off|Off|Off|Off|Off|Off|Off|Off|Off|1|Off|2|0|Off|Off|Off|Off|3|4");

    p.bExposure = 1;
    p.iStrength = 150;  // exposure: 100
    p.bNoiseRemoval = 1;
    p.iNoiseSensitivity = -1;  // the default: value 0 -> Off
    p.fSilkora = true;
    p.iSilkora = 50;  // 33-66
    p.eRedEye = 2;    // 100
    p.bDCF = 1;
    // With bDCF set, mode 1 is written as 2; the 0 in the first record means the switch is off.
    p.eDCFMode = 1;  // 2
    p.bLightDiffusion = 1;
    const QStringList f = ZentrovaPlugin::getPipeDelimitedCorrectionString(&p).split('|');
    ASSERT_EQ(f.size(), 23);
    EXPECT_EQ(f[0], "100");
    EXPECT_EQ(f[3], "Off");
    EXPECT_EQ(f[5], "33-66");
    EXPECT_EQ(f[11], "100");
    EXPECT_EQ(f[16], "2");
    // Light diffusion is reported as a plain switch, without a bucket.
    EXPECT_EQ(f[18], "On");
}

// Both presets carry uid 3 and differ only in the read-only mark, so that mark decides between the
// real uid and 10. A null source string is written as "null".
TEST(UsageSummary, BuiltInPresetsGiveTheirUidOthersTen) {
    ParametersZV p;
    p.SetToDefault();
    ZentrovaParams builtIn(p), user(p);
    builtIn.setReadOnly(true);
    builtIn.setUid(3);
    user.setUid(3);
    EXPECT_TRUE(ZentrovaPlugin::parameterText(builtIn, QString()).startsWith("null|3|"));
    EXPECT_TRUE(ZentrovaPlugin::parameterText(user, QString()).startsWith("null|10|"));
    EXPECT_TRUE(ZentrovaPlugin::parameterText(user, "Mail").startsWith("Mail|10|"));
}

namespace {

// A client whose start completes only when the test says so; events before that
// are answered "not started".
class SlowStartClient final : public UsageClient {
public:
    // Keeps the completion without calling it, which leaves the engine between start requested and
    // started.
    void configureAndStart(const UsageConfig&, UsageCompletion c) override { pendingStart = std::move(c); }
    void track(const QString& event, const QVariant& value, UsageCompletion c) override {
        if (!started) {
            c(kUsageNotStarted);
            return;
        }
        sent.push_back({event, value});
        c(kUsageDone);
    }
    void stop() override { ++stops; }
    // Needs an earlier configureAndStart, which supplies the completion called here.
    void completeStart(int status) {
        // Set before the completion runs, because the engine sends its held event from there and
        // track would otherwise refuse it.
        started = status == kUsageDone;
        // Moved out first, so the member is free again if the completion leads to another start.
        auto c = std::move(pendingStart);
        c(status);
    }
    UsageCompletion pendingStart;
    bool started = false;
    int stops = 0;
    std::vector<std::pair<QString, QVariant>> sent;
};

}  // namespace

TEST(VXTHEngine, OnlyTheLastEventBeforeTheStartIsSentAfterIt) {
    auto client = std::make_shared<SlowStartClient>();
    VXTHEngine engine(client);
    engine.start(UsageConfig{});
    engine.track("image_opened", 3);
    engine.track("image_saved", QStringLiteral("null|10|Off"));
    // There is room for one held event: image_saved has replaced image_opened, which is never
    // sent.
    EXPECT_EQ(engine.deferredEvent(), std::optional<QString>("image_saved"));
    client->completeStart(kUsageDone);
    EXPECT_TRUE(engine.bStarted());
    ASSERT_EQ(client->sent.size(), 1u);
    EXPECT_EQ(client->sent[0].first, "image_saved");
    EXPECT_EQ(client->sent[0].second, QVariant(QStringLiteral("null|10|Off")));
    EXPECT_FALSE(engine.deferredEvent().has_value());
    // After the start, events go straight to the client.
    engine.track("image_rotate", QVariant());
    EXPECT_EQ(client->sent.size(), 2u);
}

TEST(VXTHEngine, FailedStartKeepsHoldingBackAndStopOnlyStopsAStartedClient) {
    auto client = std::make_shared<SlowStartClient>();
    {
        VXTHEngine engine(client);
        engine.start(UsageConfig{});
        client->completeStart(kUsageNetworkError);
        EXPECT_FALSE(engine.bStarted());
        engine.track("image_opened", 1);
        EXPECT_EQ(engine.deferredEvent(), std::optional<QString>("image_opened"));
        // Stopping drops the held event but must not reach a client that never started.
        engine.stop();
        EXPECT_FALSE(engine.deferredEvent().has_value());
        // Checked while the engine still exists, so the count covers the explicit stop alone.
        EXPECT_EQ(client->stops, 0);
    }
    auto started = std::make_shared<SlowStartClient>();
    VXTHEngine engine(started);
    engine.start(UsageConfig{});
    started->completeStart(kUsageDone);
    engine.stop();
    EXPECT_EQ(started->stops, 1);
}

TEST(VXTHEngine, ConfigurationIsOffUnlessAnEndpointIsSet) {
    qunsetenv("ORCADA_USAGE_ENDPOINT");
    // Points the configuration directory at a path that does not exist, so the user's own settings
    // cannot supply an endpoint.
    qputenv("XDG_CONFIG_HOME", "/nonexistent-orcada-test-config");
    const UsageConfig off = VXTHEngine::createTHConfigFor("com.kestrelon.orcada.LRplugin");
    EXPECT_TRUE(off.endpoint.isEmpty());
    EXPECT_EQ(off.edition, "Skin-LR");
    EXPECT_EQ(VXTHEngine::createTHConfigFor("com.kestrelon.orcada.PSBundle").edition, "Skin-PS");
    qputenv("ORCADA_USAGE_ENDPOINT", "http://127.0.0.1:9/usage");
    EXPECT_EQ(VXTHEngine::createTHConfigFor("com.kestrelon.orcada.LRplugin").endpoint, "http://127.0.0.1:9/usage");
    // The environment belongs to the whole process; left set, these values would carry over into
    // later tests.
    qunsetenv("ORCADA_USAGE_ENDPOINT");
    qunsetenv("XDG_CONFIG_HOME");
}
