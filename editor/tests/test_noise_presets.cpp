// Tests of the noise presets and the noise status (editor/NoisePresets.h) over a
// real analysis cache of a small synthetic chart.
#include "editor/NoisePresets.h"

#include <gtest/gtest.h>

#include <QHash>

#include <cstdlib>
#include <vector>

#include "editor/ZentrovaParams.h"
#include "engine/EngineBuffers.h"
#include "engine/ParametersFields.h"
#include "engine/noise/Noise.h"
#include "pipeline/PrecalcParams.h"
#include "psplugin/host/FilterHost.h"
#include "tools/noisesupport/NoiseChart.h"

namespace {

// Not segmented, so noise can be shown as detected.
const QString kForgeline = QStringLiteral("com.kestrelon.forgeline");
const QString kSkin = QString::fromLatin1(kOrcadaLRBundleID);

QString Detected() { return QString::fromLatin1(NoisePresetsController::kDetectedKey); }
QString NotDetected() { return QString::fromLatin1(NoisePresetsController::kNotDetectedKey); }

// The noise analysis of a noisy chart, as the stand-alone editor makes it.
struct AnalysedChart {
    AnalysedChart(double shot, double read) {
        SensorNoiseModel model;
        model.shot = shot;
        model.read = read;
        chart = MakeNoiseChart(model, 4, 3, 7);
        ZentrovaImageTransfer t{};
        t.depth = 0;
        t.width = chart.width;
        t.height = chart.height;
        t.rowBytes = 3 * chart.width;
        t.columnBytes = 3;
        t.data[0] = chart.rgb.data();
        t.data[1] = chart.rgb.data() + 1;
        t.data[2] = chart.rgb.data() + 2;
        ok = cache.precalculateParams(&t, &t, -1, nullptr, true, nullptr, false, true, false, false);
    }
    NoiseChart chart;
    PrecalcParams cache;
    bool ok = false;
};

}  // namespace

TEST(NoisePresets, NamesByStringTableKey) {
    const NoisePresets keys(kSkin);
    ASSERT_EQ(keys.presetsArray().size(), 5);
    EXPECT_EQ(keys.presetsArray()[0], QStringLiteral("IDS_DEFAULT"));
    EXPECT_EQ(keys.presetsArray()[4], QStringLiteral("IDS_ZV_NOISECOMBO_STRONGEST"));
    EXPECT_TRUE(keys.product().isORCADA);

    const QHash<QString, QString> table{{QStringLiteral("IDS_PORTRAIT"), QStringLiteral("Portrait")},
                                        {QStringLiteral("IDS_ZV_NOISECOMBO_NIGHTSCENE"), QStringLiteral("Night")}};
    const NoisePresets named(kSkin, [&](const QString& k) { return table.value(k, k); });
    EXPECT_EQ(named.presetsArray()[1], QStringLiteral("Portrait"));
    EXPECT_EQ(named.presetsArray()[2], QStringLiteral("Night"));
    EXPECT_EQ(named.presetsArray()[3], QStringLiteral("IDS_ZV_NOISECOMBO_CAMERAPHONE"));  // missing: the key
}

TEST(NoisePresets, IndexIsClampedToTheFivePresets) {
    const struct {
        int in, out;
    } cases[] = {{-7, 0}, {-1, 0}, {0, 0}, {3, 3}, {4, 4}, {5, 4}, {1000, 4}};
    for (const auto& c : cases) EXPECT_EQ(NoisePresets::clampIndex(c.in), c.out) << c.in;
    // One name per noise preset number the record holds.
    const ZVField* f = FindZVField("iPresetNumber");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->lo, 0);
    EXPECT_EQ(f->hi + 1, NoisePresets::kCount);
    NoisePresetsController n(kForgeline);
    n.setSelectionIndex(9);
    EXPECT_EQ(n.selectionIndex(), 4);
    n.setSelectionIndex(-2);
    EXPECT_EQ(n.selectionIndex(), 0);
}

// The controller answers what the cache measured at the sensitivity each
// position gives an image of unknown ISO: 0 for positions 0..2, 5 for 3 and 4.
// Charts of three noise levels: clean, noise seen only by the most sensitive
// detection, noise seen by both.
TEST(NoisePresetsController, StatusFollowsTheMeasuredCache) {
    const struct {
        double shot, read;
        bool atSensitivity0, atSensitivity5;
    } charts[] = {{0.0, 0.0, false, false}, {0.0, 0.002, false, true}, {0.0005, 0.002, true, true}};
    for (const auto& c : charts) {
        SCOPED_TRACE(testing::Message() << "shot " << c.shot << " read " << c.read);
        AnalysedChart a(c.shot, c.read);
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.cache.noiseDetected(0), c.atSensitivity0);
        ASSERT_EQ(a.cache.noiseDetected(5), c.atSensitivity5);
        NoisePresetsController n(kForgeline);
        n.setPrecalcParams(&a.cache);
        EXPECT_EQ(n.noiseStatus(), c.atSensitivity0 ? Detected() : NotDetected());  // position 0
        for (int position = 0; position < 5; ++position) {
            SCOPED_TRACE(position);
            n.setSelectionIndex(position);
            n.noisePresetChanged(NoisePresetsController::Sender::Control);
            const bool expected = position >= 3 ? c.atSensitivity5 : c.atSensitivity0;
            EXPECT_EQ(n.noiseAvailable(), expected);
            EXPECT_EQ(n.noiseStatus(), expected ? Detected() : NotDetected());
        }
        // Without a cache: not detected.
        n.setPrecalcParams(nullptr);
        EXPECT_FALSE(n.noiseAvailable());
        EXPECT_EQ(n.noiseStatus(), NotDetected());
    }
}

