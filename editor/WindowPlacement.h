// Where the editor window goes on the screen when it is shown: a window whose top
// lies above the screen's available area is brought down inside it.
#pragma once

#include <QRect>

// The frame to give a window whose frame (title bar and border included) is
// `frame`, on a screen whose area free of panels and docks is `available`; both
// in Qt's top-down desktop coordinates, in device-independent pixels.
//
// A window whose top is inside the available area (or below it) keeps its frame.
// A window whose top lies above it is moved down so that its top is the area's top,
// and when it is then taller than the area its height shrinks to the area's
// height, so that it ends inside. x and width never change. With no area (an
// empty `available`, as when there is no screen) or an empty frame, the frame is
// returned as it is.
QRect FittedWindowFrame(const QRect& frame, const QRect& available);
