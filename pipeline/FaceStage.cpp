// The face stage and the colour look-up hook.
#include <algorithm>

#include "pipeline/SfbAdapter.h"
#include "pipeline/Stages.h"

bool DoSFB(const ParametersZV& params, ZentrovaImageTransfer* image, bool swapRB, bool useStoredConfigs,
           bool relative, PrecalcParams* cache) {
    // Strengths above 100 would overflow the library's byte slot.
    ParametersZV p(&params);
    for (int32_t* v : {&p.iSilkora, &p.iTeeth, &p.iFaceslim, &p.iEyeenh, &p.iEyeenl, &p.iEyecirc, &p.iCatchlight,
                       &p.iBlemish, &p.iDeflash, &p.iSkinToning, &p.iBlush, &p.iLipSharpen, &p.iMascara,
                       &p.iEyeshadow, &p.iEyeliner, &p.iLipstick, &p.iLipliner})
        *v = std::clamp(*v, 0, 100);
    return SFB_Process(p, image, swapRB, useStoredConfigs, relative, cache);
}

bool DoLUT(const ParametersZV&, ZentrovaImageTransfer*, bool, bool, int) { return true; }
