#pragma once

class QWidget;

namespace ui {

/// Lets the user move the window that holds `area` by pressing on a spot of `area` no child
/// covers and dragging. The window manager moves it where it offers that; without one (a bare
/// X server) the window follows the pointer by itself. Presses on a child, a label included,
/// never move the window. The position is not kept.
void moveWindowByDragging(QWidget* area);

}  // namespace ui
