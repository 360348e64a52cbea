#pragma once

#include <QWidget>

/// A container drawn as the platform's default panel: button-face colour, a raised bevel one
/// pixel wide (light top and left edges, shadowed bottom and right), no caption.
class TPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
