#include "TButton.h"

#include <QKeyEvent>

TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            ui::guarded(OnClick);
    });
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // QPushButton only answers Enter when it is a dialog's default button.
        if (!event->isAutoRepeat())
            click();
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        focusSibling(true);
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
        focusSibling(false);
        return;
    default:
        QPushButton::keyPressEvent(event);
    }
}

void TButton::focusSibling(bool forward)
{
    // The focus chain is circular, so walking it wraps by itself; only this parent's controls count.
    for (QWidget* w = forward ? nextInFocusChain() : previousInFocusChain(); w != this;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (w->parentWidget() == parentWidget() && (w->focusPolicy() & Qt::TabFocus) &&
            w->isEnabled() && w->isVisible()) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}
