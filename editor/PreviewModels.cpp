/*
 * Supplies three pane geometries with the same frames and image size, and hands one of them to
 * both the preview and the navigator. calcMinZoom compares the geometries, while setPreviewModel
 * carries zoom and position from the old model to the new one. Both widget pointers are used
 * without a null check, so they must be set before either method runs.
 */
#include "editor/PreviewModels.h"

#include <algorithm>

#include "editor/Navigator.h"
#include "editor/Preview.h"

void PreviewModels::giveFrames(PreviewRects* model, SizeD imageSize) const {
    model->setPreviewFrameRect(m_preview->getBoundsForCrop());
    model->setNavigatorFrameRect({0, 0, double(m_navigator->width()), double(m_navigator->height())});
    model->setImageSize(imageSize);
}

void PreviewModels::calcMinZoom(SizeD imageSize) {
    float largest = 0;
    for (PreviewRects* m : {&m_original, static_cast<PreviewRects*>(&m_horizontal), static_cast<PreviewRects*>(&m_vertical)}) {
        giveFrames(m, imageSize);
        // The frames go in first because the fit depends on them. The one-pane model answers 1, so
        // the result is at least 1.
        largest = std::max(largest, m->zoomToFit());
    }
    m_preview->setMaxZoomToFit(largest);
}

float PreviewModels::setPreviewModel(PreviewRects* model, SizeD imageSize, SizeD originalSize,
                                     const std::function<void()>& beforeZoom) {
    const bool hadModel = m_current != nullptr;
    const float actual = hadModel ? m_preview->getActualZoom() : 0.0f;
    const PointD offset = hadModel ? m_current->navigatorOffset() : PointD{};
    giveFrames(model, imageSize);
    model->setNavigatorOffset(offset);
    // The zoom that keeps the actual zoom, with the new model's own fit scale.
    const float factor = m_preview->driver()->originalScalingFactor();
    // For an actual zoom of 1 and k of 0.25, z becomes 4.
    const float k = model->previewScale() * factor;
    const float z = hadModel && actual > 0 && k > 0 ? actual / k : model->previewZoom();
    model->setPreviewZoom(z);
    if (originalSize.width > 0) m_preview->setScaleFactor(PreviewRects::sourceScaleFactor(originalSize));
    m_current = model;
    m_preview->setModel(model, nullptr);
    m_navigator->setModel(model);
    if (beforeZoom) beforeZoom();
    m_preview->setPreviewZoom(z);
    m_navigator->setPreviewZoom(z);
    // Set again because the first call was bounded at the model's former zoom, which may have
    // pulled the offset towards the centre.
    model->setNavigatorOffset(offset);
    m_preview->ensureSplitterVisible();
    m_preview->update();
    m_navigator->update();
    return z;
}
