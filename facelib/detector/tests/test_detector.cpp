// The detector's configuration and request checks, its models and its settings.
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/detector/FdDetector.h"
#include "facelib/retouch/FbImage.h"
#include "tools/testsupport/MallocHeap.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using orcada::testsupport::CountingHeap;

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope.
class EnvSetting {
 public:
  // A null value removes the variable for the scope. The old value is copied into a string because
  // the pointer from getenv may stop being valid once setenv changes the variable; name_ keeps
  // only the pointer, so the name must outlive the object.
  EnvSetting(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // had_ tells a variable that was set to an empty string from one that was not set, since old_ is
  // empty in both cases.
  ~EnvSetting() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// The angle list is static because the returned record carries only a pointer to it. The face size
// limits stay 0 from the initialisation.
FdDetectorConfig Config() {
  static const int16_t angles[] = {0, 90, FD_ANGLE_END};
  FdDetectorConfig c{};
  c.size = 80;
  c.angles = angles;
  return c;
}

TEST(FdDetector, ConfigurationAndRequestChecks) {
  CountingHeap h;
  FdDetectorConfig c = Config();
  // Starts as a non-null pointer that is never dereferenced, so the null check below proves that a
  // refused creation clears the output.
  FdDetector* d = reinterpret_cast<FdDetector*>(&h);
  EXPECT_EQ(FdDetectorCreate(h.heap(), &c, nullptr), FD_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FdDetectorCreate(nullptr, &c, &d), FD_ERR_BAD_ARGUMENT);
  EXPECT_EQ(d, nullptr);
  c.minFaceSize = 50;
  c.maxFaceSize = 20;
  EXPECT_EQ(FdDetectorCreate(h.heap(), &c, &d), FD_ERR_BAD_ARGUMENT);
  c.minFaceSize = c.maxFaceSize = 0;
  // failAt is set relative to the allocations already counted, so each round picks its own failure
  // point. In the second round the first block already exists, and the zero live blocks show that
  // it was given back.
  for (int fail = 0; fail < 2; ++fail) {  // the detector, then its networks
    h.failAt = h.allocations + fail;
    EXPECT_EQ(FdDetectorCreate(h.heap(), &c, &d), FD_ERR_NO_MEMORY) << fail;
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
  h.failAt = -1;
  ASSERT_EQ(FdDetectorCreate(h.heap(), &c, &d), FD_OK);
  // An even grey image holds no face, so FD_NO_FACE is the answer to a valid request here. The
  // refused requests below start as copies of this one, which ties each error to the field
  // changed.
  std::vector<uint8_t> grey(100 * 80, 100);
  FdDetectRequest r{};
  r.size = 96;
  r.width = 100;
  r.height = 80;
  r.stride = 100;
  r.format = FD_FORMAT_GRAY8;
  r.planes = grey.data();
  EXPECT_EQ(FdDetect(d, &r, nullptr, nullptr), FD_NO_FACE);
  EXPECT_EQ(FdNextFace(d, nullptr), nullptr);
  EXPECT_EQ(FdRefineEyes(d, &r, 1024), FD_OK);  // nothing to refine
  FdDetectRequest bad = r;
  bad.format = 0;
  EXPECT_EQ(FdDetect(d, &bad, nullptr, nullptr), FD_ERR_UNSUPPORTED);
  bad = r;
  bad.stride = 50;  // rows shorter than the width
  EXPECT_EQ(FdDetect(d, &bad, nullptr, nullptr), FD_ERR_BAD_ARGUMENT);
  // The request is checked even when there is no face to refine; otherwise this would return FD_OK
  // like the call above.
  EXPECT_EQ(FdRefineEyes(d, &bad, 1024), FD_ERR_BAD_ARGUMENT);
  bad = r;
  bad.size = 40;
  EXPECT_EQ(FdDetect(d, &bad, nullptr, nullptr), FD_ERR_BAD_ARGUMENT);
  // Chroma planes are checked too: NV12 with a chroma row shorter than the width.
  std::vector<uint8_t> chroma(100 * 40, 128);
  uint8_t* list[3] = {grey.data(), chroma.data(), nullptr};
  FdDetectRequest nv = r;
  nv.format = FD_FORMAT_NV12;
  nv.planes = list;
  // A 100 pixel row needs 50 chroma pairs, or 100 bytes; the stride of 98 tried below holds only
  // 49.
  nv.plane[1] = {100, 0, chroma.data()};
  EXPECT_EQ(FdDetect(d, &nv, nullptr, nullptr), FD_NO_FACE);
  nv.plane[1].stride = 98;
  EXPECT_EQ(FdDetect(d, &nv, nullptr, nullptr), FD_ERR_BAD_ARGUMENT);
  list[1] = nullptr;
  nv.plane[1] = {100, 0, nullptr};
  EXPECT_EQ(FdDetect(d, &nv, nullptr, nullptr), FD_ERR_BAD_ARGUMENT);
  FdDestroy(d);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

// The models come from the folder beside the library unless the setting names
// another; a missing or damaged model is refused at creation with a message, by the
// detector and by the engine's detection.
TEST(FdDetector, MissingAndDamagedModelsAreRefused) {
  {
    EnvSetting unset("ORCADA_MODEL_DIR", nullptr);
    const std::string folder = FdModelFolder();
    EXPECT_NE(folder.find("share/orcada/models"), std::string::npos) << folder;
    ASSERT_TRUE(fs::exists(folder + "/face_detection_back_256x256_barracuda.onnx"))
        << folder << " (run scripts/setup and build)";
  }
  // Read after the scope above has restored the variable and before the loop redirects it, so the
  // copies come from the folder the environment really names.
  const std::string good = FdModelFolder();
  const fs::path dir = fs::temp_directory_path() / ("fd_models_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* what;
    const char* message;
  } cases[] = {{"missing", "is missing"}, {"damaged", "has sha256"}, {"front missing", "front_128"}};
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string what = c.what;
    if (what != "missing") {
      fs::copy_file(good + "/face_detection_back_256x256_barracuda.onnx",
                    dir / "face_detection_back_256x256_barracuda.onnx");
    }
    if (what == "damaged") {
      fs::copy_file(good + "/face_detection_front_128x128_barracuda.onnx",
                    dir / "face_detection_front_128x128_barracuda.onnx");
      // Opening for both reading and writing keeps the file's contents, where writing alone would
      // empty it. The stream closes at the end of this block, so the changed byte is on disk
      // before a detector reads the model.
      std::fstream f(dir / "face_detection_back_256x256_barracuda.onnx",
                     std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(1000);
      f.put('\x5a');
    }
    // Lives to the end of the round, so the engine's detection below meets the same folder as the
    // detector.
    EnvSetting setting("ORCADA_MODEL_DIR", dir.c_str());
    EXPECT_EQ(FdModelFolder(), dir.string());
    CountingHeap h;
    FdDetectorConfig config = Config();
    FdDetector* d = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(FdDetectorCreate(h.heap(), &config, &d), FD_ERR_FAILED) << c.what;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(h.liveBlocks(), 0u);
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(dir.string()), std::string::npos) << err;

    _SFB_ENGINE* e = nullptr;
    // Creating the engine succeeds despite the bad models; the refusal only shows in DetectFaces.
    ASSERT_EQ(SfbEngineCreate2(h.heap(), &e), SFB_OK);
    GT_IMAGE img;
    ASSERT_EQ(FbAllocImage(h.heap(), &img, 64, 64, GT_FORMAT_GRAY8), SFB_OK);
    std::memset(img.plane[0].data, 50, 64 * 64);
    SFB_FACE* faces = nullptr;
    int32_t n = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SfbEngineTable(e)->DetectFaces(e, &img, &faces, &n), SFB_ERR_FAILED);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(faces, nullptr);
    EXPECT_EQ(n, 0);
    // The image lives on the counting heap too, so it must go before the live blocks are counted.
    FbFreeImage(h.heap(), &img);
    SfbEngineTable(e)->Destroy(e);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
  fs::remove_all(dir);
}

// OpenCV's own settings are as the caller left them after a detection.
TEST(FdDetector, LeavesOpenCvSettingsAsFound) {
  const int before = cv::getNumThreads();
  const bool opencl = cv::ocl::useOpenCL();
  cv::setNumThreads(3);
  CountingHeap h;
  FdDetectorConfig c = Config();
  FdDetector* d = nullptr;
  ASSERT_EQ(FdDetectorCreate(h.heap(), &c, &d), FD_OK);
  std::vector<uint8_t> grey(120 * 90, 90);
  FdDetectRequest r{};
  r.size = 96;
  r.width = 120;
  r.height = 90;
  r.stride = 120;
  r.format = FD_FORMAT_GRAY8;
  r.planes = grey.data();
  EXPECT_EQ(FdDetect(d, &r, nullptr, nullptr), FD_NO_FACE);
  // Checked before FdDestroy, so the settings must be back when FdDetect returns, not merely once
  // the detector is gone.
  EXPECT_EQ(cv::getNumThreads(), 3);
  EXPECT_EQ(cv::ocl::useOpenCL(), opencl);
  FdDestroy(d);
  cv::setNumThreads(before);
}

// Only a whole positive number counts: "3x" gives 1 rather than 3, and 1000 is cut to 64. The
// value changes between calls in one process, so the function must not keep its first answer.
TEST(FdDetector, ThreadSetting) {
  const struct { const char* value; int threads; } cases[] = {
      {nullptr, 1}, {"", 1}, {"4", 4}, {"0", 1}, {"-2", 1}, {"3x", 1}, {"1000", 64}};
  for (const auto& c : cases) {
    EnvSetting s("ORCADA_DETECTOR_THREADS", c.value);
    EXPECT_EQ(FdDetectorThreads(), c.threads) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
