// The three pane geometries of a preview and its navigator (one pane, side by
// side, above and below) and which of them is current. Switching keeps the actual
// zoom (screen pixels per image pixel) and the navigator's position, so that 1:1
// stays 1:1 from one view to another.
//
// Main thread only.
#pragma once

#include <functional>

#include "editor/PreviewRects.h"

class Navigator;
class Preview;

class PreviewModels {
public:
    PreviewModels(Preview* preview, Navigator* navigator) : m_preview(preview), m_navigator(navigator) {}

    PreviewRects& original() { return m_original; }
    VerticalRects& vertical() { return m_vertical; }
    HorizontalRects& horizontal() { return m_horizontal; }
    PreviewRects* current() const { return m_current; }

    // Gives the three geometries the frames and the preview image's size, and the
    // preview the largest of their fitting zooms.
    void calcMinZoom(SizeD imageSize);

    // Makes `model` current for the preview and the navigator, with the zoom that
    // keeps the actual zoom of the one before (the model's own zoom the first time).
    // `originalSize` is the full-size photograph's, when known (width > 0).
    // `beforeZoom` runs once both have the model and before the zoom is given to
    // them. Answers the zoom given.
    float setPreviewModel(PreviewRects* model, SizeD imageSize, SizeD originalSize,
                          const std::function<void()>& beforeZoom = {});

private:
    void giveFrames(PreviewRects* model, SizeD imageSize) const;

    Preview* m_preview;
    Navigator* m_navigator;
    PreviewRects m_original;
    VerticalRects m_vertical;
    HorizontalRects m_horizontal;
    PreviewRects* m_current = nullptr;
};
