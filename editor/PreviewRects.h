// The geometry behind the editor's preview and navigator: the pane's frame, the
// navigator's frame, the size of the image on show, the zoom and the pan offsets of
// both views, and every rectangle the two views draw or hit-test, derived from them.
// It holds no pixels and draws nothing.
//
// Units: points of the preview view with the y axis pointing up (YUpGeometry.h turns
// them into a widget's y-down coordinates and back, in paint and mouse handlers
// only). Zoom and scale factors are floats; where a step below is said to round to
// single precision, the value is converted to float there and widened again, so
// that the results match to the last bit on every input.
//
// One model per layout: PreviewRects for the single pane (after, before, or both
// divided by a splitter), HorizontalRects for two panes one above the other,
// VerticalRects for two panes side by side. The window keeps all three and hands the
// current one to the preview and the navigator, which refer to it without owning it.
//
// Degenerate geometry (an empty frame, an empty image, an image rectangle of zero
// width) gives empty rectangles, zero scales and zero offsets, never a division by
// zero; every other input gives the results described at each operation.
//
// Not thread-safe: the GUI thread owns the models.
#pragma once

#include "platform/CropSettings.h"

#include <QString>

// An affine map of the plane: (x, y) -> (m11 x + m21 y + tX, m12 x + m22 y + tY).
struct AffineTransform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;

    static AffineTransform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise in a y-up frame. Multiples of 90 degrees give exact 0, 1, -1
    // entries, so quarter turns of whole-point rectangles stay whole.
    static AffineTransform rotationDegrees(double degrees);

    PointD map(PointD p) const { return {m11 * p.x + m21 * p.y + tX, m12 * p.x + m22 * p.y + tY}; }
    // The linear part only (a size or a vector).
    SizeD mapSize(SizeD s) const { return {m11 * s.width + m21 * s.height, m12 * s.width + m22 * s.height}; }
    bool operator==(const AffineTransform&) const = default;
};

class PreviewRects {
public:
    // A model after reset(): zoom 1.0, no offsets, the after image shown, no split,
    // an unturned full crop; frames and image size empty.
    PreviewRects();
    virtual ~PreviewRects() = default;
    PreviewRects(const PreviewRects&) = default;
    PreviewRects& operator=(const PreviewRects&) = default;

    // ---- plain accessors
    float previewZoom() const { return m_previewZoom; }
    PointD previewOffset() const { return m_previewOffset; }
    PointD navigatorOffset() const { return m_navigatorOffset; }
    RectD previewFrameRect() const { return m_previewFrameRect; }
    RectD navigatorFrameRect() const { return m_navigatorFrameRect; }
    void setNavigatorFrameRect(RectD r) { m_navigatorFrameRect = r; }
    // Width and height of the image before crop and turn (the preview copy).
    SizeD fullImageSize() const { return m_fullImageSize; }
    void setImageSize(SizeD s) { m_fullImageSize = s; }
    const CropSettings& cropSettings() const { return m_cropSettings; }
    bool showsPreview() const { return m_showsPreview; }
    bool showsOriginal() const { return m_showsOriginal; }
    bool noiseDetected() const { return m_noiseDetected; }
    void setNoiseDetected(bool b) { m_noiseDetected = b; }
    bool tintCorrectionNeeded() const { return m_tintCorrectionNeeded; }
    void setTintCorrectionNeeded(bool b) { m_tintCorrectionNeeded = b; }
    bool isSplitView() const { return m_bSplitView; }
    void setSplitView(bool b) { m_bSplitView = b; }
    bool isSplitterHor() const { return m_bSplitterHor; }
    void setSplitterHor(bool b) { m_bSplitterHor = b; }

    // The pane's frame (the preview view's bounds, origin 0,0). The two-pane models
    // keep one pane: half the height (one above the other) or half the width (side by
    // side), rounded down, origin unchanged.
    virtual void setPreviewFrameRect(RectD r) { m_previewFrameRect = r; }

