#include "LayerFile.h"

#include <algorithm>
#include <array>

namespace layers {

std::size_t LayerFile::read(std::uint64_t offset, std::span<std::uint8_t> into) noexcept
{
    if (m_error)
        return 0;
    try {
        const std::size_t got = m_file.read(offset, into);
        // Decoders read on from where the last one stopped, so all before this has been read.
        m_readTo = std::max(m_readTo, offset + got);
        return got;
    } catch (...) {
        m_error = std::current_exception();
        return 0;
    }
}

void LayerFile::readToEnd()
{
    std::array<std::uint8_t, 16384> rest;
    while (!m_error && m_readTo < size() && read(m_readTo, rest) != 0) {
    }
    if (m_error)
        std::rethrow_exception(m_error);
}

}  // namespace layers
