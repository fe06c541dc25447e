// A Bitmap's pixels as a QImage for display, without copying: premultiplied RGBA at
// 8 or 16 bits a sample. The bitmap must outlive the image (copy() it to keep it).
// A null image for an empty or short bitmap.
#pragma once

#include <QImage>

#include "platform/Bitmap.h"

inline QImage ImageOfBitmap(const Bitmap& b) {
    if (b.Empty() || b.pixels.size() < b.ByteCount()) return {};
    return QImage(b.pixels.data(), b.width, b.height, static_cast<qsizetype>(b.BytesPerRow()),
                  b.bitsPerSample == 16 ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA8888_Premultiplied);
}
