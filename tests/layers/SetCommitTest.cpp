// The ten layers of a split as one unit: stopped at any step, raced by another split or read by
// a merge meanwhile, the folder holds one photograph's set.
#include "LayerFixture.h"

#include <layers/LayerSet.h>
#include <layers/Merge.h>
#include <layers/Split.h>
#include <platform/fs/FileSystem.h>
#include <platform/fs/Internal.h>

#include <jerror.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace layers;
namespace stdfs = std::filesystem;
using LayerBytes = std::array<Bytes, kLayerCount>;

// The folder split is told to write to, in the drive-letter form split takes; the tests read and
// place the same files through readerFolder().
constexpr const char* kFolder = "e:\\korvanta\\bmp";

// The ten layer file names of "k.jpg", sorted, so that the folder listings and the sorted synced
// names compare with them as plain vectors.
std::vector<std::string> layerNames()
{
    std::vector<std::string> names;
    for (int k = 0; k < kLayerCount; ++k)
        names.push_back(layerFileName("k.jpg", k));
    std::sort(names.begin(), names.end());
    return names;
}

// Each name followed by one space, for failure messages; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

// The child's process stops before this step of its save (counted from 0).
std::atomic<int> g_stopAt{-1};
// Counts every observed save step across all writing threads; fetch_add returns the count before
// the increment, so steps are numbered from 0.
std::atomic<int> g_steps{0};

// With g_stopAt = 3 the fourth call sees 3 and ends the process at once; _exit runs no destructors
// or buffered cleanup, so the save stops midway as in a crash. The initial -1 never matches.
void stopAtStep(std::string_view, const stdfs::path&)
{
    if (g_steps.fetch_add(1) == g_stopAt.load())
        _exit(0);
}

// Guards g_seen, since the save observer is called from each writing thread when a split runs with
// several threads.
std::mutex g_seenMutex;
std::vector<std::pair<std::string, std::string>> g_seen;  // step, file name

// Keeps only the file name of each step's path, so the expected lists need no folder prefix.
void recordStep(std::string_view step, const stdfs::path& path)
{
    const std::lock_guard lock(g_seenMutex);
    g_seen.emplace_back(step, path.filename().string());
}

