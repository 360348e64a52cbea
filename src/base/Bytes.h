#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

/// The two ways the program reads bytes it did not write: fields of a record held whole in
/// memory (ByteReader), and a file read a piece at a time where it is needed (ByteSource).
namespace base {

/// Little-endian reads over a byte range that never step outside it. A read past the end yields 0
/// and marks the reader failed, so a record handler reads all its fields and checks `ok()` once.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::uint8_t u8() { return std::uint8_t(take(1)); }
    std::uint16_t u16() { return std::uint16_t(take(2)); }
    std::uint32_t u32() { return std::uint32_t(take(4)); }
    std::int16_t i16() { return std::int16_t(u16()); }
    std::int32_t i32() { return std::int32_t(u32()); }
    float f32() { return std::bit_cast<float>(u32()); }

    void skip(std::size_t count)
    {
        if (count > remaining()) {
            m_failed = true;
            m_pos = m_bytes.size();
        } else {
            m_pos += count;
        }
    }

    /// The next `count` bytes, or an empty span (and failure) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t count)
    {
        if (count > remaining()) {
            m_failed = true;
            m_pos = m_bytes.size();
            return {};
        }
        auto result = m_bytes.subspan(m_pos, count);
        m_pos += count;
        return result;
    }

    std::size_t position() const { return m_pos; }
    std::size_t remaining() const { return m_bytes.size() - m_pos; }
    bool ok() const { return !m_failed; }

private:
    std::uint64_t take(std::size_t count)
    {
        if (count > remaining()) {
            m_failed = true;
            m_pos = m_bytes.size();
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value |= std::uint64_t(m_bytes[m_pos + i]) << (8 * i);
        m_pos += count;
        return value;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

/// A file's bytes, read a piece at a time where they are needed, so that a decoder need not hold
/// the whole file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Copies bytes from `offset` on into `into`, as many as it has at hand up to its size;
    /// returns how many, 0 only at the end. A source that cannot read on reads as ended from
    /// then on, and keeps its error for its owner.
    virtual std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) noexcept = 0;
};

}  // namespace base
