/*
 * Tests FileList, the sorted listing of one folder under a mask, on temporary drives named by
 * letter. sortAsInserted is first checked against insertOneByOne, a plain sorted insertion, for
 * the order and for which found name first lands at a given index. The fixture then builds e:\x\y
 * and e:\x\z, makes the list in E:\x and counts each items change as a read. Later tests check
 * many things: the start state, the sort order and mask matching, the selection bounds and the
 * forms setFileName takes. They also check that errors change nothing and that the wait cursor
 * depends on the order names are found. The current directory is checked throughout, since it
 * follows the list's folder.
 */
#include <platform/fs/TempDrives.h>

#include <base/Errors.h>
#include <browser/FileList.h>
#include <platform/fs/FileSystem.h>

#include <algorithm>
#include <iterator>
#include <random>

#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

/// The list built the plain way, one name at a time into a sorted vector, each behind its
/// equals; and which name, counted in the order found, first landed at `index` (-1: none).
SortedNames insertOneByOne(const Names& found, std::size_t index)
{
    std::vector<std::pair<std::string, std::string>> sorted;
    std::ptrdiff_t firstAtIndex = -1;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // The key is the case-folded name first and the exact text second, so twins such as A.jpg
        // and a.jpg sort side by side.
        std::pair<std::string, std::string> line{fs::foldCase(found[i]), found[i]};
        const auto at = std::upper_bound(sorted.begin(), sorted.end(), line);
        // Only the first name to land at that index counts. For index 1 and found {"b", "a", "c"}:
        // b lands at 0, a at 0 and c at 2, so the result is -1.
        if (std::size_t(at - sorted.begin()) == index && firstAtIndex < 0)
            firstAtIndex = std::ptrdiff_t(i);
        sorted.insert(at, std::move(line));
    }
    SortedNames result{{}, firstAtIndex};
    for (auto& line : sorted)
        result.names.push_back(std::move(line.second));
    return result;
}

/// Short names from few letters, so case twins (a.JPG, A.jpg) and exact repeats (as a name
/// two mask parts match) are common.
Names someNames(std::size_t count, unsigned seed)
{
    static const char* const pieces[] = {"a", "A", "b", "B", "\xc3\xa9", "\xc3\x89", "_", "1", "."};
    std::mt19937 random(seed);
    Names names;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        // Each name has one to four pieces and then .jpg or .JPG, so with nine pieces, repeats and
        // case twins are frequent even among a hundred names.
        for (std::size_t length = 1 + random() % 4; length > 0; --length)
            name += pieces[random() % std::size(pieces)];
        names.push_back(name + (random() % 2 ? ".jpg" : ".JPG"));
    }
    return names;
}

/// What setFileName must leave alone on error.
struct State {
    std::string directory, mask;
    Names items;
    int itemIndex;
    std::string current;
    bool operator==(const State&) const = default;
};

// Lets gtest print a State in failure messages instead of raw bytes.
void PrintTo(const State& s, std::ostream* out)
{
    *out << s.directory << " [" << s.mask << "] " << ::testing::PrintToString(s.items) << " #"
         << s.itemIndex << " in " << s.current;
}

TEST(SortAsInserted, MatchesInsertingOneByOneInAnyOrder)
{
    enum class Order { Shuffled, Sorted, Reversed };
    const struct {
        const char* name;
        std::size_t count;
        Order order;
        unsigned seed;
    } cases[] = {
        {"empty", 0, Order::Shuffled, 1},        {"100 names, none at 100", 100, Order::Sorted, 2},
        {"shuffled 101", 101, Order::Shuffled, 3}, {"sorted 101", 101, Order::Sorted, 3},
        {"reversed 101", 101, Order::Reversed, 3}, {"shuffled 150", 150, Order::Shuffled, 4},
        {"shuffled 150 again", 150, Order::Shuffled, 5}, {"shuffled 300", 300, Order::Shuffled, 6},
        {"shuffled 2000", 2000, Order::Shuffled, 7}, {"sorted 2000", 2000, Order::Sorted, 7},
        {"reversed 2000", 2000, Order::Reversed, 7},
    };
    for (const auto& c : cases) {
        Names found = someNames(c.count, c.seed);
        // Sorted and reversed inputs come from the plain insertion itself, so they are in the
        // exact order that both functions produce.
        if (c.order != Order::Shuffled)
            found = insertOneByOne(found, 0).names;
        if (c.order == Order::Reversed)
            std::reverse(found.begin(), found.end());
        // kBusyIndex is the index 100 that the wait cursor tests below rely on. With 100 names
        // none can land there, which the second case checks.
        for (std::size_t index : {std::size_t(0), std::size_t(1), std::size_t(7), kBusyIndex}) {
            SCOPED_TRACE(std::string(c.name) + ", index " + std::to_string(index));
            const SortedNames expected = insertOneByOne(found, index);
            const SortedNames sorted = sortAsInserted(found, index);
            EXPECT_EQ(sorted.names, expected.names);
            EXPECT_EQ(sorted.firstAtIndex, expected.firstAtIndex);
        }
    }
    // The orders that decide it: in list order the 101st name lands at 100; in reverse order
    // every name lands in front of those before it, and none does.
    Names ascending;
    for (int i = 0; i < 150; ++i)
        ascending.push_back("n" + std::to_string(1000 + i));
    // n1100, the 101st name, is inserted behind 100 smaller names and so lands at index 100.
    EXPECT_EQ(sortAsInserted(ascending, kBusyIndex).firstAtIndex, 100);
    std::reverse(ascending.begin(), ascending.end());
    // Reversed, each new name is the smallest so far and lands at index 0.
    EXPECT_EQ(sortAsInserted(ascending, kBusyIndex).firstAtIndex, -1);
}

