/*
 * Computes a frame from two rectangles alone: top -40, height 900 in an area with top 25, height
 * 800 becomes 25 and 800.
 */
#include "editor/WindowPlacement.h"

#include <algorithm>

QRect FittedWindowFrame(const QRect& frame, const QRect& available) {
    if (available.isEmpty() || frame.isEmpty()) return frame;
    if (frame.top() >= available.top()) return frame;
    return QRect(frame.x(), available.top(), frame.width(), std::min(frame.height(), available.height()));
}
