// Rectangles of the filter record: through the big-document record's 32-bit fields
// when the host offers it and the plug-in asked for them, else the 16-bit fields.
#include "psplugin/Plugin.h"

namespace {

VRect From16(const Rect16& r) { return {r.top, r.left, r.bottom, r.right}; }

// A 16-bit host cannot address more; values are clamped rather than wrapped.
int16_t To16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
Rect16 To16(const VRect& r) { return {To16(r.top), To16(r.left), To16(r.bottom), To16(r.right)}; }

}  // namespace

bool Using32BitCoordinates(const FilterRecord* fr) {
    return fr->bigDocumentData != nullptr && fr->bigDocumentData->PluginUsing32BitCoordinates != 0;
}

VRect GetWholeImageRect(const FilterRecord* fr) {
    if (Using32BitCoordinates(fr))
        return {0, 0, fr->bigDocumentData->imageSize32.v, fr->bigDocumentData->imageSize32.h};
    return {0, 0, fr->imageSize.v, fr->imageSize.h};
}

VRect GetFilterRect(const FilterRecord* fr) {
    return Using32BitCoordinates(fr) ? fr->bigDocumentData->filterRect32 : From16(fr->filterRect);
}

void SetInRect(FilterRecord* fr, VRect r) {
    if (Using32BitCoordinates(fr)) fr->bigDocumentData->inRect32 = r;
    else fr->inRect = To16(r);
}

void SetOutRect(FilterRecord* fr, VRect r) {
    if (Using32BitCoordinates(fr)) fr->bigDocumentData->outRect32 = r;
    else fr->outRect = To16(r);
}

void SetMaskRect(FilterRecord* fr, VRect r) {
    if (Using32BitCoordinates(fr)) fr->bigDocumentData->maskRect32 = r;
    else fr->maskRect = To16(r);
}

VRect GetInRect(const FilterRecord* fr) {
    return Using32BitCoordinates(fr) ? fr->bigDocumentData->inRect32 : From16(fr->inRect);
}

VRect GetOutRect(const FilterRecord* fr) {
    return Using32BitCoordinates(fr) ? fr->bigDocumentData->outRect32 : From16(fr->outRect);
}

int ShowVersionAlert() { return 0; }
