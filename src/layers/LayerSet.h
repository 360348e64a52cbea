#pragma once

#include <array>
#include <string>
#include <string_view>

/// The ten interlaced layer files of one photograph: which rows each carries and where it lies.
namespace layers {

inline constexpr int kLayerCount = 10;

/// Row y belongs to layer y mod 10; every other row of a layer is white.
constexpr int layerOfRow(int y) { return y % kLayerCount; }

/// The writer's suffix table: layer k's file ends in its character written three times.
inline constexpr std::string_view kSuffixTable = "~!@#$%^&-+";
/// The reader's ten extensions, in layer order; they name the same files as the table.
inline constexpr std::array<std::string_view, kLayerCount> kReaderExtensions{
    "~~~", "!!!", "@@@", "###", "$$$", "%%%", "^^^", "&&&", "---", "+++"};

/// Where the merge preview always reads from.
inline constexpr std::string_view kReaderFolder = "e:\\korvanta\\bmp\\bmp\\";

/// The list entry less its last three characters (characters, not bytes).
///   photo.jpg => photo.     B.JPG => B.
std::string baseName(std::string_view entry);

/// photo.jpg, 3 => photo.###
std::string layerFileName(std::string_view entry, int layer);

/// Plain concatenation, no separator added or removed:
///   e:\korvanta\bmp, cat.jpg, 0 => e:\korvanta\bmp\bmp\cat.~~~
///   d:\pics\,        cat.jpg, 0 => d:\pics\\bmp\cat.~~~
std::string writerPath(std::string_view folderText, std::string_view entry, int layer);

/// e:\korvanta\bmp\bmp\ + base name + the reader's extension.
std::string readerPath(std::string_view entry, int layer);

}  // namespace layers