    // ---- state
    // Zoom 1.0, both offsets zero through the bounding rules, the after image shown
    // (both images in the two-pane models), no split, an unturned full crop.
    virtual void reset();
    // Single pane: swaps the before and after images. Two-pane models: nothing.
    virtual void toggleShows();
    // The string-table key of the preview's top title; the two-pane models have none.
    virtual QString topTitleStringID() const;
    // The zoom at which the layout's panes are filled: 1.0 for the single pane; the
    // two-pane models give the zoom at which the image fills the pane's width (one
    // above the other) or height (side by side), taken at the current zoom; 0 for an
    // empty image rectangle.
    virtual float zoomToFit() const;
    // Stores the zoom (no clamping), then bounds the navigator offset again at the
    // new zoom and derives the preview offset from it.
    void setPreviewZoom(float zoom);
    // Keeps a copy of `settings` (quarter turns and crop of the image on show).
    void setCropSettings(const CropSettings& settings) { m_cropSettings = settings; }
    virtual bool isHorizontal() const { return false; }

    // ---- fit scales
    float previewScale() const;
    float navigatorScale() const;
    // Navigator thumbnail width / turned image width in the pane; 0 when the image
    // rectangle is empty.
    float redFrameScale() const;

    // ---- sizes: the cropped image, unturned and turned (width and height exchanged
    // for an odd number of quarter turns)
    SizeD imageSize() const;
    SizeD imageSizeRotated() const;

    // ---- rectangles of the pane
    // The image at the current zoom, centred in the pane frame, frame-relative.
    RectD previewImageRect() const;
    RectD previewImageRectRotated() const;
    RectD originalImageRect() const { return previewImageRect(); }
    // Where the after and the before image are drawn: the image rectangle's size
    // centred on the frame's centre plus the preview offset. The two-pane models cut
    // it to the part inside the pane (see getCroppedRelativeMargins()).
    virtual RectD previewDrawingRect() const;
    virtual RectD originalDrawingRect() const;
    // The source rectangle in image pixels (y up): the crop rectangle, cut like the
    // drawing rectangle in the two-pane models.
    virtual RectD imageFrameRect() const;
    // The centres of the first and the second pane; the preview turns the images
    // about them when it draws.
    virtual PointD getCenterScreenOriginal() const;
    virtual PointD getCenterScreenCorrected() const;
    // Two-pane models: the fractions of the drawing rectangle cut off at the pane's
    // edges, as x = left, y = bottom, width = right, height = top. The single pane
    // cuts nothing (all zero).
    virtual RectD getCroppedRelativeMargins() const { return {}; }

    // ---- rectangles of the navigator
    // The thumbnail, frame-relative.
    RectD navigatorImageRect() const;
    // The pane drawn at thumbnail scale, centred in the navigator frame.
    RectD redFrameRect() const;
    // A rectangle of redFrameRect()'s size centred on the navigator offset (relative
    // to the navigator's centre).
    RectD redOffsetRect() const;

    // ---- offsets
    // The preview offset moves the unturned drawing rectangles (the drawing then turns
    // them about the pane's centre); the navigator offset is in the turned thumbnail.
    // Per axis of the turned image on show: 0 when the image fits the pane; otherwise
    // the wanted offset, held so that the image's edges do not come inside the pane's
    // edges.
    float previewBoundedXOffset(float x) const;
    float previewBoundedYOffset(float y) const;
    // Per axis: 0 when the red frame is strictly larger than the thumbnail; otherwise
    // the wanted offset, held so that the red frame stays on the thumbnail.
    float boundedXOffset(float x) const;
    float boundedYOffset(float y) const;
    // Bounded setters that keep the two offsets describing the same position: the
    // other offset is the bounded one scaled between pane and thumbnail, turned
    // between display and image frame, and negated (the red frame moves against the
    // image). With an empty image or thumbnail rectangle the other offset is zero.
    void setPreviewOffset(PointD p);
    void setNavigatorOffset(PointD p);
    // The preview offset (in the unturned frame the drawing rectangles are in) held
    // by the bounding rules along the axes of the turned image on show.
    PointD boundedPreviewOffset(PointD p) const;