/// E:\x\y holds a.jpg, b.JPG, C.jpg, x.jpeg and things that are never listed; E:\x\z holds
/// d.jpg. The current directory is E:\x when the list is made.
class FileListTest : public TempDrives {
protected:
    void SetUp() override
    {
        TempDrives::SetUp();
        const stdfs::path y = drive('e') / "x/y";
        for (const char* name : {"b.JPG", "a.jpg", "C.jpg", "x.jpeg"})
            makeFile(y / name);
        // A hidden file, a name with a backslash and a folder named like a JPEG are never listed,
        // whatever the mask.
        makeFile(y / ".hidden.jpg");
        makeFile(y / "back\\slash.jpg");
        stdfs::create_directories(y / "sub.jpg");
        makeFile(drive('e') / "x/z/d.jpg");
        fs::setCurrentDirectory("e:\\x");
        // Made only after the current directory is set, because the list starts in the current
        // directory.
        m_list = std::make_unique<FileList>();
        m_list->onItemsChanged = [this] { ++m_reads; };
    }

    FileList& list() { return *m_list; }
    int reads() const { return m_reads; }

    // Everything that a failed or empty setFileName must leave as it was.
    State state()
    {
        return {list().directory(), list().mask(), list().items(), list().itemIndex(),
                fs::currentDirectory()};
    }

private:
    std::unique_ptr<FileList> m_list;
    int m_reads = 0;
};

TEST_F(FileListTest, StartsInTheCurrentDirectoryAndReadsOnlyWhenAsked)
{
    EXPECT_EQ(list().directory(), "E:\\x");
    EXPECT_EQ(list().mask(), "*.*");
    EXPECT_EQ(list().count(), 0);
    EXPECT_EQ(list().itemIndex(), -1);
    EXPECT_EQ(list().fileName(), "");

    // The list is empty until read. Read lists the list's own folder E:\x, not the new current
    // directory, and moves the current directory back there.
    makeFile(drive('e') / "x/note.txt");
    fs::setCurrentDirectory("e:\\x\\z");
    list().read();
    EXPECT_EQ(list().items(), Names{"note.txt"});
    EXPECT_EQ(fs::currentDirectory(), "E:\\x");
}

TEST_F(FileListTest, EntriesAreSortedIgnoringCaseThenByExactText)
{
    makeFile(drive('e') / "x/y/A.jpg");
    list().setFileName("e:\\x\\y");
    list().setMask("*.jpg");
    // A.jpg and a.jpg fold equal, so the exact text decides, and "A" comes before "a".
    EXPECT_EQ(list().items(), (Names{"A.jpg", "a.jpg", "b.JPG", "C.jpg"}));
}

