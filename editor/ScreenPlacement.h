// The editor window's placement on the primary screen, over FittedWindowFrame.
#pragma once

class QWidget;

// Fits `window` (a top-level widget, shown or not) to the available area of the
// primary screen by FittedWindowFrame: its frame geometry is the window's frame,
// and the change of top and height is applied to its geometry, so that the title
// bar keeps its size. Nothing is shown or repainted here. Returns true when the
// window was moved or resized; false when it fitted already or there is no screen.
bool PlaceOnPrimaryScreen(QWidget* window);
