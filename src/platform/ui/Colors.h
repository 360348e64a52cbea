#pragma once

#include <QColor>
#include <QPalette>

/// The classic system colours the controls are drawn in, whatever the desktop's theme.
namespace ui {

inline const QColor clBtnFace{192, 192, 192};
inline const QColor clBtnHighlight{255, 255, 255};
inline const QColor clBtnShadow{128, 128, 128};
inline const QColor clBtnDkShadow{0, 0, 0};
inline const QColor clWindow{255, 255, 255};
inline const QColor clWindowText{0, 0, 0};

/// Button face for backgrounds and buttons, white fields, black text.
QPalette classicPalette();

}  // namespace ui
