/*
 * Builds little-endian WMF and EMF byte streams so tests can feed hand-made metafiles to a player.
 * WmfWriter and EmfWriter collect records in m_records through chained calls. bytes() then wraps
 * those records in a header and an end record whose sizes come from what has been added so far.
 * put16 and put32 do all the byte writing, and words and dwords pack parameter lists.
 */
#pragma once

// Tiny writers that build metafiles record by record, so each test states the records it plays.

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <QRect>

namespace metafile::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint32_t v)
{
    // Low byte first; bits above 16 are dropped.
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

inline void put32(Bytes& b, std::uint32_t v)
{
    // Low half first, so the whole value is little-endian.
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

inline void putFloat(Bytes& b, float f)
{
    // Writes the float's bit pattern unchanged.
    put32(b, std::bit_cast<std::uint32_t>(f));
}

// The left operand is taken by value, so it is the copy that gets appended to.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// 16-bit words, as WMF parameters are.
inline Bytes words(std::initializer_list<int> values)
{
    Bytes b;
    // Negative values wrap: -1 becomes bytes FF FF.
    for (int v : values)
        put16(b, std::uint32_t(v));
    return b;
}

/// 32-bit values, as EMF parameters are.
inline Bytes dwords(std::initializer_list<std::int64_t> values)
{
    Bytes b;
    for (auto v : values)
        put32(b, std::uint32_t(v));
    return b;
}

// Red is in the low byte, so dwords writes a colour red first.
constexpr std::uint32_t kRed = 0x0000ff, kGreen = 0x00ff00, kBlue = 0xff0000, kBlack = 0, kWhite = 0xffffff;

class WmfWriter {
public:
    /// Parameters as raw bytes; the length field is computed (padded to whole words).
    WmfWriter& record(std::uint16_t function, Bytes params)
    {
        // Pads odd lengths because the size field counts 16-bit words. For example, 3 bytes pad to
        // 4, giving a size of 3+2=5 words. The 3 covers the 32-bit size and the 16-bit function.
        if (params.size() % 2)
            params.push_back(0);
        put32(m_records, std::uint32_t(3 + params.size() / 2));
        put16(m_records, function);
        m_records.insert(m_records.end(), params.begin(), params.end());
        return *this;
    }
    WmfWriter& record(std::uint16_t function, std::initializer_list<int> params) { return record(function, words(params)); }
    // Appends bytes with no size field computed, so the caller supplies whole records; they still
    // count toward the total in bytes().
    WmfWriter& raw(const Bytes& bytes)
    {
        m_records.insert(m_records.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // Common records.
    WmfWriter& solidBrush(std::uint32_t color) { return record(0x02FC, words({0}) + dwords({color}) + words({0})); }
    WmfWriter& hatchBrush(std::uint32_t color, int hatch) { return record(0x02FC, words({2}) + dwords({color}) + words({hatch})); }
    WmfWriter& nullBrush() { return record(0x02FC, words({1}) + dwords({0}) + words({0})); }
    WmfWriter& pen(int style, int width, std::uint32_t color) { return record(0x02FA, words({style, width, 0}) + dwords({color})); }
    WmfWriter& select(int index) { return record(0x012D, {index}); }
    // Parameters are stored in reverse order, bottom first.
    WmfWriter& rectangle(int left, int top, int right, int bottom) { return record(0x041B, {bottom, right, top, left}); }

    // Passing std::nullopt omits the 22-byte placeable prefix.
    Bytes bytes(std::optional<QRect> placeable = QRect(0, 0, 100, 100), int unitsPerInch = 96) const
    {
        Bytes b;
        if (placeable) {
            put32(b, 0x9AC6CDD7);
            put16(b, 0);
            put16(b, std::uint32_t(placeable->left()));
            put16(b, std::uint32_t(placeable->top()));
            // Right and bottom are left+width and top+height, so the default rectangle gives 100
            // rather than QRect::right()'s 99.
            put16(b, std::uint32_t(placeable->left() + placeable->width()));
            put16(b, std::uint32_t(placeable->top() + placeable->height()));
            put16(b, std::uint32_t(unitsPerInch));
            put32(b, 0);
            put16(b, 0);
        }
        // Total size in words: 9 for the header, the records, and 3 for the end record.
        const std::uint32_t total = std::uint32_t(9 + m_records.size() / 2 + 3);
        // These fields add up to 3+2+1+2+1 = 9 words.
        b = b + words({1, 9, 0x0300}) + dwords({total}) + words({16}) + dwords({64}) + words({0});
        b = b + m_records;
        // The end record is 3 words long with function 0.
        return b + dwords({3}) + words({0});  // EOF
    }

private:
    Bytes m_records;
};

/// An enhanced metafile whose frame is 100 mm square on a device of one pixel per millimetre, so
/// drawn into a 100-pixel target one logical unit is one pixel.
class EmfWriter {
public:
    EmfWriter& record(std::uint32_t type, const Bytes& params)
    {
        put32(m_records, type);
        // The size includes the 8 bytes of type and size; params are not padded.
        put32(m_records, std::uint32_t(8 + params.size()));
        m_records.insert(m_records.end(), params.begin(), params.end());
        // Only record() increments the count; raw() does not.
        ++m_count;
        return *this;
    }
    EmfWriter& record(std::uint32_t type, std::initializer_list<std::int64_t> params) { return record(type, dwords(params)); }
    EmfWriter& raw(const Bytes& bytes)
    {
        m_records.insert(m_records.end(), bytes.begin(), bytes.end());
        return *this;
    }

    EmfWriter& solidBrush(std::uint32_t index, std::uint32_t color) { return record(39, {index, 0, color, 0}); }
    EmfWriter& select(std::uint32_t index) { return record(37, {index}); }
    EmfWriter& rectangle(int left, int top, int right, int bottom) { return record(43, {left, top, right, bottom}); }

    // Public, so a test can change it before calling bytes().
    QRect frame = QRect(0, 0, 10000, 10000);  // 0.01 mm

    Bytes bytes() const
    {
        // Together with the next statement this makes the 88-byte header: 12 dwords here, then 2
        // dwords, 2 words and 7 dwords.
        Bytes b = dwords({1, 88, 0, 0, 99, 99, frame.left(), frame.top(), frame.left() + frame.width(),
                          frame.top() + frame.height(), 0x464D4520, 0x10000});
        // Total size is the 88-byte header, the records and the 20-byte end record; the record
        // count also includes those two.
        const std::uint32_t size = std::uint32_t(88 + m_records.size() + 20);
        // The four 1000s give the reference device size in pixels and in millimetres, which is
        // what makes one pixel per millimetre.
        b = b + dwords({size, m_count + 2}) + words({16, 0}) + dwords({0, 0, 0, 1000, 1000, 1000, 1000});
        b = b + m_records;
        // The end record is 5 dwords (20 bytes), and its last dword repeats the size.
        return b + dwords({14, 20, 0, 16, 20});
    }

private:
    Bytes m_records;
    std::uint32_t m_count = 0;
};

}  // namespace metafile::test
