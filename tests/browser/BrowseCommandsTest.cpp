/*
 * Checks the browser's load, next, previous and pick commands against a temporary drive. Each test
 * moves a FileList and a TImage preview through these commands, then reads back the list's mask,
 * entries and selection and the width of the picture shown. The photographs differ only in width,
 * so the width tells which file the preview holds, and an unchanged width shows that a failed
 * command left the preview alone. Errors are compared by their message text.
 */
#include "PictureTestSupport.h"

#include <browser/BrowseCommands.h>
#include <browser/FileList.h>
#include <browser/TImage.h>

namespace {

// The message these tests expect whenever a command runs with no entry selected, so the file it
// tries to show has an empty extension.
const std::string kNoExtension = "Unknown picture file extension (.)";

/// e:\photos holds a.jpg, b.jpg and c.jpg of widths 8, 16 and 24 (so the preview tells which
/// one it shows), beside files the "*.jpg" mask hides; e:\nojpg holds no .jpg file.
class BrowseCommandsTest : public TempDriveTest {
protected:
    // d.jpeg and x.jpeg are real pictures that the "*.jpg" mask must still hide, so e:\nojpg holds
    // files yet lists nothing, just like e:\empty.
    void SetUp() override
    {
        TempDriveTest::SetUp();
        writeFile("photos/a.jpg", jpegBytes(solidImage(8, 4, qRgb(255, 0, 0))));
        writeFile("photos/b.jpg", jpegBytes(solidImage(16, 4, qRgb(0, 255, 0))));
        writeFile("photos/c.jpg", jpegBytes(solidImage(24, 4, qRgb(0, 0, 255))));
        writeFile("photos/d.jpeg", jpegBytes(solidImage(32, 4, qRgb(0, 0, 0))));
        writeFile("photos/notes.txt", "hello");
        writeFile("nojpg/x.jpeg", jpegBytes(solidImage(32, 4, qRgb(0, 0, 0))));
        writeFile("nojpg/notes.txt", "hello");
        makeFolder("empty");
    }

    /// The width of the picture shown, 0 for none.
    int shownWidth() const
    {
        // A preview with no graphic counts as width 0, a width no photograph here has.
        const TGraphic* graphic = preview.Picture().Graphic();
        return graphic ? graphic->Width() : 0;
    }

    FileList list;
    mutable TImage preview{nullptr};
};

}  // namespace