TEST_F(FileListTest, MasksPickPlainVisibleFilesWithWindowsNames)
{
    stdfs::create_symlink(drive('e') / "x/y/a.jpg", drive('e') / "x/y/link.jpg");
    stdfs::create_symlink(drive('e') / "x/y/gone", drive('e') / "x/y/dangling.jpg");
    makeFile(drive('e') / "x/y/readme");
    list().setFileName("e:\\x\\y");
    // Matching ignores case and accepts "readme" under "*.*". The link to a file is listed, but
    // the dangling link is not. A name two parts match appears twice, and empty parts match
    // nothing.
    const std::pair<const char*, Names> cases[] = {
        {"*.*", {"a.jpg", "b.JPG", "C.jpg", "link.jpg", "readme", "x.jpeg"}},
        {"*.jpg", {"a.jpg", "b.JPG", "C.jpg", "link.jpg"}},
        {"*.JPEG", {"x.jpeg"}},
        {"*.jpg;a*", {"a.jpg", "a.jpg", "b.JPG", "C.jpg", "link.jpg"}},
        {"?.jpg;;x.*", {"a.jpg", "b.JPG", "C.jpg", "x.jpeg"}},
        {"*.png", {}},
        {"", {}},
    };
    for (const auto& [mask, expected] : cases) {
        SCOPED_TRACE(mask);
        list().setMask(mask);
        EXPECT_EQ(list().items(), expected);
        EXPECT_EQ(list().itemIndex(), -1);
    }
}

// x.jpeg is the only x file and "*.jpg" does not match ".jpeg", so the mask is still taken from
// the text but lists nothing.
TEST_F(FileListTest, OnlyJpegFileUnderJpgMaskGivesAnEmptyList)
{
    list().setFileName("e:\\x\\y\\x*.jpg");
    EXPECT_EQ(list().mask(), "x*.jpg");
    EXPECT_EQ(list().count(), 0);
}

TEST_F(FileListTest, SetMaskReadsAgainOnlyWhenTheTextDiffers)
{
    list().setFileName("e:\\x\\y");
    const int before = reads();
    // The mask text is compared exactly: "*.JPG" after "*.*" reads again, and so does "*.jpg"
    // after "*.JPG", although the two list the same files.
    list().setMask("*.*");
    EXPECT_EQ(reads(), before);
    list().setMask("*.JPG");
    EXPECT_EQ(reads(), before + 1);
    list().setMask("*.jpg");
    EXPECT_EQ(reads(), before + 2);
}