    // ---- class operations
    // Scale from a full image to its preview copy, at most 1200 pixels on the longer
    // side: 1.0 when both sides are 1200 or less.
    static float sourceScaleFactor(SizeD fullImage);
    // Fit scale of `size` in `rect`, never enlarging: 1.0 when the rectangle is
    // strictly wider and taller, else the smaller ratio. 0 when the rectangle does not
    // fit and the size or the rectangle is empty.
    static float scaleFactorForSize(SizeD size, RectD rect);
    // `size` scaled by `scale` and rounded to whole points, centred in `rect`, in the
    // rectangle's own coordinates (its origin not added).
    static RectD centeredRectForSize(SizeD size, float scale, RectD rect);
    // The same size centred on `rect`'s centre, in the coordinates `rect` is in.
    static RectD rectForSize(SizeD size, float scale, RectD rect);
    // Copies per page of a copies-per-page choice: 1 -> 2, 2 -> 4, 3 -> 6, 4 -> 9,
    // 5 -> 16, anything else 1.
    static int numRectsForCopiesPerPageIndex(int index);
    // The cell of copy `copy` on `pageRect` (row 0 at the page's origin, the bottom in
    // y-up coordinates). A copy number past the last cell gets the last cell; a
    // negative one gets the first.
    static RectD rectNumber(int copy, RectD pageRect, int copiesPerPageIndex);
    // The largest size of aspect `imageAspect` (width / height) in `rect`; empty for
    // an empty rectangle or an aspect that is not positive.
    static SizeD sizeFitToRect(RectD rect, double imageAspect);
    // The same, with the image turned by a quarter first when its orientation differs
    // from the rectangle's (a square rectangle counts as upright).
    static SizeD sizeAutorotatedFitToRect(RectD rect, double imageAspect);
    // The bounding rectangle of `rect` mapped by `t`, exact for scales, translations
    // and quarter turns; the rectangle unchanged when the mapped size has a zero side.
    static RectD applyTransform(const AffineTransform& t, RectD rect);

protected:
    // The base class's rectangles, which the two-pane models cut.
    RectD singlePaneDrawingRect() const;
    RectD cropRect() const;
    // The pane frame's centre.
    PointD frameCenter() const;

    SizeD m_fullImageSize;
    RectD m_previewFrameRect;
    RectD m_navigatorFrameRect;
    PointD m_navigatorOffset;
    PointD m_previewOffset;
    float m_previewZoom = 1.0f;
    bool m_showsPreview = true;
    bool m_showsOriginal = false;
    bool m_noiseDetected = false;
    bool m_tintCorrectionNeeded = false;
    bool m_bSplitView = false;
    bool m_bSplitterHor = false;
    CropSettings m_cropSettings;
};

// What the two-pane models share: both images always shown, no title, the drawing
// and source rectangles cut to the pane.
class TwoPaneRects : public PreviewRects {
public:
    void reset() override;
    void toggleShows() override {}
    QString topTitleStringID() const override { return {}; }
    RectD previewDrawingRect() const override { return originalDrawingRect(); }
    RectD originalDrawingRect() const override;
    RectD imageFrameRect() const override;
    RectD getCroppedRelativeMargins() const override;

protected:
    TwoPaneRects() = default;
};

// Two panes one above the other, each of half the height.
class HorizontalRects : public TwoPaneRects {
public:
    HorizontalRects() { reset(); }
    void setPreviewFrameRect(RectD r) override;
    float zoomToFit() const override;
    PointD getCenterScreenOriginal() const override;
    PointD getCenterScreenCorrected() const override;
    bool isHorizontal() const override { return true; }
};

// Two panes side by side, each of half the width.
class VerticalRects : public TwoPaneRects {
public:
    VerticalRects() { reset(); }
    void setPreviewFrameRect(RectD r) override;
    float zoomToFit() const override;
    PointD getCenterScreenOriginal() const override;
    PointD getCenterScreenCorrected() const override;
};

// The intersection of two rectangles; the zero rectangle when they do not overlap
// (touching edges do not overlap) or either is empty.
RectD intersectRects(RectD a, RectD b);
