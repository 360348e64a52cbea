// Split gives the rows of one layer; here the rows are chosen otherwise, so that a wrong
// padding shows where the layer pattern happens to hide it.

#include <jpeg/Oracle.h>

#include <layers/codec/LayerRowEncoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

/// A choice of rows: which of a picture's rows a caller wants, or gives.
struct Choice {
    const char* name;
    // chosen(y, height) says whether row y of a picture `height` rows tall is wanted; it is given
    // the height so that a choice such as the last row can be stated.
    std::function<bool(int y, int height)> chosen;
};

// The choices are a sparse pattern, alternating rows, one row at the very end, and the empty set,
// which must still give the same file as a picture with no rows given.
const Choice kEncodeChoices[] = {
    {"every third row", [](int y, int) { return y % 3 == 1; }},
    {"every even row", [](int y, int) { return y % 2 == 0; }},
    {"the last row only", [](int y, int height) { return y == height - 1; }},
    {"no row", [](int, int) { return false; }},
};

TEST(LayerRowEncoder, EncodesAsTheWholePictureDoes)
{
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{67, 45}, Size{48, 32}, Size{1, 1}, Size{17, 33}}) {
        const oracle::Raster photo = oracle::photoLike(size.width, size.height, 3);
        for (const Choice& choice : kEncodeChoices) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", " + choice.name);
            // Rows that are not chosen stay 255 in every channel, so the whole-picture reference
            // shows what the sparse encoder is expected to write for a row it is given as null.
            oracle::Raster picture{size.width, size.height, 3, std::vector<std::uint8_t>(photo.pixels.size(), 255)};
            std::vector<const std::uint8_t*> given(std::size_t(size.height), nullptr);
            for (int y = 0; y < size.height; ++y) {
                if (choice.chosen(y, size.height)) {
                    std::copy_n(photo.row(y), std::size_t(size.width) * 3, picture.row(y));
                    given[std::size_t(y)] = photo.row(y);
                }
            }
            jpeg::Encoder whole(size.width, size.height);
            std::vector<const std::uint8_t*> rows;
            for (int y = 0; y < size.height; ++y)
                rows.push_back(picture.row(y));
            whole.writeRows(rows.data(), size.height);

            layers::LayerRowEncoder sparse(size.width, size.height);
            std::vector<std::uint8_t> bytes;
            // Rows go in groups of kGroupRows, each starting at a multiple of it; the last group
            // is shorter when the height is not a multiple. The bytes taken after each group are
            // appended, so the concatenation plus finish() must equal the whole-picture file byte
            // for byte.
            for (int top = 0; top < size.height; top += layers::LayerRowEncoder::kGroupRows) {
                const int count = std::min(layers::LayerRowEncoder::kGroupRows, size.height - top);
                sparse.write(top, {given.data() + top, std::size_t(count)});
                const std::vector<std::uint8_t> taken = sparse.takeBytes();
                bytes.insert(bytes.end(), taken.begin(), taken.end());
            }
            const std::vector<std::uint8_t> rest = sparse.finish();
            bytes.insert(bytes.end(), rest.begin(), rest.end());
            EXPECT_TRUE(bytes == whole.finish());
        }
    }
}

TEST(LayerRowEncoder, RefusesBothRowsOfAChromaRowAndGroupsOutOfStep)
{
    const oracle::Raster photo = oracle::photoLike(20, 40, 3);
    layers::LayerRowEncoder encoder(20, 40);
    std::vector<const std::uint8_t*> rows(16, nullptr);
    // A group starting at row 8 is out of step with the group boundaries and must be refused.
    EXPECT_THROW(encoder.write(8, rows), std::logic_error);
    // Fifteen rows from row 0 of a 40-row picture are a short group that is not the last, which
    // must also throw.
    EXPECT_THROW(encoder.write(0, {rows.data(), 15}), std::logic_error);
    rows[4] = photo.row(4);
    rows[5] = photo.row(5);
    // Rows 4 and 5 share one chroma row (4 / 2 == 5 / 2 == 2), and giving both of them in one
    // group is refused.
    EXPECT_THROW(encoder.write(0, rows), std::logic_error);
}

}  // namespace