// The skin edition is segmented: the status says not detected whatever the
// image and the noise preset.
TEST(NoisePresetsController, SegmentedEditionNeverShowsNoise) {
    AnalysedChart a(0.0005, 0.002);
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(a.cache.noiseDetected(0) && a.cache.noiseDetected(5));
    const QHash<QString, QString> table{{Detected(), QStringLiteral("Noise detected")},
                                        {NotDetected(), QStringLiteral("No noise detected")}};
    NoisePresetsController n(kSkin, [&](const QString& k) { return table.value(k, k); });
    n.setPrecalcParams(&a.cache);
    for (int position = 0; position < 5; ++position) {
        n.setSelectionIndex(position);
        n.noisePresetChanged(NoisePresetsController::Sender::Control);
        EXPECT_EQ(n.noiseStatus(), QStringLiteral("No noise detected")) << position;
    }
}

// A choice from the presets menu re-evaluates the status and keeps the noise
// values; the presets pop-up button resets them; every change announces
// noiseAvailable.
TEST(NoisePresetsController, SendersAndTheCurrentPreset) {
    ParametersZV r;
    r.iNoiseStrength = 12;
    r.iNoiseDetail = -3;
    ZentrovaParams current(r);
    NoisePresetsController n(kForgeline);
    n.setCurrentPresetSource([&] { return &current; });
    int announced = 0;
    QObject::connect(&n, &NoisePresetsController::noiseAvailableChanged, [&] { ++announced; });

    n.noisePresetChanged(NoisePresetsController::Sender::PresetLibrary);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(current.noiseStrength(), 12);
    EXPECT_EQ(current.noiseDetail(), -3);
    EXPECT_FALSE(current.isModified());

    n.noisePresetChanged(NoisePresetsController::Sender::PresetsPopUp);
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(current.noiseStrength(), 0);
    EXPECT_EQ(current.noiseDetail(), 0);
    EXPECT_TRUE(current.isModified());

    // No current preset: the status is still set.
    NoisePresetsController lone(kForgeline);
    lone.noisePresetChanged(NoisePresetsController::Sender::PresetsPopUp);
    EXPECT_EQ(lone.noiseStatus(), NotDetected());
}

// Inside a filter host the noise presets hand the host's record to the engine: the
// engine's work buffers then come from the host's buffer procedures, and without a
// record from the heap again.
namespace {
int gHostAllocations = 0;
OSErr CountingAllocate(int32_t size, BufferID* id) {
    ++gHostAllocations;
    *id = reinterpret_cast<BufferID>(std::malloc(static_cast<size_t>(size)));
    return *id == nullptr ? memFullErr : noErr;
}
char* CountingLock(BufferID id, uint8_t) { return reinterpret_cast<char*>(id); }
void CountingUnlock(BufferID) {}
void CountingRelease(BufferID id) { std::free(id); }
}  // namespace

TEST(NoisePresetsController, TheHostsRecordGoesToTheEngineAndBack) {
    BufferProcs procs{kCurrentBufferProcsVersion, kCurrentBufferProcsCount, CountingAllocate, CountingLock,
                      CountingUnlock, CountingRelease, nullptr};
    FilterRecord record{};
    record.bufferProcs = &procs;
    NoisePresetsController noise(kSkin);
    EXPECT_EQ(noise.filterRecord(), nullptr);

    gHostAllocations = 0;
    noise.setFilterRecord(&record);
    EXPECT_EQ(noise.filterRecord(), &record);
    EXPECT_EQ(GetFilterRecord(), &record);
    unsigned char* hosted = AllocBuffer(4096);
    ASSERT_NE(hosted, nullptr);
    EXPECT_EQ(gHostAllocations, 1);

    noise.setFilterRecord(nullptr);
    EXPECT_EQ(GetFilterRecord(), nullptr);
    unsigned char* heap = AllocBuffer(4096);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(gHostAllocations, 1);
    // Each block goes back where it came from, whatever the record is by now.
    DeallocBuffer(hosted);
    DeallocBuffer(heap);
}
