// The records the pipeline hands the red-eye library (redeye/redeye.h), built from a
// transfer record: the image descriptor (96 bytes) and the image reference (16
// bytes). The library's header holds their layouts and the region list.
#pragma once

#include "engine/Zentrova.h"
#include "pipeline/Transfer.h"
#include "redeye/redeye.h"

using RedEyeImageDesc = RE_IMAGE_DESC;
using RedEyeImageRef = RE_IMAGE_REF;

// The descriptor of an image: size 96, width, height, format code (5, 21, 7 or 22
// by depth and the four-sample rule; a depth other than 0 or 1 gives 7), rowBytes
// and `data[0]` (borrowed); the rest zero.
RedEyeImageDesc MakeRedEyeDescriptor(const ZentrovaImageTransfer& image);
// A reference to a descriptor (borrowed): size 16.
RedEyeImageRef MakeRedEyeReference(RedEyeImageDesc* descriptor);
