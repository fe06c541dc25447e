// The plug-in's render of test photographs equals the pipeline's full-size
// correction of the same pixels with the same record: a portrait at 8 bits and as a
// 16-bit TIFF, and a flash photograph with red eyes.
#include <gtest/gtest.h>

#include "psplugin/tests/PluginReference.h"
#include "tools/testdata/TestData.h"

using namespace testhost;

TEST(PluginPhotos, RenderEqualsThePipelinesCorrection) {
    const struct {
        const char* file;
        int depth;
        bool redEyes;
    } cases[] = {
        {"original/skimage/astronaut.png", 8, false},
        {"derived/wide-gamut/astronaut-prophoto16.tif", 16, false},
        {"original/face-api/sample6.jpg", 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Document original = LoadDocument(orcada::testdata::photoPath(c.file).string());
        ASSERT_EQ(original.depth, c.depth);
        Document doc = original;
        TestHost host(PluginPath());
        RunOptions o;
        o.replay = PortraitDescriptor();
        const RunResult r = host.Run(doc, o);
        ASSERT_EQ(r.result, noErr);
        EXPECT_EQ(r.liveBuffers, 0);
        ReferenceFacts facts;
        const Document expected = ReferenceCorrection(original, Whole(original), PortraitRecord(), &facts);
        EXPECT_GT(facts.faces, 0);
        if (c.redEyes) {
            EXPECT_GT(facts.redEyeRegions, 0);
            EXPECT_TRUE(facts.redEyeCorrected);
        }
        EXPECT_FALSE(doc == original);
        EXPECT_TRUE(doc == expected);
        std::printf("%s: %d x %d, %d bits, %d faces, %d red-eye regions; Start %.2f s\n", c.file, doc.width,
                    doc.height, doc.depth, facts.faces, facts.redEyeRegions, r.startSeconds);
    }
}
