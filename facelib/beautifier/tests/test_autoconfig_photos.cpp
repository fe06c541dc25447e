// Automatic settings on the test photographs, as the front ends call them (detection,
// AnalyzeFaces, GetFaceConfig): every detected face gets a record made of the class
// values, and the face-shape trees slim the wide lower faces. The records are printed
// beside each face's classes (tools/fadev --config prints the same with the features).
#include "facelib/beautifier/FbAutoConfig.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/tests/PhotoSupport.h"
#include "tools/testdata/TestData.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

namespace td = orcada::testdata;

TEST(AutoConfigPhotos, EveryFaceGetsASettingsRecord) {
  const td::LabelSet set = td::loadLabels();
  if (set.photos.empty() || !std::filesystem::exists(td::photoCache() / set.photos[0].file))
    GTEST_SKIP() << "no test photographs in " << td::photoCache() << " (run scripts/setup)";
  orcada::testsupport::CountingHeap h;
  int faces = 0, slimmedByShape = 0, votedWide = 0;
  for (const td::PhotoLabels& ph : set.photos) {
    const cv::Mat bgr = td::loadPhoto(ph.file);
    ASSERT_FALSE(bgr.empty()) << ph.file;
    Yuv420Photo photo;
    ToYuv420(bgr, &photo);
    _SFB_ENGINE* e = nullptr;
    ASSERT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_OK);
    const SfbEngineOps* t = SfbEngineTable(e);
    SFB_FACE* list = nullptr;
    int32_t n = 0;
    int32_t rc = t->DetectFaces(e, &photo.image, &list, &n);
    if (rc == SFB_OK && n > 0) rc = t->AnalyzeFaces(e, &photo.image, list, n);
    if (n > 0) {
      std::vector<_SFB_ENGINE_CFG> cfg((size_t)n);
      ASSERT_EQ(t->GetFaceConfig(e, &photo.image, list, n, cfg.data()), SFB_OK) << ph.file;
      for (int32_t k = 0; k < n; ++k) {
        ++faces;
        FbFace f;
        SfbFaceToFbFace(&list[k], &f, &photo.image);
        const _SFB_ENGINE_CFG& c = cfg[(size_t)k];
        std::printf("%s face %d age %u gender %u: smoothing %u type %u, eye enhance %u, teeth %u, "
                    "toning %u, eye enlarge %u, slim %u, dark circles %u, blemish %u\n",
                    ph.file.c_str(), list[k].id, f.ageClass, f.genderClass, c.smoothStrength,
                    c.smoothType, c.eyeEnhanceStrength, c.teethStrength, c.toningStrength,
                    c.eyeEnlargeStrength, c.slimStrength, c.darkCircleStrength, c.blemishStrength);
        // Every value is one the class rows and stages can give (0 where the analysis
        // found nothing for the effect).
        const std::set<uint32_t> enhance = {0, 100, 150}, blemish = {0, 96, 190},
                                 slim = {0, 25, 35, 68}, toning = {0, 36}, teeth = {0, 50};
        EXPECT_TRUE(enhance.count(c.eyeEnhanceStrength)) << ph.file;
        EXPECT_TRUE(blemish.count(c.blemishStrength)) << ph.file;
        EXPECT_TRUE(slim.count(c.slimStrength)) << ph.file;
        EXPECT_TRUE(toning.count(c.toningStrength)) << ph.file;
        EXPECT_TRUE(teeth.count(c.teethStrength)) << ph.file;
        EXPECT_TRUE(c.darkCircleStrength == 0 || c.darkCircleStrength == 120) << ph.file;
        EXPECT_EQ(c.deflashStrength, 0u);
        EXPECT_EQ(c.smoothMode, 1u);
        EXPECT_EQ(c.toningMode, 2u);
        EXPECT_LE(c.smoothStrength, 150u);
        EXPECT_EQ(c.smoothType, f.genderClass == 16 && f.ageClass != 2 ? 3u : 1u);
        if (f.genderClass == 8) {
          EXPECT_LE(c.smoothStrength, 75u);
        }
        // The designed rule: a wide lower face of age class 4 is slimmed.
        int32_t features[24];
        if (f.ageClass == 4 && f.slotCount != 0 &&
            FbFaceShapeFeatures(h.heap(), &f, features) == SFB_OK &&
            FbTreeVoteSum(FbAutoConfigTrees.data(), kFbAutoConfigTreeCount, features) >=
                kFbAutoConfigSlimVotes) {
          ++votedWide;
          EXPECT_TRUE(c.slimStrength == 68 || c.slimStrength == 0) << ph.file;
          slimmedByShape += c.slimStrength == 68;
        } else {
          EXPECT_NE(c.slimStrength, 68u) << ph.file;
        }
      }
    }
    if (list) t->FreeFaceList(e, list, n);
    t->Destroy(e);
  }
  std::printf("%d faces, %d with a wide lower face, %d of them slimmed (68)\n", faces, votedWide,
              slimmedByShape);
  EXPECT_GT(faces, 40);
  EXPECT_GE(slimmedByShape, 3);
  EXPECT_LT(votedWide, faces / 3);  // a rule for wide faces, not for every face
  EXPECT_EQ(h.liveBlocks(), 0u);
}
