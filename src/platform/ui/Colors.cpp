#include "Colors.h"

namespace ui {

// Sets the classic colours for the active and inactive groups alike, so a window looks the same
// with or without focus.
QPalette classicPalette()
{
    QPalette palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, clBtnFace);
        palette.setColor(group, QPalette::Button, clBtnFace);
        palette.setColor(group, QPalette::Light, clBtnHighlight);
        palette.setColor(group, QPalette::Midlight, QColor(223, 223, 223));
        palette.setColor(group, QPalette::Mid, clBtnShadow);
        palette.setColor(group, QPalette::Dark, clBtnShadow);
        palette.setColor(group, QPalette::Shadow, clBtnDkShadow);
        palette.setColor(group, QPalette::Base, clWindow);
        palette.setColor(group, QPalette::WindowText, clWindowText);
        palette.setColor(group, QPalette::Text, clWindowText);
        palette.setColor(group, QPalette::ButtonText, clWindowText);
        palette.setColor(group, QPalette::Highlight, QColor(0, 0, 128));
        palette.setColor(group, QPalette::HighlightedText, clBtnHighlight);
    }
    // Only Window and Button are set for the disabled group; its other roles keep what a
    // default-constructed QPalette holds.
    palette.setColor(QPalette::Disabled, QPalette::Window, clBtnFace);
    palette.setColor(QPalette::Disabled, QPalette::Button, clBtnFace);
    return palette;
}

}  // namespace ui
