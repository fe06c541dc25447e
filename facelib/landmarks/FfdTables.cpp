// The built-in model levels of the landmark detector. The tables are trained by
// tools/ffdtrain (see data/landmarks.md); this file only lays them out.
#include "facelib/landmarks/FfdDetector.h"

#include <cstring>

namespace {
#include "data/landmarks/FfdModel.inc"

FfdPdm Pdm(int32_t points, int32_t modes, const int32_t* mean, const int32_t* vectors) {
  return FfdPdm{points, modes, mean, vectors};
}
}  // namespace

int32_t FfdFillLevel(int32_t level, FfdModelLevel* l) {
  std::memset(l, 0, sizeof *l);
  l->level = level;
  switch (level) {
    case 1:
      l->frame = 96;
      l->eyeDistance = 4728;
      l->eyeMouth = 5197;
      l->placement = kL1Placement;
      l->reducedLimits = kL1ReducedLimits;
      l->reduced = Pdm(37, 12, kL1ReducedMean, kL1ReducedModes);
      l->appearanceMean = kL1AppearanceMean;
      l->appearanceModes = kL1AppearanceModes;
      // the fit with a mouth given (as the engine gives one) moves the shape
      // parameters by them
      l->appearanceWeights = kL1AppearanceWeights;
      l->paramLimits = kL1ParamLimits;
      l->mouthGroup = Pdm(10, 4, kL1MouthGroupMean, kL1MouthGroupModes);
      l->contourGroup = Pdm(9, 6, kL1ContourGroupMean, kL1ContourGroupModes);
      l->orientation = kL1Orientation;
      l->regress = kL1Regress;
      l->use = kL1Use;
      l->templates = kL1Templates;
      l->ranges = kL1Ranges;
      l->regression = kL1Regression;
      l->reference = kL1Reference;
      l->referenceCentroid[0] = 3078547;
      l->referenceCentroid[1] = 2846291;
      l->reducedCentroid[0] = 48189;
      l->reducedCentroid[1] = 44776;
      l->stages[0] = {20, 1440, kL1Stage0Outputs, kL1Stage0Features, kL1Stage0Weights};
      l->stages[1] = {13, 936, kL1Stage1Outputs, kL1Stage1Features, kL1Stage1Weights};
      l->stages[2] = {17, 1224, kL1Stage2Outputs, kL1Stage2Features, kL1Stage2Weights};
      l->stages[3] = {8, 576, kL1Stage3Outputs, kL1Stage3Features, kL1Stage3Weights};
      return 0;
    case 2:
      l->frame = 128;
      l->shapeLimits = kL2ShapeLimits;
      l->shape = Pdm(62, 24, kL2ShapeMean, kL2ShapeModes);
      l->eyes = Pdm(12, 10, kL2EyesMean, kL2EyesModes);
      l->lips = Pdm(12, 6, kL2LipsMean, kL2LipsModes);
      l->orientation = kL2Orientation;
      l->regress = kL2Regress;
      l->use = kL2Use;
      l->templates = kL2Templates;
      l->ranges = kL2Ranges;
      l->regression = kL2Regression;
      l->reference = kL2Reference;
      l->eyeKeys = kL2EyeKeys;
      l->mouthKeys = kL2MouthKeys;
      l->referenceCentroid[0] = 4185634;
      l->referenceCentroid[1] = 3881975;
      return 0;
    case 3:
      l->frame = 192;
      l->shapeLimits = kL3ShapeLimits;
      l->shape = Pdm(62, 36, kL3ShapeMean, kL3ShapeModes);
      l->eyes = Pdm(12, 16, kL3EyesMean, kL3EyesModes);
      l->lips = Pdm(12, 12, kL3LipsMean, kL3LipsModes);
      l->nose = Pdm(8, 6, kL3NoseMean, kL3NoseModes);
      l->orientation = kL3Orientation;
      l->regress = kL3Regress;
      l->use = kL3Use;
      l->templates = kL3Templates;
      l->ranges = kL3Ranges;
      l->regression = kL3Regression;
      l->reference = kL3Reference;
      // rectangle classifiers trained but not installed: they move held-out points
      // away from their labels at this frame size
      (void)kL3EyeKeys;
      (void)kL3MouthKeys;
      l->referenceCentroid[0] = 6307919;
      l->referenceCentroid[1] = 5698206;
      return 0;
    case 4:
      l->frame = 320;
      l->eyes = Pdm(12, 16, kL4EyesMean, kL4EyesModes);
      l->lips = Pdm(12, 16, kL4LipsMean, kL4LipsModes);
      l->orientation = kL4Orientation;
      l->regress = kL4Regress;
      l->regression = kL4Regression;
      l->reference = kL4Reference;
      // rectangle classifiers trained but not installed: they move held-out points
      // away from their labels at this frame size
      (void)kL4EyeKeys;
      (void)kL4MouthKeys;
      l->referenceCentroid[0] = 10553101;
      l->referenceCentroid[1] = 9331327;
      return 0;
    default:
      return SFB_ERR_UNSUPPORTED;
  }
}
