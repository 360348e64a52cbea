#include <layers/LayerSet.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace layers;

// Counting is by UTF-8 character, not byte: "x.jpeg" keeps "x.j", and an entry of three characters
// or fewer leaves an empty base.
TEST(LayerSetTest, BaseNameDropsLastThreeCharacters)
{
    struct Case {
        const char* entry;
        const char* base;
    } const cases[] = {
        {"photo.jpg", "photo."},
        {"a.jpg", "a."},
        {"B.JPG", "B."},
        {"x.jpeg", "x.j"},
        // Characters, not bytes: a name ending in Chinese loses three characters.
        {"\xE7\x85\xA7\xE7\x89\x87\xE5\x9C\x96\xE6\xAA\x94.jpg", "\xE7\x85\xA7\xE7\x89\x87\xE5\x9C\x96\xE6\xAA\x94."},
        {"ab.\xE5\x9C\x96\xE6\xAA\x94\xE5\x9C\x96", "ab."},
        {"abc", ""},
        {"ab", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(baseName(c.entry), c.base);
    }
}

TEST(LayerSetTest, LayerNamesFollowTheTable)
{
    const char* const expected[kLayerCount] = {"cat.~~~", "cat.!!!", "cat.@@@", "cat.###", "cat.$$$",
                                               "cat.%%%", "cat.^^^", "cat.&&&", "cat.---", "cat.+++"};
    for (int k = 0; k < kLayerCount; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(layerFileName("cat.jpg", k), expected[k]);
        // expected[k] + 4 skips "cat.", so "B.JPG" must give "B." followed by the same three
        // suffix characters.
        EXPECT_EQ(layerFileName("B.JPG", k), std::string("B.") + (expected[k] + 4));
    }
}

TEST(LayerSetTest, WriterAndReaderNameTheSameFiles)
{
    for (const char* entry : {"cat.jpg", "B.JPG", "a.b.c.jpg", "\xE5\x9C\x96.jpg"}) {
        for (int k = 0; k < kLayerCount; ++k) {
            SCOPED_TRACE(std::string(entry) + " layer " + std::to_string(k));
            EXPECT_EQ(std::string(3, kSuffixTable[k]), kReaderExtensions[k]);
            EXPECT_EQ(writerPath("e:\\korvanta\\bmp", entry, k), readerPath(entry, k));
        }
    }
}

TEST(LayerSetTest, WriterPathIsPlainConcatenation)
{
    // No trimming or separator handling is expected: a trailing backslash doubles, surrounding
    // spaces stay, and an empty folder leaves the path starting at \bmp.
    struct Case {
        const char* folder;
        const char* path;
    } const cases[] = {
        {"e:\\korvanta\\bmp", "e:\\korvanta\\bmp\\bmp\\cat.~~~"},
        {"d:\\pics\\", "d:\\pics\\\\bmp\\cat.~~~"},
        {"  e:\\x  ", "  e:\\x  \\bmp\\cat.~~~"},
        {"sub", "sub\\bmp\\cat.~~~"},
        {"", "\\bmp\\cat.~~~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(writerPath(c.folder, "cat.jpg", 0), c.path);
    }
    EXPECT_EQ(readerPath("cat.jpg", 9), "e:\\korvanta\\bmp\\bmp\\cat.+++");
}

TEST(LayerSetTest, RowsGoToLayerRowModTen)
{
    // For 25 rows, layers 0 to 4 carry rows k, k+10 and k+20, while layers 5 to 9 carry only k and
    // k+10; row 473 is 47 * 10 + 3.
    int carried[kLayerCount] = {};
    for (int y = 0; y < 25; ++y)
        ++carried[layerOfRow(y)];
    for (int k = 0; k < kLayerCount; ++k)
        EXPECT_EQ(carried[k], k < 5 ? 3 : 2) << "layer " << k;
    EXPECT_EQ(layerOfRow(0), 0);
    EXPECT_EQ(layerOfRow(473), 3);
}

}  // namespace
