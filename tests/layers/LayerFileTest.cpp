// Merging reads each layer file a piece at a time. A file that stops reading must still fail as
// a file that cannot be loaded, wherever the stop lies and whether or not a decoder got there.

#include "LayerFixture.h"

#include <layers/LayerFile.h>

#include <base/Errors.h>

#include <array>

namespace {

using layers::LayerFile;

class LayerFileTest : public LayerFixture {
protected:
    std::filesystem::path put(const Bytes& bytes)
    {
        const std::filesystem::path file = readerFolder() / "cat.~~~";
        writeFile(file, bytes);
        return file;
    }
    static constexpr const char* kPath = "e:\\korvanta\\bmp\\bmp\\cat.~~~";
};

Bytes counting(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(i * 13 + 5);
    return bytes;
}

TEST_F(LayerFileTest, ReadsPiecesAndReadsTheRestAtTheEnd)
{
    const Bytes content = counting(100000);
    put(content);
    LayerFile file(kPath);
    ASSERT_EQ(file.size(), content.size());
    std::array<std::uint8_t, 4096> piece;
    ASSERT_EQ(file.read(0, piece), piece.size());
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), content.begin()));
    ASSERT_EQ(file.read(99000, piece), 1000u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 1000, content.begin() + 99000));
    EXPECT_NO_THROW(file.readToEnd());
}

TEST_F(LayerFileTest, AFileThatStopsReadingFailsAsAFailedLoad)
{
    const Bytes content = counting(100000);
    std::array<std::uint8_t, 4096> piece;
    {
        SCOPED_TRACE("shrunk where a decoder reads");
        const std::filesystem::path host = put(content);
        LayerFile file(kPath);
        ASSERT_EQ(file.read(0, piece), piece.size());
        std::filesystem::resize_file(host, 50000);
        EXPECT_EQ(file.read(49000, piece), 0u);
        // From then on the file has ended, also where it still holds bytes.
        EXPECT_EQ(file.read(0, piece), 0u);
        EXPECT_EQ(raisedBy([&] { file.readToEnd(); }).message, EReadError().what());
    }
    {
        SCOPED_TRACE("shrunk past where the decoders stopped");
        const std::filesystem::path host = put(content);
        LayerFile file(kPath);
        ASSERT_EQ(file.read(0, piece), piece.size());
        std::filesystem::resize_file(host, 50000);
        EXPECT_EQ(raisedBy([&] { file.readToEnd(); }).message, EReadError().what());
    }
    EXPECT_EQ(raisedBy([] { LayerFile("e:\\korvanta\\bmp\\bmp\\none.~~~"); }).message,
              "Cannot open file e:\\korvanta\\bmp\\bmp\\none.~~~");
}

}  // namespace
