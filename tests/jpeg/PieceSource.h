#pragma once

#include <base/Bytes.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

/// A file in memory handed out as a file read in pieces is: at most `piece` bytes a read, so
/// that pieces end everywhere (inside a stuffed pair, a marker, a header segment). From
/// `failsAt` on it fails, as a file that shrinks under its reader does.
class PieceSource final : public base::ByteSource {
public:
    PieceSource(std::span<const std::uint8_t> bytes, std::size_t piece,
                std::uint64_t failsAt = std::numeric_limits<std::uint64_t>::max())
        : m_bytes(bytes), m_piece(piece), m_failsAt(failsAt)
    {
    }

    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) noexcept override
    {
        const std::uint64_t end = std::min<std::uint64_t>(m_bytes.size(), m_failsAt);
        if (offset >= end)
            return 0;
        const std::size_t count = std::size_t(std::min<std::uint64_t>({into.size(), m_piece, end - offset}));
        std::copy_n(m_bytes.begin() + std::ptrdiff_t(offset), count, into.begin());
        return count;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_piece;
    std::uint64_t m_failsAt;
};
