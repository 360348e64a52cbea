#pragma once

#include <cstdint>

/// A colour value: red in the lowest byte, then green, then blue; top byte 0 for a real colour.
/// A value with its top bit set names a system colour by its lowest byte.
using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor kInvalidColor = 0xFFFFFFFF;

constexpr TColor rgbColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return TColor(red) | TColor(green) << 8 | TColor(blue) << 16;
}
constexpr std::uint8_t redOf(TColor c) { return c & 0xFF; }
constexpr std::uint8_t greenOf(TColor c) { return (c >> 8) & 0xFF; }
constexpr std::uint8_t blueOf(TColor c) { return (c >> 16) & 0xFF; }

/// The real colour a written value stands for: system colours by their classic Windows
/// defaults; an unknown number (the invalid colour's 255 included) is black.
TColor realColor(TColor value);

enum class TPixelFormat { pf8bit, pf24bit };
