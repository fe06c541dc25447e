// The whole chain on test photographs with faces: face effects change pixels only
// where they act, skin smoothing of all skin runs once per image, and red eye found
// at analysis is corrected on a preview and on the full image.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "facelib/facora.h"
#include "pipeline/Chain.h"
#include "pipeline/SfbAdapter.h"
#include "pipeline/Stages.h"
#include "pipeline/tests/PipelineTestImages.h"
#include "tools/testdata/TestData.h"

namespace {

// Runs analysis and correction on real photographs and checks which pixels change. Photo loads a
// picture as tightly packed RGB, and Analysed pairs the full image with a reduced copy and fills a
// PrecalcParams cache from both. The tests then correct the full image in place using that cache,
// and ChangedPixels compares it with a copy taken beforehand. FacesOnly supplies a record with the
// other stages off, to which each test adds the one effect it needs.
TestImage Photo(const std::string& file, int maxSide = 0) {
    cv::Mat bgr = orcada::testdata::loadPhoto(file);
    if (maxSide > 0 && std::max(bgr.cols, bgr.rows) > maxSide) {
        const double s = static_cast<double>(maxSide) / std::max(bgr.cols, bgr.rows);
        // Only reduces, never enlarges: a 3000 x 2000 photo with maxSide 1200 gets s = 0.4 and
        // becomes 1200 x 800.
        cv::resize(bgr, bgr, cv::Size(), s, s, cv::INTER_AREA);
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    TestImage im(rgb.cols, rgb.rows);
    // Row by row, because a cv::Mat may pad its rows while the test image stores them back to
    // back.
    for (int y = 0; y < rgb.rows; ++y) std::memcpy(im.bytes.data() + y * im.RowBytes(), rgb.ptr(y), im.RowBytes());
    return im;
}

// A record with only face work: the tone, noise and red-eye stages off.
ParametersZV FacesOnly() {
    ParametersZV p;
    p.bExposure = p.bContrast = p.bSharpen = p.bSkinToneCorr = p.bTCC = p.bTint = 0;
    p.bNoiseRemoval = 0;
    p.eRedEye = 0;
    return p;
}

// The cache is filled once in the constructor and belongs to these pictures; the transfer records
// are temporary and are made again for each later call.
struct Analysed {
    TestImage full, copy;
    PrecalcParams cache;
    Analysed(const std::string& file, const ParametersZV& p) : full(Photo(file)), copy(Photo(file, kAnalysisMaxSide)) {
        ZentrovaImageTransfer f = full.Transfer(), a = copy.Transfer();
        EXPECT_TRUE(AnalyseForChain(&cache, f, a, p, ShotFacts{}, nullptr));
    }
    std::vector<SFB_FACE> Faces() {
        SFB_FACE* faces = nullptr;
        int32_t n = 0;
        if (!SFB_GetFaceList(&cache, &faces, &n) || faces == nullptr) return {};
        // The records are copied out of the library's list, but pointers inside them, such as
        // keyPoints, still lead to the original data. Keep the cache alive while using those.
        return {faces, faces + n};
    }
};

// Both images must have the same size. A pixel counts once however many of its samples differ, and
// a fourth sample is not looked at.
int ChangedPixels(const TestImage& a, const TestImage& b, std::vector<bool>* mask = nullptr) {
    int n = 0;
    if (mask) mask->assign(static_cast<size_t>(a.width) * a.height, false);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            bool d = false;
            for (int c = 0; c < 3; ++c) d |= a.Get(x, y, c) != b.Get(x, y, c);
            if (d && mask) (*mask)[static_cast<size_t>(y) * a.width + x] = true;
            n += d;
        }
    return n;
}

TEST(PipelinePhotos, EyeEnhancementChangesPixelsOnlyInsideTheFaces) {
    ParametersZV p = FacesOnly();
    p.fEyeenh = true, p.iEyeenh = 100;
    Analysed a("original/face-api/sample1.jpg", p);
    const std::vector<SFB_FACE> faces = a.Faces();
    ASSERT_GE(faces.size(), 2u);
    const TestImage before = a.full;
    ZentrovaImageTransfer t = a.full.Transfer();
    // The chain overwrites a.full, so the face list and the before copy are taken ahead of it.
    const ChainReport r = RunCorrectionChain(EffectiveRecord(p), &t, &a.cache);
    EXPECT_FALSE(r.noise.ran);
    EXPECT_FALSE(r.tone.ran);
    ASSERT_TRUE(r.faces.ran && r.faces.done);
    std::vector<bool> changed;
    const int n = ChangedPixels(before, a.full, &changed);
    EXPECT_GT(n, 200);
    int outside = 0;
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            if (!changed[static_cast<size_t>(y) * before.width + x]) continue;
            bool inside = false;
            // Each box is widened by a quarter of its size on every side: x = 100 and w = 80
            // accept columns 80..199. The boxes are compared with full-image pixels directly,
            // without scaling.
            for (const SFB_FACE& f : faces)
                inside |= x >= f.x - f.w / 4 && x < f.x + f.w * 5 / 4 && y >= f.y - f.h / 4 && y < f.y + f.h * 5 / 4;
            outside += !inside;
        }
    EXPECT_EQ(outside, 0) << "of " << n << " changed pixels";
}

