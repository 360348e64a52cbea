#pragma once

class QWidget;

namespace ui {

/// Lets the user move the window that holds `area` by pressing on a spot of `area` no child
/// covers and dragging: the drag starts with the press and ends with its release, however short
/// the click. The window follows the pointer by itself, with or without a window manager; under
/// Wayland the compositor moves it. Presses on a child, a label included, never move the window.
/// The position is not kept.
void moveWindowByDragging(QWidget* area);

}  // namespace ui