TEST_F(FileListTest, SelectionRules)
{
    list().setFileName("e:\\x\\y");
    int told = 0;
    list().onSelectionChanged = [&] { ++told; };
    // The list holds four entries under "*.*", so 0 to 3 are accepted, as is -1 for no selection.
    // -2 and 4 are refused and keep the old index, and only accepted indexes call
    // onSelectionChanged.
    const struct {
        int index;
        bool accepted;
        int after;
    } cases[] = {
        {-2, false, -1}, {1, true, 1}, {-2, false, 1}, {3, true, 3},
        {4, false, 3},   {-1, true, -1}, {0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const int toldBefore = told;
        EXPECT_EQ(list().setItemIndex(c.index), c.accepted);
        EXPECT_EQ(list().itemIndex(), c.after);
        EXPECT_EQ(told, toldBefore + (c.accepted ? 1 : 0));
    }
    EXPECT_EQ(list().fileName(), "E:\\x\\y\\a.jpg");
    list().setItemIndex(-1);
    // -2 is refused, so the selection stays at -1 and the file name stays empty.
    list().setItemIndex(-2);
    EXPECT_EQ(list().fileName(), "");

    EXPECT_EQ(list().item(2), "C.jpg");
    // Item accepts only 0 to count - 1 and puts the refused index in its message.
    for (int bad : {-1, -2, 4, 100}) {
        SCOPED_TRACE(bad);
        try {
            list().item(bad);
            ADD_FAILURE() << "no error";
        } catch (const EStringListError& error) {
            EXPECT_EQ(error.what(), "List index out of bounds (" + std::to_string(bad) + ")");
        }
    }
}

TEST_F(FileListTest, FileNameAtADriveRootHasOneBackslash)
{
    makeFile(drive('e') / "root.jpg");
    list().setFileName("e:\\");
    EXPECT_EQ(list().directory(), "E:\\");
    list().setItemIndex(0);
    EXPECT_EQ(list().fileName(), "E:\\root.jpg");
}

TEST_F(FileListTest, SetFileNameNamesAFolderInManyForms)
{
    // Each name also becomes the current directory, so relative forms resolve from the folder of
    // the case before. For example, "..\z" comes after "y" has moved to E:\x\y and so gives
    // E:\x\z.
    const std::pair<const char*, const char*> cases[] = {
        {"e:\\x\\y", "E:\\x\\y"},
        {"E:\\X\\Y\\", "E:\\x\\y"},
        {"[e:\\x]", "E:\\x"},
        {"y", "E:\\x\\y"},  // relative to the list's folder, which is current
        {"..\\z", "E:\\x\\z"},
        {"e:/x//y/", "E:\\x\\y"},
        {"\\x", "E:\\x"},
    };
    for (const auto& [text, folder] : cases) {
        SCOPED_TRACE(text);
        list().setFileName(text);
        EXPECT_EQ(list().directory(), folder);
        EXPECT_EQ(fs::currentDirectory(), folder);
        EXPECT_EQ(list().mask(), "*.*");
        EXPECT_EQ(list().itemIndex(), -1);
    }
}

TEST_F(FileListTest, SetFileNameToAFileMovesThereAndSelectsIt)
{
    list().setFileName("e:\\x\\z");
    list().setMask("*.jpg");
    // Matching the file ignores case, but the file name shown uses the entry's own spelling
    // (b.JPG), and the mask "*.jpg" is kept.
    list().setFileName("E:\\X\\Y\\B.jpg");
    EXPECT_EQ(list().directory(), "E:\\x\\y");
    EXPECT_EQ(list().mask(), "*.jpg");
    EXPECT_EQ(list().items(), (Names{"a.jpg", "b.JPG", "C.jpg"}));
    EXPECT_EQ(list().fileName(), "E:\\x\\y\\b.JPG");
    EXPECT_EQ(fs::currentDirectory(), "E:\\x\\y");

    // Same folder: only the selection moves.
    const int before = reads();
    // A relative name in the list's own folder moves only the selection, without a read.
    list().setFileName("a.jpg");
    EXPECT_EQ(list().fileName(), "E:\\x\\y\\a.jpg");
    EXPECT_EQ(reads(), before);
}

TEST_F(FileListTest, AFileTheMaskHidesBecomesTheMask)
{
    struct Case {
        const char* start;
        const char* text;
    };
    // From the folder itself and from another one.
    for (const Case& c : {Case{"e:\\x\\y", "x.JPEG"}, Case{"e:\\x\\z", "e:\\x\\y\\x.jpeg"}}) {
        SCOPED_TRACE(c.text);
        list().setFileName(c.start);
        list().setMask("*.jpg");
        list().setFileName(c.text);
        EXPECT_EQ(list().directory(), "E:\\x\\y");
        // The hidden file's name becomes the mask, in the entry's own spelling rather than that of
        // the text.
        EXPECT_EQ(list().mask(), "x.jpeg");
        EXPECT_EQ(list().items(), Names{"x.jpeg"});
        EXPECT_EQ(list().fileName(), "E:\\x\\y\\x.jpeg");
    }
}

TEST_F(FileListTest, APatternBecomesTheMask)
{
    list().setFileName("e:\\x\\y\\*.JPG");
    EXPECT_EQ(list().directory(), "E:\\x\\y");
    EXPECT_EQ(list().mask(), "*.JPG");
    EXPECT_EQ(list().items(), (Names{"a.jpg", "b.JPG", "C.jpg"}));
    // A pattern alone applies to the list's current folder and clears the selection.
    list().setFileName("?.jpeg");
    EXPECT_EQ(list().items(), Names{"x.jpeg"});
    EXPECT_EQ(list().itemIndex(), -1);
}

TEST_F(FileListTest, TheFolderShownIsNotReadAgain)
{
    list().setFileName("e:\\x\\y");
    list().setItemIndex(1);
    makeFile(drive('e') / "x/y/new.jpg");
    const int before = reads();
    // The current directory is moved away so that the check below shows setFileName returning it
    // to the list's folder.
    stdfs::current_path(drive('e') / "x/z");
    for (const char* text : {"E:\\X\\Y", "e:\\x\\y\\", "[e:\\x\\Y]"}) {
        SCOPED_TRACE(text);
        list().setFileName(text);
        EXPECT_EQ(reads(), before);
        // Four entries, not five: new.jpg stays unlisted because the folder was not read again.
        EXPECT_EQ(list().count(), 4);
        EXPECT_EQ(list().itemIndex(), 1);
        EXPECT_EQ(fs::currentDirectory(), "E:\\x\\y");  // back in the list's folder
    }
}

TEST_F(FileListTest, EmptyTextOrTheSelectedPathDoNothing)
{
    list().setFileName("e:\\x\\y");
    list().setItemIndex(2);
    const State before = state();
    const int readsBefore = reads();
    int selections = 0;
    list().onSelectionChanged = [&] { ++selections; };
    // The empty text and the selected file's own path in another case both leave everything, the
    // current directory included, untouched.
    for (const char* text : {"", "e:\\X\\Y\\c.JPG"}) {
        SCOPED_TRACE(text);
        list().setFileName(text);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(reads(), readsBefore);
        EXPECT_EQ(selections, 0);
    }
}

TEST_F(FileListTest, ErrorsChangeNothing)
{
    stdfs::create_symlink(drive('e') / "x/y/gone.jpg", drive('e') / "x/y/dangling.jpg");
    list().setFileName("e:\\x\\y");
    list().setMask("*.jpg");
    list().setItemIndex(1);
    const State before = state();
    const int readsBefore = reads();
    struct Case {
        const char* text;
        const char* message;
        int code;
    };
    // Code 2 marks a missing last part. Code 3 marks a missing folder above it, a file used as a
    // folder or an unknown drive. The dangling link raises a plain Exception, marked here by code
    // 0.
    const Case cases[] = {
        {"e:\\x\\missing", "File not found", 2},
        {"missing.jpg", "File not found", 2},
        {"e:\\missing\\y", "Invalid filename", 3},
        {"e:\\missing\\*.jpg", "Invalid filename", 3},
        {"e:\\x\\y\\a.jpg\\z", "Invalid filename", 3},
        {"q:\\x", "Invalid filename", 3},
        {"q:\\", "Invalid filename", 3},
        {"e:\\x\\y\\dangling.jpg", "Invalid file name - e:\\x\\y\\dangling.jpg", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            list().setFileName(c.text);
            ADD_FAILURE() << "no error";
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.errorCode(), c.code);
            EXPECT_EQ(error.what(), std::string(c.message));
        } catch (const Exception& error) {
            EXPECT_EQ(c.code, 0);
            EXPECT_EQ(error.what(), std::string(c.message));
        }
        EXPECT_EQ(state(), before);
        EXPECT_EQ(reads(), readsBefore);
    }
}

