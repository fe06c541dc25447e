// The window controller's half without the window: the file list with each file's
// settings, the accepted types, and writing every file of the list.
#include "editor/ZentrovaPlugin.h"

#include <gtest/gtest.h>

#include "editor/Presets.h"
#include "editor/VXTHEngine.h"
#include "editor/ZentrovaController.h"
#include "editor/app/tests/AppTestSupport.h"

// Path filtering is tested through static calls; the other tests take the plugin of a real
// ZentrovaController and follow one path: a preset is loaded, setFileList gives each file its
// settings, and doFilter or processSingleImage passes them to the corrector. RecordingCorrector
// takes the writer's place, so what was handed over is read back from writer.calls. The preset has
// to be loaded before setFileList, because the files' settings come from the current one. The
// recorder accumulates, so a test that runs several times clears the calls in between.
TEST(ZentrovaPluginPaths, FilteringKeepsAcceptedExtensionsInAnyCase) {
    int rejected = 0;
    EXPECT_EQ(ZentrovaPlugin::getFilteredPaths({"a.JPG", "b.psd", "c.tiff"}, {}, false, &rejected),
              (QStringList{"a.JPG", "c.tiff"}));
    EXPECT_EQ(rejected, 1);
    rejected = 0;
    // With a folder and names, the result is the joined path. Two names are left out, "z" and
    // ".jpg", yet the count rises by just one.
    EXPECT_EQ(ZentrovaPlugin::getFilteredPaths({"/pics"}, {"x.png", "y.bmp", "z", ".jpg", "w.Jpeg"}, true, &rejected),
              (QStringList{"/pics/x.png", "/pics/y.bmp", "/pics/w.Jpeg"}));
    EXPECT_EQ(rejected, 1);
    rejected = 7;  // never set back
    EXPECT_EQ(ZentrovaPlugin::getFilteredPaths({"a.tif"}, {}, false, &rejected), QStringList{"a.tif"});
    EXPECT_EQ(rejected, 7);
    EXPECT_EQ(ZentrovaPlugin::getAllowedFileTypes(), (QStringList{"jpg", "jpeg", "tif", "tiff", "png", "bmp"}));
    // The ".jpg" here belongs to the folder, so the file itself has no extension and is dropped.
    // The counter may be null.
    EXPECT_EQ(ZentrovaPlugin::getFilteredPaths({"/dir.jpg/photo"}, {}, false, nullptr), QStringList{});
}

class ZentrovaPluginList : public AppHome {};

TEST_F(ZentrovaPluginList, EachFileGetsItsOwnCopyOfTheCurrentPreset) {
    auto client = std::make_shared<RecordingUsageClient>();
    VXTHEngine usage(client);
    usage.start({});
    ZentrovaController controller;
    controller.presets()->load(QStringLiteral("Soft Skin"));
    ZentrovaPlugin* plugin = controller.pluginController();
    plugin->setUsageEngine(&usage);

    // An empty list is refused: the index stays at -1 and no usage event is sent.
    EXPECT_FALSE(plugin->setFileList({}));
    EXPECT_EQ(plugin->imageIndex(), -1);
    EXPECT_TRUE(client->events.empty());

    EXPECT_TRUE(plugin->setFileList({"/a.jpg", "/b.jpg"}));
    ASSERT_EQ(client->events.size(), 1u);
    EXPECT_EQ(client->events[0].first, "image_opened");
    // One event covers the whole list and carries the number of files, here 2.
    EXPECT_EQ(client->events[0].second, QVariant(2));
    const ZentrovaParams* first = plugin->fileParams(0);
    const ZentrovaParams* second = plugin->fileParams(1);
    ASSERT_TRUE(first && second);
    // Different objects with equal contents, so editing one file's settings leaves the other's
    // alone.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->name(), "Soft Skin");
    EXPECT_TRUE(first->params()->fSilkora);
    EXPECT_EQ(plugin->fileParams(2), nullptr);
    EXPECT_EQ(plugin->fileParams(-1), nullptr);
}

