#pragma once

/// The wait cursor for a command that holds the window while it runs.
namespace ui {

/// Shows the wait cursor from construction until destruction, also when the scope is left by
/// an error. The cursor is on screen when the constructor returns, before any work starts.
/// Meanwhile the window takes no input: clicks and keys given in that time are dropped when the
/// event loop gets to them (an input hold, see InputGate.h).
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace ui
