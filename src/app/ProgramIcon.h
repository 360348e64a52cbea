#pragma once

#include <QIcon>
#include <QImage>

namespace app {

/// The program's icon at one size: a photograph cut into interlaced rows, every other band of
/// the picture showing and the rest white.
QImage programIconImage(int size);

/// The icon the windows carry, drawn at 16, 32 and 48 pixels.
QIcon programIcon();

}  // namespace app
