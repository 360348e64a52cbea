#pragma once

#include <QLabel>

/// Static text drawn from the top-left corner of its bounds; never takes the focus.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent) : QLabel(parent)
    {
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setFocusPolicy(Qt::NoFocus);
    }
};
