#pragma once

#include "ErrorSink.h"

#include <QPushButton>

/// A push button. Enter or Space presses it when it has the focus (there is no default button);
/// the arrow keys move the focus to the next (right, down) or previous (left, up) control of the
/// same parent in tab order, wrapping.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent);

    /// Runs on every press; its errors go to the error display.
    ui::TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void focusSibling(bool forward);
};