// Widens the gaps between the renames, so that what could fall between them does.
void pauseBeforeRename(const stdfs::path&)
{
    // One millisecond before each rename, called by every rename the hook is set for.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Unnamed files fail from the n-th on, as on a disk without free inodes.
std::atomic<int> g_unnamedLeft{0};

// fetch_sub returns the value before the decrement: with g_unnamedLeft = 3 the first three calls
// see 3, 2 and 1 and open an unnamed O_TMPFILE file in the folder; every later call sees 0 or less
// and fails with ENOSPC. With 0 the very first call fails.
int unnamedUntilNoInodes(const char* folder, mode_t mode)
{
    if (g_unnamedLeft.fetch_sub(1) <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

// Fails every unnamed-file request as unsupported, which makes saves use named temporaries; the
// stopped-split test then finds those by their ".interlayer-" names.
int noUnnamedFiles(const char*, mode_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

// Each test starts from a folder that holds photograph one's set, with both photographs' layer
// bytes and merged pictures recorded to recognise which set is there.
class SetCommitTest : public LayerFixture {
protected:
    // two is split first and one last, so one's set is what the folder holds afterwards; the
    // ASSERT_NE makes sure "one" and "two" can be told apart at all.
    void SetUp() override
    {
        LayerFixture::SetUp();
        m_one = putPhoto("one.jpg", encodeWithProgram(photoPixels(48, 36, 11)));
        m_two = putPhoto("two.jpg", encodeWithProgram(photoPixels(48, 36, 12)));
        split(m_two, "k.jpg", kFolder, 1);
        m_twoLayers = layersNow();
        m_twoPicture = pixelsOf(merge("k.jpg")).rgb;
        split(m_one, "k.jpg", kFolder, 1);
        m_oneLayers = layersNow();
        m_onePicture = pixelsOf(merge("k.jpg")).rgb;
        ASSERT_NE(m_onePicture, m_twoPicture);
    }

    // The hooks set in this process (the observer, the unnamed-file opener) stay set if an
    // assertion returns early, so they are cleared here before the next test.
    void TearDown() override
    {
        fs::detail::setSaveObserver(nullptr);
        fs::detail::setBeforeRename(nullptr);
        fs::detail::setUnnamedFileOpener(nullptr);
        LayerFixture::TearDown();
    }

    // Reads each layer file as split wrote it; a missing layer makes readFile's own behaviour
    // decide the result.
    LayerBytes layersNow() const
    {
        LayerBytes bytes;
        for (int k = 0; k < kLayerCount; ++k)
            bytes[k] = readFile(readerFolder() / layerFileName("k.jpg", k));
        return bytes;
    }

    // Overwrites the ten layers, used to put one's set back before each case.
    void putLayers(const LayerBytes& bytes) const
    {
        for (int k = 0; k < kLayerCount; ++k)
            writeFile(readerFolder() / layerFileName("k.jpg", k), bytes[k]);
    }

    /// "one" or "two" when the folder holds that photograph's whole set and nothing else
    /// (`allowed` names aside), else what is wrong.
    std::string setInFolder(const std::vector<std::string>& allowed = {}) const
    {
        // Allowed names are removed first; after that the folder must hold exactly the ten layer
        // names, so a leftover temporary, record or a missing layer is reported with the listing.
        std::vector<std::string> names = namesIn(readerFolder());
        std::erase_if(names, [&](const std::string& name) {
            return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
        });
        if (names != layerNames())
            return "names " + joined(names);
        const LayerBytes now = layersNow();
        // Any other byte content, such as some layers from each photograph, gives "mixed".
        return now == m_oneLayers ? "one" : now == m_twoLayers ? "two" : "mixed";
    }

    /// "one" or "two" when a merge gives that photograph's picture, "mixed" for any other, or
    /// the error it raised.
    std::string mergedPhoto() const
    {
        std::vector<std::uint8_t> picture;
        // Returning the error text instead of failing lets the caller's EXPECT show it next to
        // "one" or "two".
        const Raised raised = raisedBy([&] { picture = pixelsOf(merge("k.jpg")).rgb; });
        if (!raised.message.empty())
            return raised.message;
        return picture == m_onePicture ? "one" : picture == m_twoPicture ? "two" : "mixed";
    }

    // Paths of the two placed photographs, as split takes them.
    std::string m_one, m_two;
    // Layer bytes of each photograph's set, for setInFolder.
    LayerBytes m_oneLayers, m_twoLayers;
    // Merged RGB of each set, for mergedPhoto.
    std::vector<std::uint8_t> m_onePicture, m_twoPicture;
};

// Stops a split of two over one's set before each step in turn, in a child process, and checks
// that the next merge and the folder agree on one whole set.
TEST_F(SetCommitTest, SplitStoppedAtAnyStepLeavesOneWholeSet)
{
    // Both ways a save can make its temporaries: unnamed O_TMPFILE files and, through
    // noUnnamedFiles, named ones.
    for (const bool unnamed : {true, false}) {
        int lastStep = 0;
        // No upper bound: the loop ends when a split runs through before its stop step comes, and
        // that stopAt is the number of steps.
        for (int stopAt = 0;; ++stopAt) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + " temporaries, stopped before step " +
                         std::to_string(stopAt));
            putLayers(m_oneLayers);
            // The hooks and counters are set inside the child, so the parent's split calls later
            // in the test are not stopped.
            const std::string raised = raisedInChild([&] {
                if (!unnamed)
                    fs::detail::setUnnamedFileOpener(noUnnamedFiles);
                // Reset for every child, so each split's steps are counted from 0.
                g_stopAt = stopAt;
                g_steps = 0;
                fs::detail::setSaveObserver(stopAtStep);
                split(m_two, "k.jpg", kFolder, 3);
            });
            // "died": stopped; "": the split ran to its end before that step came.
            ASSERT_TRUE(raised == "died" || raised.empty()) << raised;

            // The next command finishes or undoes what the stopped one left.
            const std::string merged = mergedPhoto();
            // Only after this merge, which must finish or undo the stopped commit, is the folder
            // checked.
            EXPECT_TRUE(merged == "one" || merged == "two") << merged;
            // Named temporaries that the stopped commit had not yet taken over are a save's own:
            // they go when stale, as those of any save.
            std::vector<std::string> ownTemporaries;
            // With unnamed temporaries nothing of the save has a name before the commit, so the
            // list stays empty.
            if (!unnamed) {
                for (const std::string& name : namesIn(readerFolder())) {
                    if (name.starts_with(".interlayer-") && !name.starts_with(".interlayer-commit"))
                        ownTemporaries.push_back(name);
                }
            }
            // The folder must now hold the very set the merge gave, with no commit record or
            // commit temporary left behind.
            EXPECT_EQ(setInFolder(ownTemporaries), merged);
            for (const std::string& name : ownTemporaries)
                stdfs::remove(readerFolder() / name);
            // The split finished, so its set must be two's; lastStep is the first stopAt it did
            // not reach.
            if (raised.empty()) {
                EXPECT_EQ(merged, "two");
                lastStep = stopAt;
                break;
            }
        }
        // 38 steps: ten syncs, the lock, the record, ten names, its write and sync, a folder sync,
        // ten renames, a folder sync, the record's removal, the end.
        EXPECT_EQ(lastStep, 38);
    }
}

// Counting the steps of the 38 from 0: ten syncs (0 to 9), the lock (10), the record (11), ten
// names (12 to 21), write (22), record sync (23), folder sync (24), then renames from 25. Stopping
// before 29 leaves layers 0 to 3 renamed to two's, and the record with temporaries 4 to 9 still
// there.
TEST_F(SetCommitTest, NextSplitFinishesAStoppedCommit)
{
    // Stopped once the record is down (after the folder sync): the next split carries it through
    // first, then replaces it whole.
    putLayers(m_oneLayers);
    EXPECT_EQ(raisedInChild([&] {
                  g_stopAt = 29;  // before the fifth rename
                  g_steps = 0;
                  fs::detail::setSaveObserver(stopAtStep);
                  split(m_two, "k.jpg", kFolder, 2);
              }),
              "died");
    // Four layers are two's and six still one's, so the set is mixed until something carries the
    // commit through.
    EXPECT_EQ(setInFolder({std::string(fs::detail::kCommitRecordName), fs::detail::commitTemporaryName(4),
                           fs::detail::commitTemporaryName(5), fs::detail::commitTemporaryName(6),
                           fs::detail::commitTemporaryName(7), fs::detail::commitTemporaryName(8),
                           fs::detail::commitTemporaryName(9)}),
              "mixed");
    // The photograph does not exist, so this split fails, yet it first completes the stopped
    // commit.
    EXPECT_EQ(raisedBy([&] { split("e:\\korvanta\\bmp\\none.jpg", "k.jpg", kFolder); }).message,
              "Cannot open file e:\\korvanta\\bmp\\none.jpg");
    EXPECT_EQ(setInFolder(), "two") << "a split that fails still carries the stopped one through";
}

// Writes a leftover commit record by hand, with two's layers partly renamed and the rest in their
// temporaries, and checks that only a whole, well-formed record is carried through; anything else
// is undone back to one's set.
TEST_F(SetCommitTest, LeftRecordIsCarriedThroughOnlyWhenComplete)
{
    // Header line, one "temporary/target" line per layer from `from` on, then `last`; a complete
    // record ends with "end\n".
    const auto recordOf = [](int from, const std::string& last) {
        std::string text = "interlayer commit\n";
        for (int k = from; k < kLayerCount; ++k)
            text += fs::detail::commitTemporaryName(std::size_t(k)) + "/" + layerFileName("k.jpg", k) + "\n";
        return text + last;
    };
    struct Case {
        const char* name;
        std::string record;
        int renamedBefore;  // layers already renamed into place (two's); the temporaries of the rest
        const char* expected;
    } const cases[] = {
        {"complete", recordOf(0, "end\n"), 0, "two"},
        {"complete, half renamed", recordOf(0, "end\n"), 5, "two"},
        {"complete, all renamed", recordOf(0, "end\n"), 10, "two"},
        {"cut before its end", recordOf(0, "en"), 0, "one"},
        {"only its head", "interlayer commit\n", 0, "one"},
        {"empty", "", 0, "one"},
        {"a target outside the folder", "interlayer commit\n.interlayer-commit-0.tmp/../k.~~~\nend\n", 0, "one"},
        {"a file not one of its temporaries", "interlayer commit\nk.!!!/k.~~~\nend\n", 0, "one"},
    };
    // Each record is followed once by a merge and once by a split that fails, since both must deal
    // with what it left.
    for (const Case& c : cases) {
        for (const bool nextIsSplit : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (nextIsSplit ? ", then a failing split" : ", then a merge"));
            putLayers(m_oneLayers);
            // Layers below renamedBefore hold two's bytes under their own names; the rest hold
            // one's bytes, with two's bytes in their commit temporaries.
            for (int k = 0; k < kLayerCount; ++k) {
                if (k < c.renamedBefore)
                    writeFile(readerFolder() / layerFileName("k.jpg", k), m_twoLayers[k]);
                else
                    writeFile(readerFolder() / fs::detail::commitTemporaryName(std::size_t(k)), m_twoLayers[k]);
            }
            const Bytes record(c.record.begin(), c.record.end());
            writeFile(readerFolder() / std::string(fs::detail::kCommitRecordName), record);

            // With no allowed names, setInFolder also requires that the record and all temporaries
            // are gone, whichever way the record went.
            if (nextIsSplit) {
                EXPECT_NE(raisedBy([&] { split("e:\\korvanta\\bmp\\none.jpg", "k.jpg", kFolder); }).message, "");
                EXPECT_EQ(setInFolder(), c.expected);
            } else {
                EXPECT_EQ(mergedPhoto(), c.expected);
                EXPECT_EQ(setInFolder(), c.expected);
            }
        }
    }
}

// Records every step of a split through the save observer and checks that all layer data is synced
// before the commit starts and that the commit's steps come in a fixed order.
TEST_F(SetCommitTest, CommitSyncsEachLayerBeforeItsRenameAndTheFolderAfter)
{
    // With three threads the layer syncs come from several threads, which g_seenMutex serialises.
    for (const int threads : {1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        g_seen.clear();
        fs::detail::setSaveObserver(recordStep);
        split(m_two, "k.jpg", kFolder, threads);
        // Cleared before the checks, so nothing the checks do is recorded.
        fs::detail::setSaveObserver(nullptr);

        // Every layer's data first, each from its writing thread in any order, then the commit.
        std::vector<std::string> synced;
        std::vector<std::string> commit;
        // Only the plain "sync" steps are layer syncs; "sync record" and "sync folder" belong to
        // the commit, so a layer sync after the first commit step fails.
        for (const auto& [step, name] : g_seen) {
            if (step == "sync") {
                EXPECT_TRUE(commit.empty()) << name << " synced during the commit";
                synced.push_back(name);
            } else {
                commit.push_back(step + " " + name);
            }
        }
        // Threads finish in any order, so only the set of synced names is checked.
        std::sort(synced.begin(), synced.end());
        EXPECT_EQ(synced, layerNames());
        std::vector<std::string> expected{"lock bmp", "create record .interlayer-commit"};
        for (int k = 0; k < kLayerCount; ++k)
            expected.push_back("name " + fs::detail::commitTemporaryName(std::size_t(k)));
        expected.insert(expected.end(), {"write record .interlayer-commit", "sync record .interlayer-commit",
                                         "sync folder bmp"});
        for (int k = 0; k < kLayerCount; ++k)
            expected.push_back("rename " + layerFileName("k.jpg", k));
        expected.insert(expected.end(), {"sync folder bmp", "remove record .interlayer-commit", "done bmp"});
        EXPECT_EQ(commit, expected);
        EXPECT_EQ(setInFolder(), "two");
    }

    // One file saved alone: its data, its rename, the folder.
    g_seen.clear();
    fs::detail::setSaveObserver(recordStep);
    // A single file goes through no commit record and no lock, only its data sync, its rename and
    // a folder sync.
    fs::writeWholeFile("e:\\korvanta\\bmp\\bmp\\alone.jpg", Bytes{1, 2, 3});
    fs::detail::setSaveObserver(nullptr);
    EXPECT_EQ(g_seen, (std::vector<std::pair<std::string, std::string>>{
                          {"sync", "alone.jpg"}, {"rename", "alone.jpg"}, {"sync folder", "bmp"}}));
}

// Two processes split different photographs into the same folder at once; twelve rounds give the
// race more chances to land in the gaps the paused renames widen.
TEST_F(SetCommitTest, TwoSplitsAtOnceLeaveOneWholeSet)
{
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        putLayers(m_oneLayers);
        // Both children block on the pipe until the parent writes, so their splits start close
        // together.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t children[2];
        for (int i = 0; i < 2; ++i) {
            children[i] = fork();
            if (children[i] == 0) {
                // The child keeps only the read end; if the read gets no byte it exits with 3,
                // which the parent's check reports.
                close(go[1]);
                char start;
                if (read(go[0], &start, 1) != 1)
                    _exit(3);
                fs::detail::setBeforeRename(pauseBeforeRename);
                // Child 0 splits one and child 1 two; _exit keeps the child from running the
                // parent's test teardown.
                const Raised raised = raisedBy([&] { split(i == 0 ? m_one : m_two, "k.jpg", kFolder, 2); });
                _exit(raised.message.empty() ? 0 : 1);
            }
        }
        close(go[0]);
        // One byte per child.
        ASSERT_EQ(write(go[1], "gg", 2), 2);
        close(go[1]);
        for (const pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            // Neither split may fail because the other one is committing.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "both splits succeed";
        }
        const std::string set = setInFolder();
        EXPECT_TRUE(set == "one" || set == "two") << set;
    }
}

// One process merges over and over while a child splits thirty times, alternating between the
// photographs; every merge must see one whole set.
TEST_F(SetCommitTest, MergesWhileAnotherProcessSplitsSeeOneSet)
{
    const pid_t child = fork();
    if (child == 0) {
        fs::detail::setBeforeRename(pauseBeforeRename);
        for (int i = 0; i < 30; ++i) {
            if (!raisedBy([&] { split(i % 2 ? m_one : m_two, "k.jpg", kFolder, 2); }).message.empty())
                _exit(1);
        }
        _exit(0);
    }
    int merges = 0;
    int status = 0;
    // WNOHANG returns 0 while the child runs, so merges go on until it exits; status is filled on
    // the call that reaps it.
    while (waitpid(child, &status, WNOHANG) == 0) {
        const std::string merged = mergedPhoto();
        ++merges;
        EXPECT_TRUE(merged == "one" || merged == "two") << "merge " << merges << ": " << merged;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // More than five merges shows the merging overlapped the splitting.
    EXPECT_GT(merges, 5);
    const std::string set = setInFolder();
    EXPECT_TRUE(set == "one" || set == "two") << set;
}

// A file or folder standing in the way of one layer, or no unnamed file being possible from some
// layer on, must fail the split and keep one's set untouched.
TEST_F(SetCommitTest, LayerWhoseFileCannotBeMadeKeepsTheOldSet)
{
    // two.jpg with a stray frame header, so the photograph itself gives JERR_SOF_DUPLICATE.
    writeFile(driveE() / "korvanta" / "bmp" / "stray.jpg",
              withStrayFrameHeader(readFile(driveE() / "korvanta" / "bmp" / "two.jpg")));
    enum class Block { LayerIsAFolder, TemporaryIsAFolder, NoInodes };
    struct Case {
        const char* name;
        Block block;
        int layer;
        const char* photo;
        int jpegCode;  // the photograph's own fault, which comes first
    } const cases[] = {
        {"layer 0 is a folder", Block::LayerIsAFolder, 0, nullptr, 0},
        {"layer 9 is a folder", Block::LayerIsAFolder, 9, nullptr, 0},
        {"a folder named like layer 0's temporary", Block::TemporaryIsAFolder, 0, nullptr, 0},
        {"a folder named like layer 6's temporary", Block::TemporaryIsAFolder, 6, nullptr, 0},
        {"a folder named like layer 9's temporary", Block::TemporaryIsAFolder, 9, nullptr, 0},
        {"no inode for layer 0", Block::NoInodes, 0, nullptr, 0},
        {"no inode for layer 3", Block::NoInodes, 3, nullptr, 0},
        {"no inode for layer 9", Block::NoInodes, 9, nullptr, 0},
        {"fault in the photograph, layer 3 is a folder", Block::LayerIsAFolder, 3, "e:\\korvanta\\bmp\\stray.jpg",
         JERR_SOF_DUPLICATE},
        {"fault in the photograph, no inode for layer 3", Block::NoInodes, 3, "e:\\korvanta\\bmp\\stray.jpg",
         JERR_SOF_DUPLICATE},
    };
    for (const Case& c : cases) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            putLayers(m_oneLayers);
            std::string inTheWay;
            if (c.block == Block::LayerIsAFolder)
                inTheWay = layerFileName("k.jpg", c.layer);
            else if (c.block == Block::TemporaryIsAFolder)
                inTheWay = fs::detail::commitTemporaryName(std::size_t(c.layer));
            // A folder under the layer's name, or under its commit temporary's name, cannot be
            // replaced by a file.
            if (!inTheWay.empty()) {
                stdfs::remove(readerFolder() / inTheWay);
                stdfs::create_directory(readerFolder() / inTheWay);
            } else {
                // The first c.layer unnamed files open and the rest fail, so with 0 the first one
                // already fails.
                g_unnamedLeft = c.layer;
                fs::detail::setUnnamedFileOpener(unnamedUntilNoInodes);
            }

            const Raised raised = raisedBy([&] { split(c.photo ? c.photo : m_two, "k.jpg", kFolder, threads); });
            // Cleared at once so that the checks below can write files.
            fs::detail::setUnnamedFileOpener(nullptr);

            if (c.jpegCode)
                EXPECT_EQ(raised.jpegCode, c.jpegCode);
            else
                EXPECT_EQ(raised.message, "Cannot create file " + writerPath(kFolder, "k.jpg", c.layer));
            // The folder in the way survives; it is swapped for one's layer only so setInFolder
            // can check that the other nine are still one's.
            if (c.block == Block::LayerIsAFolder) {
                EXPECT_TRUE(stdfs::is_directory(readerFolder() / inTheWay));
                stdfs::remove(readerFolder() / inTheWay);
                writeFile(readerFolder() / inTheWay, m_oneLayers[c.layer]);  // for the check below
                EXPECT_EQ(setInFolder(), "one");
            } else {
                // For NoInodes inTheWay is empty, so nothing extra is allowed.
                EXPECT_EQ(setInFolder({inTheWay}), "one") << "the old set whole, no temporary left";
                if (!inTheWay.empty())
                    stdfs::remove(readerFolder() / inTheWay);
            }
        }
    }
}

