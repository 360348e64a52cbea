#pragma once

#include <QLineEdit>

/// A one-line text field. Enter and Escape are left to the window, which starts nothing on them;
/// entering the field from the keyboard selects its whole text.
class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent) : QLineEdit(parent) { setFocusPolicy(Qt::StrongFocus); }
};