TEST_F(BrowseCommandsTest, LoadShowsTheFirstPhotographOfTheTrimmedFolder)
{
    // Every form ends in the same list: blanks and control characters are trimmed, and case and a
    // trailing backslash do not matter. A file name or a pattern for another mask still gives mask
    // "*.jpg" with entry 0 selected.
    const char* texts[] = {
        "e:\\photos",
        "   e:\\photos  ",
        "\t\r\ne:\\photos\x01 \n",
        "e:\\photos\\",
        "E:\\PHOTOS",
        "e:\\photos\\b.jpg",  // a file of the folder: still the first entry
        "e:\\photos\\*.txt",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // A new list and preview for each text, so that one text's result cannot carry into the
        // next.
        FileList fresh;
        TImage shown(nullptr);
        browser::loadFolder(fresh, shown, text);
        EXPECT_EQ(fresh.mask(), "*.jpg");
        EXPECT_EQ(fresh.items(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
        EXPECT_EQ(fresh.itemIndex(), 0);
        ASSERT_NE(shown.Picture().Graphic(), nullptr);
        EXPECT_EQ(shown.Picture().Graphic()->Width(), 8);
    }
}

TEST_F(BrowseCommandsTest, NextAndPreviousWalkAndStayAtTheEnds)
{
    browser::loadFolder(list, preview, "e:\\photos");
    struct Step {
        const char* command;
        int index;
        int width;
    };
    // Next at the last entry (index 2) and previous at the first (index 0) leave both the
    // selection and the preview as they were.
    const Step steps[] = {
        {"next", 1, 16}, {"next", 2, 24}, {"next", 2, 24},       {"previous", 1, 16},
        {"previous", 0, 8}, {"previous", 0, 8}, {"next", 1, 16},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.command << " to " << step.index);
        if (std::string(step.command) == "next")
            browser::next(list, preview);
        else
            browser::previous(list, preview);
        EXPECT_EQ(list.itemIndex(), step.index);
        EXPECT_EQ(shownWidth(), step.width);
    }
}

TEST_F(BrowseCommandsTest, NothingSelected)
{
    browser::loadFolder(list, preview, "e:\\photos");
    browser::next(list, preview);
    ASSERT_EQ(shownWidth(), 16);

    // Previous asks for -2, which the list refuses.
    list.setItemIndex(-1);
    EXPECT_EQ(errorOf([&] { browser::previous(list, preview); }), kNoExtension);
    EXPECT_EQ(list.itemIndex(), -1);
    EXPECT_EQ(shownWidth(), 16);

    // Pick with nothing selected fails the same way and leaves b.jpg (width 16) in the preview.
    EXPECT_EQ(errorOf([&] { browser::pick(list, preview); }), kNoExtension);
    EXPECT_EQ(shownWidth(), 16);

    // Next from nothing selected selects the first.
    EXPECT_EQ(errorOf([&] { browser::next(list, preview); }), "");
    EXPECT_EQ(list.itemIndex(), 0);
    EXPECT_EQ(shownWidth(), 8);
}

TEST_F(BrowseCommandsTest, FolderWithoutPhotographs)
{
    browser::loadFolder(list, preview, "e:\\photos");
    browser::next(list, preview);
    ASSERT_EQ(shownWidth(), 16);

    // Both folders fail alike: the list empties and keeps "*.jpg" as its mask, while the preview
    // keeps b.jpg from before.
    for (const char* folder : {"e:\\nojpg", "e:\\empty"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(errorOf([&] { browser::loadFolder(list, preview, folder); }), kNoExtension);
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(list.itemIndex(), -1);
        EXPECT_EQ(list.mask(), "*.jpg");
        EXPECT_EQ(shownWidth(), 16);

        // On an empty list count - 1 is the index of nothing selected: nothing moves.
        EXPECT_EQ(errorOf([&] { browser::next(list, preview); }), kNoExtension);
        EXPECT_EQ(errorOf([&] { browser::previous(list, preview); }), kNoExtension);
        EXPECT_EQ(list.itemIndex(), -1);
        EXPECT_EQ(shownWidth(), 16);
    }
}

TEST_F(BrowseCommandsTest, LoadOfAMissingFolderEndsBeforeTheMask)
{
    browser::loadFolder(list, preview, "e:\\photos");
    list.setMask("*.*");
    const std::vector<std::string> before = list.items();

    // A missing last part gives "File not found", while a missing folder above it gives "Invalid
    // filename".
    EXPECT_EQ(errorOf([&] { browser::loadFolder(list, preview, " e:\\photos\\missing "); }),
              "File not found");
    EXPECT_EQ(errorOf([&] { browser::loadFolder(list, preview, "e:\\missing\\deeper"); }),
              "Invalid filename");
    EXPECT_EQ(list.mask(), "*.*");
    EXPECT_EQ(list.items(), before);
    EXPECT_EQ(shownWidth(), 8);
}

TEST_F(BrowseCommandsTest, PickShowsTheSelectedFileWhateverItsKind)
{
    writeFile("mixed/picture.bmp", QByteArray::fromBase64(
        // a 1 x 1 24-bit bitmap of blue
        "Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAA/wAAAA=="));
    writeFile("mixed/photo.jpg", jpegBytes(solidImage(8, 4, qRgb(255, 0, 0))));
    writeFile("mixed/readme.txt", "hello");

    // Before any load the list shows every file of its folder.
    list.setFileName("e:\\mixed");
    ASSERT_EQ(list.mask(), "*.*");
    ASSERT_EQ(list.items(), (std::vector<std::string>{"photo.jpg", "picture.bmp", "readme.txt"}));

    // Entry 1 is picture.bmp, the 1-pixel-wide bitmap: pick shows any file the preview can read,
    // not only JPEGs.
    list.setItemIndex(1);
    EXPECT_EQ(errorOf([&] { browser::pick(list, preview); }), "");
    EXPECT_EQ(shownWidth(), 1);

    list.setItemIndex(2);
    // The refused kind is named in the message, and the bitmap stays shown.
    EXPECT_EQ(errorOf([&] { browser::pick(list, preview); }), "Unknown picture file extension (.txt)");
    EXPECT_EQ(shownWidth(), 1);

    list.setItemIndex(0);
    EXPECT_EQ(errorOf([&] { browser::pick(list, preview); }), "");
    EXPECT_EQ(shownWidth(), 8);
}
