// The navigator's maths without the widget: where its red frame is, whether it is
// drawn, and how presses, drags and releases move the shared model's navigator
// offset. The Navigator widget converts its mouse positions with YUpGeometry.h and
// acts on the returned outcome (redraw, tell the preview, cursor changes).
//
// Coordinates: y-up points of the navigator view, measured from its lower-left
// corner. The view's centre c is (width / 2, height / 2). The model's crop settings
// T turn vectors between the unturned image frame and the turned display
// (transformVector / transformVectorInverse).
//
// GUI thread only, like the model.
#pragma once

#include "editor/PreviewRects.h"

#include <optional>

namespace navigator {

// The red frame's stroke width in points.
inline constexpr double kRedFrameLineWidth = 2.0;

// The red frame in the view's coordinates: the model's redOffsetRect() moved by the
// view's centre. Used for hit-testing whatever the zoom.
RectD drawingRect(const PreviewRects& model, SizeD viewSize);

// The red frame to stroke (kRedFrameLineWidth wide), or none at the fit zoom or
// below (previewZoom() <= 1.0).
std::optional<RectD> redFrameToDraw(const PreviewRects& model, SizeD viewSize);

// Where the open-hand cursor applies: the visible part of the view within the red
// frame, none when they do not overlap.
std::optional<RectD> openHandCursorRect(const PreviewRects& model, SizeD viewSize, RectD visibleRect);

// What the widget does after an event.
struct Outcome {
    bool redraw = false;          // mark the view for redrawing
    bool broadcast = false;       // tell the preview the view changed (once)
    bool pushClosedHand = false;  // show the closed hand for the drag
    bool popCursor = false;       // restore the cursor of before the drag
    bool resetCursorRects = false;
    bool operator==(const Outcome&) const = default;
};

// One press-drag-release sequence on the navigator.
class Drag {
public:
    // A press at `p`. Inside the red frame it starts a drag (closed hand, nothing
    // redrawn or told yet); outside it centres the visible part on the clicked point:
    // the model's navigator offset becomes p - c (the model bounds it).
    Outcome press(PreviewRects& model, SizeD viewSize, PointD p);
    // A drag step to `p`: the offset at the press plus the pointer's movement since
    // the press, in view coordinates, through the quarter turns of the crop settings.
    // Nothing without a drag under way.
    Outcome drag(PreviewRects& model, SizeD viewSize, PointD p);
    // Ends the drag. Nothing without a drag under way.
    Outcome release();

    bool dragging() const { return m_dragging; }
    // The model's navigator offset at the press; (0, 0) without a drag.
    PointD correction() const { return m_correction; }
    // The pressed point in the unturned frame of the crop settings.
    PointD dragStart() const { return m_dragStart; }

private:
    PointD m_dragStart;
    PointD m_correction;
    bool m_dragging = false;
};

} // namespace navigator
