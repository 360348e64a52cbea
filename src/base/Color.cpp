#include "Color.h"

#include <array>

namespace {

// The classic Windows default scheme, by system colour number:
//   0 scroll bar, 1 desktop, 2/3 active/inactive caption, 4 menu, 5 window, 6 window frame,
//   7 menu text, 8 window text, 9 caption text, 10/11 active/inactive border, 12 application
//   workspace, 13/14 highlight and its text, 15 button face, 16 button shadow, 17 grey text,
//   18 button text, 19 inactive caption text, 20 button highlight, 21 3-D dark shadow,
//   22 3-D light, 23/24 tooltip text/background, 25 alternate button face, 26 hot-tracking,
//   27/28 caption gradients, 29 menu highlight, 30 menu bar.
constexpr std::array<TColor, 31> kSystemColours = {
    rgbColor(192, 192, 192), rgbColor(0, 128, 128),   rgbColor(0, 0, 128),     rgbColor(128, 128, 128),
    rgbColor(192, 192, 192), rgbColor(255, 255, 255), rgbColor(0, 0, 0),       rgbColor(0, 0, 0),
    rgbColor(0, 0, 0),       rgbColor(255, 255, 255), rgbColor(192, 192, 192), rgbColor(192, 192, 192),
    rgbColor(128, 128, 128), rgbColor(0, 0, 128),     rgbColor(255, 255, 255), rgbColor(192, 192, 192),
    rgbColor(128, 128, 128), rgbColor(128, 128, 128), rgbColor(0, 0, 0),       rgbColor(192, 192, 192),
    rgbColor(255, 255, 255), rgbColor(0, 0, 0),       rgbColor(223, 223, 223), rgbColor(0, 0, 0),
    rgbColor(255, 255, 225), rgbColor(180, 180, 180), rgbColor(0, 0, 255),     rgbColor(16, 132, 208),
    rgbColor(181, 181, 181), rgbColor(0, 0, 128),     rgbColor(192, 192, 192),
};

}  // namespace

TColor realColor(TColor value)
{
    if ((value & 0x80000000u) == 0)
        return value & 0x00FFFFFFu;
    const TColor number = value & 0xFF;
    return number < kSystemColours.size() ? kSystemColours[number] : clBlack;
}