/// A small tmpfs mounted over the reader's folder for the test's length; needs root.
class SmallDisk {
public:
    // A failed mount (without root, for instance) leaves mounted false and the test skips that
    // case.
    SmallDisk(const stdfs::path& folder, const std::string& options) : m_folder(folder)
    {
        m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH unmounts even while something still holds the folder open.
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    stdfs::path m_folder;
    bool m_mounted = false;
};

TEST_F(SetCommitTest, FullDiskKeepsTheOldSetAndLeavesNoTemporary)
{
    // A photograph whose layers need more room than the disk has left.
    const std::string big = putPhoto("big.jpg", encodeWithProgram(photoPixels(400, 300, 13)));
    bool tried = false;
    for (const int threads : {1, 3}) {
        // Space: 4 KB pages, ten of them for the old layers; inodes: the folder, ten old layers, the lock file and what is left.
        for (const std::string options : {"size=48k", "size=80k", "size=160k", "size=1m,nr_inodes=12",
                                          "size=1m,nr_inodes=15", "size=1m,nr_inodes=21"}) {
            SCOPED_TRACE(options + ", threads " + std::to_string(threads));
            stdfs::remove_all(readerFolder());
            stdfs::create_directories(readerFolder());
            // mode=777 makes the mounted root writable for the layer files.
            const SmallDisk disk(readerFolder(), options + ",mode=777");
            if (!disk.mounted())
                continue;
            tried = true;
            // Three bytes each, one 4 KB page each, so 48k leaves two pages free; nr_inodes=12
            // leaves none, 15 three and 21 nine.
            for (int k = 0; k < kLayerCount; ++k)
                writeFile(readerFolder() / layerFileName("k.jpg", k), Bytes{'o', 'l', 'd'});
            writeFile(readerFolder() / std::string(fs::detail::kCommitLockName), {});

            const Raised raised = raisedBy([&] { split(big, "k.jpg", kFolder, threads); });
            // Which error comes depends on whether space or inodes run out first.
            EXPECT_TRUE(raised.message == "Stream write error" || raised.message.starts_with("Cannot create file "))
                << raised.message;
            EXPECT_EQ(namesIn(readerFolder()), layerNames()) << "no temporary is left";
            for (int k = 0; k < kLayerCount; ++k)
                EXPECT_EQ(readFile(readerFolder() / layerFileName("k.jpg", k)), (Bytes{'o', 'l', 'd'})) << k;
        }
    }
    // Skips only when no option at all could be mounted.
    if (!tried)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
}

/// An ext2 image of `kilobytes` mounted over a folder through fuse2fs, which cannot unlink a file
/// still open when it has no room left to hide it; needs fuse2fs and the right to mount.
class FuseDisk {
public:
    // Makes an ext2 image with 1 KB blocks and mounts it with fuse2fs through the shell, output
    // discarded; any failure leaves mounted false.
    FuseDisk(const stdfs::path& folder, const stdfs::path& image, int kilobytes) : m_folder(folder)
    {
        const std::string make = "mke2fs -q -F -t ext2 -b 1024 '" + image.string() + "' " + std::to_string(kilobytes) +
                                 " >/dev/null 2>&1 && fuse2fs '" + image.string() + "' '" + folder.string() +
                                 "' -o fakeroot >/dev/null 2>&1";
        m_mounted = std::system(make.c_str()) == 0;
    }
    ~FuseDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    stdfs::path m_folder;
    bool m_mounted = false;
};

TEST_F(SetCommitTest, FullFuseDiskLeavesNoTemporary)
{
    const std::string big = putPhoto("big.jpg", encodeWithProgram(photoPixels(400, 300, 14)));
    stdfs::remove_all(readerFolder());
    stdfs::create_directories(readerFolder());
    // 2048 one-kilobyte blocks.
    const FuseDisk disk(readerFolder(), scratchFolder() / "disk.img", 2048);
    if (!disk.mounted())
        GTEST_SKIP() << "no fuse2fs disk can be mounted here";
    for (int k = 0; k < kLayerCount; ++k)
        writeFile(readerFolder() / layerFileName("k.jpg", k), Bytes{'o', 'l', 'd'});
    // All but about 130 KB taken: the new layers need more.
    writeFile(readerFolder() / "filler", Bytes(1700 * 1024));
    // What the file system reports as free for unprivileged writes.
    const auto freeBytes = [&] { return stdfs::space(readerFolder()).available; };
    const std::uintmax_t before = freeBytes();

    // Several failing splits in a row on the same disk: space a failed split kept would leave the
    // next one even less.
    for (const int threads : {1, 3, 10}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        EXPECT_EQ(raisedBy([&] { split(big, "k.jpg", kFolder, threads); }).message, "Stream write error");
        std::vector<std::string> names = namesIn(readerFolder());
        // lost+found is made by mke2fs and is not a split's file.
        std::erase(names, "filler");
        std::erase(names, "lost+found");
        EXPECT_EQ(names, layerNames()) << "no temporary is left";
        // Every byte a failed split took must be free again.
        EXPECT_GE(freeBytes(), before) << "the space is given back";
        for (int k = 0; k < kLayerCount; ++k)
            EXPECT_EQ(readFile(readerFolder() / layerFileName("k.jpg", k)), (Bytes{'o', 'l', 'd'})) << k;
    }
    // With room again, a split goes through.
    stdfs::remove(readerFolder() / "filler");
    // Proves the earlier failures came from the lack of room and not from anything they left
    // behind.
    EXPECT_EQ(raisedBy([&] { split(big, "k.jpg", kFolder, 3); }).message, "");
    std::vector<std::string> names = namesIn(readerFolder());
    std::erase(names, "lost+found");
    EXPECT_EQ(names, layerNames());
}

}  // namespace
