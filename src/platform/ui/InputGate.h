#pragma once

#include <cstdint>

/// Input given while a command holds the event loop is dropped, never replayed once it ends.
namespace ui {

/// Now on the clock input events are stamped with: milliseconds of the host's monotonic clock,
/// modulo 2^32, as X servers (Xorg, Xvfb, Xwayland) and Wayland compositors on this host keep it.
std::uint32_t inputClock();

/// A command opens a hold when it starts and closes it when it ends (BusyCursor does both);
/// holds may nest. Once the last one closes, every mouse press, release and double-click, wheel
/// turn, touch and key press or release stamped between the first one's opening and that moment
/// is dropped when it is delivered. Moves, paints and window-system events go through, and so
/// does an event stamped 0 (the program's own).
void openInputHold();
void closeInputHold();

/// Whether an input event with this stamp was given while the last closed hold was open.
bool givenDuringHold(std::uint64_t timestamp);

}  // namespace ui