struct ProcessLog {
    std::vector<int> faces;
};
// Keeps the face count of each Process call and drops the other operations, so the log shows the
// order and grouping of the runs.
void LogProcess(const char* op, int faces, void* user) {
    if (std::string(op) == "Process") static_cast<ProcessLog*>(user)->faces.push_back(faces);
}

TEST(PipelinePhotos, SmoothingOfAllSkinRunsOncePerImage) {
    for (int mode : {0, 1}) {  // library modes 1 (face skin) and 2 (all skin)
        ParametersZV p = FacesOnly();
        p.fSilkora = true, p.iSilkora = 80, p.iSilkoraMode = mode;
        Analysed a("original/face-api/sample4.jpg", p);
        const int n = static_cast<int>(a.Faces().size());
        ASSERT_GE(n, 2);
        ProcessLog log;
        // Set after the analysis has finished, so only calls made by DoSFB can be logged.
        SFB_SetCallProbe(LogProcess, &log);
        const TestImage before = a.full;
        ZentrovaImageTransfer t = a.full.Transfer();
        ASSERT_TRUE(DoSFB(EffectiveRecord(p), &t, false, true, true, &a.cache));
        SFB_SetCallProbe(nullptr, nullptr);
        std::vector<int> want(static_cast<size_t>(n), 1);
        // With three faces, face skin expects 1, 1, 1 and all skin expects 1, 1, 1, 3. Smoothing
        // all skin once per face would treat the same skin repeatedly.
        if (mode == 1) want.push_back(n);  // the per-face runs, then all skin with every face
        EXPECT_EQ(log.faces, want) << "mode " << mode;
        // Only what the library changed is written back: most of the picture keeps
        // its exact pixels.
        const int changed = ChangedPixels(before, a.full);
        EXPECT_GT(changed, 1000) << "mode " << mode;
        EXPECT_LT(changed, before.width * before.height / 2) << "mode " << mode;
    }
}

TEST(PipelinePhotos, RedEyeFoundAtAnalysisIsCorrectedOnPreviewAndFullImage) {
    ParametersZV p = FacesOnly();
    p.eRedEye = 1;
    TestImage full = Photo("original/face-api/sample6.jpg"), copy = Photo("original/face-api/sample6.jpg", 1200);
    PrecalcParams cache;
    ZentrovaImageTransfer f = full.Transfer(), a = copy.Transfer();
    ShotFacts facts;
    facts.flashFired = true;
    ASSERT_TRUE(AnalyseForChain(&cache, f, a, p, facts, nullptr));
    ASSERT_TRUE(cache.redeyeDetected());
    // redeyeDetected reflects the result of the detection call, not the number of regions. The
    // list is circular, so a head that points to itself means nothing was found.
    ASSERT_NE(cache.getReList()->next, cache.getReList()) << "no region in the flash photograph";
    // One analysis serves both sizes: the same region list has to fit the 1200-pixel copy and the
    // full picture.
    for (TestImage* im : {&copy, &full}) {
        const TestImage before = *im;
        ZentrovaImageTransfer t = im->Transfer();
        EXPECT_TRUE(DoRedEye(&cache, &t));
        EXPECT_GT(ChangedPixels(before, *im), 10) << im->width;
    }
    // Without the flash no detection runs.
    PrecalcParams noFlash;
    ASSERT_TRUE(AnalyseForChain(&noFlash, f, a, p, ShotFacts{}, nullptr));
    EXPECT_FALSE(noFlash.redeyeDetected());
}

}  // namespace
