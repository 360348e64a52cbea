#pragma once

#include <cstdint>

/// Input given while a command holds the event loop is dropped, never replayed once it ends.
namespace ui {

/// Now on the clock input events are stamped with: milliseconds of the host's monotonic clock,
/// modulo 2^32, as X servers (Xorg, Xvfb, Xwayland) and Wayland compositors on this host keep it.
std::uint32_t inputClock();

/// A command opens a hold when it starts and closes it when it ends (BusyCursor does both);
/// holds may nest. Every mouse press, release and double-click, wheel turn, touch and key press
/// or release given after the input that started the command (or, lacking one, after the first
/// hold opened) is dropped: while a hold is open, and once the last one closed, when it is
/// delivered afterwards (the window system queued it meanwhile). The release of a button or key
/// whose press went through is not: a list pick starts its command on the press.
/// Text typed through an input method and drops carry no stamp: they are dropped from when a
/// hold opens until the event loop has gone idle after the last one closed, by which time all
/// that was queued during the command has been delivered.
/// Moves, paints and window-system events go through, and so does an event stamped 0 (the
/// program's own).
void openInputHold();
void closeInputHold();

/// Whether an input event with this stamp was given while a hold was open (the open one or the
/// last one closed).
bool givenDuringHold(std::uint64_t timestamp);

}  // namespace ui
