#include "LayerSet.h"

namespace layers {

namespace {

// The byte offset where the last `count` UTF-8 characters start; 0 when there are fewer.
std::size_t startOfLastCharacters(std::string_view text, int count)
{
    std::size_t end = text.size();
    for (int i = 0; i < count; ++i) {
        if (end == 0)
            return 0;
        --end;
        // Continuation bytes (10xxxxxx) belong to the character that starts before them.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    }
    return end;
}

}  // namespace

std::string baseName(std::string_view entry)
{
    return std::string(entry.substr(0, startOfLastCharacters(entry, 3)));
}

std::string layerFileName(std::string_view entry, int layer)
{
    return baseName(entry) + std::string(3, kSuffixTable.at(layer));
}

std::string writerPath(std::string_view folderText, std::string_view entry, int layer)
{
    return std::string(folderText) + "\\bmp\\" + layerFileName(entry, layer);
}

std::string readerPath(std::string_view entry, int layer)
{
    return std::string(kReaderFolder) + baseName(entry) + std::string(kReaderExtensions.at(layer));
}

}  // namespace layers
