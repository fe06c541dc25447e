/*
 * Measures how far apart two colours look, leaving the colour science to Little CMS. SrgbToLab
 * builds one transform in its constructor and Convert runs pixels through it; the resulting Lab
 * values are what Ciede2000 compares.
 */
#include "tools/testsupport/ColourDifference.h"

#include <lcms2.h>

#include <stdexcept>

namespace orcada::testsupport {

// Convert hands Lab arrays to the library, which writes cmsCIELab records into them; a different
// size would shift every pixel after the first.
static_assert(sizeof(Lab) == sizeof(cmsCIELab));

double Ciede2000(const Lab& x, const Lab& y) {
    const cmsCIELab p{x.L, x.a, x.b}, q{y.L, y.a, y.b};
    return cmsCIE2000DeltaE(&p, &q, 1.0, 1.0, 1.0);
}

SrgbToLab::SrgbToLab(int channels, int bits) {
    if ((channels != 3 && channels != 4) || (bits != 8 && bits != 16))
        throw std::invalid_argument("SrgbToLab: 3 or 4 channels of 8 or 16 bits");
    cmsUInt32Number format = 0;
    if (channels == 3) format = bits == 8 ? TYPE_RGB_8 : TYPE_RGB_16;
    else format = bits == 8 ? TYPE_RGBA_8 : TYPE_RGBA_16;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);  // D50, the white of the profile connection space
    // The transform is made without its cache of the last pixel, so threads can share it.
    if (srgb && lab)
        transform_ = cmsCreateTransform(srgb, format, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                        cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    if (srgb) cmsCloseProfile(srgb);
    if (lab) cmsCloseProfile(lab);
    // The destructor does not run when a constructor throws, hence both profiles are closed first.
    if (!transform_) throw std::runtime_error("SrgbToLab: no sRGB to CIELAB transform");
}

SrgbToLab::~SrgbToLab() { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_)); }

void SrgbToLab::Convert(const uint8_t* pixels, Lab* out, int count) const {
    if (count > 0) cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), pixels, out, static_cast<cmsUInt32Number>(count));
}

}  // namespace orcada::testsupport