TEST_F(FileListTest, ReadingAFolderThatWentAwayFails)
{
    list().setFileName("e:\\x\\z");
    stdfs::current_path(root());
    stdfs::remove_all(drive('e') / "x/z");
    const Names before = list().items();
    // A failed read raises EInOutError and keeps the entries from the last good read.
    EXPECT_THROW(list().read(), EInOutError);
    EXPECT_EQ(list().items(), before);
}

TEST_F(FileListTest, WaitCursorFromTheEntryAtIndex100)
{
    const stdfs::path many = drive('e') / "many";
    for (int i = 0; i < 100; ++i)
        makeFile(many / ("a" + std::to_string(1000 + i)));
    makeFile(many / "b");
    std::vector<bool> busy;
    list().onBusy = [&](bool on) { busy.push_back(on); };

    list().setFileName("e:\\many\\a*");  // 100 entries: indexes 0 to 99 only
    EXPECT_EQ(list().count(), 100);
    EXPECT_TRUE(busy.empty());

    list().setMask("a*;b*");  // "b" lands at index 100
    EXPECT_EQ(list().count(), 101);
    // Indexes 0 to 99 never turn the wait cursor on, but b, landing at index 100, turns it on once
    // and then off.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

TEST_F(FileListTest, WaitCursorFollowsTheOrderNamesAreFound)
{
    // Each mask part is searched in turn, so a mask naming every file sets the order found.
    const stdfs::path many = drive('e') / "many";
    Names ascending;
    for (int i = 0; i < 150; ++i) {
        ascending.push_back("n" + std::to_string(1000 + i));
        makeFile(many / ascending.back());
    }
    auto maskOf = [](const Names& names) {
        std::string mask;
        for (const std::string& name : names)
            mask += name + ";";
        return mask;
    };
    Names descending(ascending.rbegin(), ascending.rend());
    // The folder's own order, whatever the file system gives, against the plain insertion.
    Names folderOrder;
    for (const fs::DirEntry& entry : fs::listFolder("e:\\many"))
        folderOrder.push_back(entry.name);
    // The expectation for "*" comes from replaying the file system's own order through the plain
    // insertion.
    const bool folderBusy = insertOneByOne(folderOrder, kBusyIndex).firstAtIndex >= 0;

    const struct {
        const char* name;
        std::string mask;
        bool busy;
    } cases[] = {
        {"ascending", maskOf(ascending), true},
        {"descending", maskOf(descending), false},
        {"folder order", "*", folderBusy},
    };
    list().setFileName("e:\\many");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> busy;
        list().onBusy = [&](bool on) { busy.push_back(on); };
        list().setMask(c.mask);
        // Whatever order the names are found in, the entries end in the same ascending order; only
        // the busy calls differ.
        EXPECT_EQ(list().items(), ascending);
        const std::vector<bool> expected = c.busy ? std::vector<bool>{true, false} : std::vector<bool>{};
        EXPECT_EQ(busy, expected);
    }
}

}  // namespace
