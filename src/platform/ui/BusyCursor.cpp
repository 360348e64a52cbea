#include "BusyCursor.h"

#include "InputGate.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>

namespace ui {

BusyCursor::BusyCursor()
{
    openInputHold();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The command is about to hold the event loop. Platforms that keep requests for the display
    // until the loop waits (Wayland) send them on this signal; X11 sent the cursor already. No
    // event is run, so the window still sees no input and no other work before the command.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        emit dispatcher->aboutToBlock();
}

BusyCursor::~BusyCursor()
{
    QApplication::restoreOverrideCursor();
    closeInputHold();
}

}  // namespace ui
