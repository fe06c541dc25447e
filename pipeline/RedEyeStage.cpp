// The red-eye stage.
#include <cstdio>

#include "pipeline/RedEyeLibrary.h"
#include "pipeline/Stages.h"

// Returns false when detection had not succeeded or the correction fails. The descriptor borrows
// the image's pixels, so they are corrected in place.
bool DoRedEye(PrecalcParams* cache, ZentrovaImageTransfer* image) {
    if (!cache->redeyeDetected()) return false;
    RedEyeImageDesc d = MakeRedEyeDescriptor(*image);
    const int r = RedEyeCorrect(&d, cache->getReList());
    std::fprintf(stderr, "ReAutoCorrect result = %x\n", static_cast<unsigned>(r));
    return r == 0;
}