TEST_F(ZentrovaPluginList, WritingTheListGoesOnPastAFailureAndAppliesTheMasterStrength) {
    RecordingCorrector writer;
    ZentrovaController controller;
    controller.presets()->load(QStringLiteral("Soft Skin"));
    ZentrovaPlugin* plugin = controller.pluginController();
    plugin->setFileCorrector(&writer);
    plugin->setJpegQ(0.55f);
    const QString a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg");
    writer.failing.insert(b);
    ASSERT_TRUE(plugin->setFileList({a, b, c}));
    // The current preset's slider at 150: the written record carries the raised strength.
    controller.pluginParams()->setUber(150);
    const auto failures = plugin->doFilter();
    ASSERT_EQ(failures.size(), 1u);
    // The number counts from 1: b sits at index 1 and is reported as 2.
    EXPECT_EQ(failures[0].number, 2);
    EXPECT_EQ(failures[0].path, b);
    ASSERT_EQ(writer.calls.size(), 3u);
    for (const auto& call : writer.calls) EXPECT_FLOAT_EQ(call.jpegQuality, 0.55f);
    EXPECT_EQ(contents(c), QByteArray("imagecorrected"));

    // Direct processing with no settings given uses the current preset, strength applied.
    writer.calls.clear();
    QString error;
    ASSERT_TRUE(plugin->processSingleImage(a, nullptr, 0, &error)) << error.toStdString();
    ParametersZV expected;
    // The strength is passed as its distance from the neutral 100, so the slider at 150 gives 50.
    expected.CopyWithUberStrength(controller.pluginParams()->params(), controller.pluginParams()->params()->iUber - 100);
    EXPECT_GT(expected.iSilkora, 40);  // raised above the preset's 40
    EXPECT_EQ(writer.calls[0].params.iSilkora, expected.iSilkora);
    EXPECT_FALSE(plugin->processSingleImage(QString(), nullptr, 0, &error));
    EXPECT_EQ(error, "no output path");
}

// Each file's turns go to the writer with it; the progress display is told how far
// the whole list is only when it is asked for, and the step callback sees each file
// before it is written.
TEST_F(ZentrovaPluginList, WritingHandsEachFilesTurnsAndTheProgressToTheWriter) {
    RecordingCorrector writer;
    ZentrovaController controller;
    controller.presets()->load(QStringLiteral("Soft Skin"));
    ZentrovaPlugin* plugin = controller.pluginController();
    plugin->setFileCorrector(&writer);
    const QString a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg");
    ASSERT_TRUE(plugin->setFileList({a, b, c}));
    // File 0 keeps its default, so the turns expected below are 0, 1 and 3.
    plugin->fileCropSettings(1)->canvas_orientation = 1;
    plugin->fileCropSettings(2)->canvas_orientation = 3;
    // The display is installed for both cases, so the flag given to doFilter alone decides whether
    // progress is reported.
    plugin->setProgressDisplay([](double) {});
    struct Case {
        bool display;
        bool withProgress;
        int total;
    } const cases[] = {{false, false, 0}, {true, true, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.display);
        writer.calls.clear();
        std::vector<std::pair<int, int>> steps;
        EXPECT_TRUE(plugin->doFilter(k.display, [&](int i, int n) {
            steps.emplace_back(i, n);
            // At step i exactly i files have been written, which proves that the callback comes
            // before the write of file i.
            EXPECT_EQ(writer.calls.size(), static_cast<size_t>(i));
        }).empty());
        EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}}));
        ASSERT_EQ(writer.calls.size(), 3u);
        const int turns[] = {0, 1, 3};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(writer.calls[i].quarterTurns, turns[i]) << i;
            EXPECT_EQ(writer.calls[i].withProgress, k.withProgress) << i;
            EXPECT_EQ(writer.calls[i].fileNum, i);
            EXPECT_EQ(writer.calls[i].fromTotal, k.total);
        }
    }
    // The runs without a window turn nothing.
    writer.calls.clear();
    QString error;
    ASSERT_TRUE(plugin->processSingleImage(a, nullptr, 0, &error));
    // -1 differs from the 0 that a list run passes for a file nobody turned.
    EXPECT_EQ(writer.calls[0].quarterTurns, -1);
    EXPECT_FALSE(writer.calls[0].withProgress);
}
