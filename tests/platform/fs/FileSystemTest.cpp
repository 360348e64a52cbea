/*
 * Exercises the fs layer that maps Windows-style paths, with drive letters, backslashes and
 * case-insensitive names, onto host folders, using the TempDrives fixture whose drive() folders
 * back the drive letters. The WinPathTest cases check parsePath, matchesMask, foldCase and
 * isValidWindowsName without touching the disk. The fixture tests build files with
 * std::filesystem, then check absolutePath, resolveExisting, pathKind, windowsForm, the current
 * directory, whole-file and piece reads, listFolder, and the code or message each failure throws.
 * The save tests run ReplacingFile and writeWholeFile twice: once with unnamed temporaries, and
 * once with NoUnnamedFiles swapping the opener so that named hidden temporaries are used. They
 * also fork or spawn writers that are killed or stalled, and clear the scanned-folder record first
 * so that the next save looks through the folder.
 */
#include "TempDrives.h"

#include <base/Errors.h>
#include <platform/fs/FileSystem.h>
#include <platform/fs/Internal.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using Root = fs::WinPath::Root;

// Copies each char of the text into one byte, embedded NULs included, so expectations compare
// directly with the layer's byte vectors.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Lists every entry name, hidden ones included but never . or .., and sorts them by byte order so
// whole listings compare equal whatever order the directory iterator returns.
std::vector<std::string> namesIn(const stdfs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs work and returns the what() text of an Error it throws; other exception types propagate to
// the test, and a run that throws nothing yields "(no error)", so a missing throw shows as a plain
// string mismatch.
template <class Error, class Work>
std::string messageOf(Work&& work)
{
    try {
        work();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

// Tries to enter the path as current directory and returns the EInOutError code it fails with, or
// 0 when entering succeeds; any other exception propagates.
int errorCodeOf(const std::string& path)
{
    try {
        fs::setCurrentDirectory(path);
    } catch (const EInOutError& error) {
        return error.errorCode();
    }
    return 0;
}

using FileSystemTest = TempDrives;

/// Plays a file system that has no unnamed files (O_TMPFILE), as NFS and older kernels do,
/// for as long as it lives.
class NoUnnamedFiles {
public:
    // Installs an opener that fails every call with EOPNOTSUPP and keeps the opener it replaced,
    // which the destructor puts back; copying is deleted so that restore happens exactly once.
    NoUnnamedFiles()
        : m_previous(fs::detail::setUnnamedFileOpener([](const char*, mode_t) {
              errno = EOPNOTSUPP;
              return -1;
          }))
    {
    }
    NoUnnamedFiles(const NoUnnamedFiles&) = delete;
    NoUnnamedFiles& operator=(const NoUnnamedFiles&) = delete;
    ~NoUnnamedFiles() { fs::detail::setUnnamedFileOpener(m_previous); }

private:
    // The value setUnnamedFileOpener returned when the failing opener was installed.
    fs::detail::UnnamedFileOpener m_previous;
};

// The two modes each save test runs in: with whatever unnamed-file support the folder has, or with
// NoUnnamedFiles active.
enum class Temporaries { Unnamed, Named };
// Loop table pairing each mode with the label SCOPED_TRACE prints, so a failure shows which mode
// produced it.
const std::pair<Temporaries, const char*> kTemporaryKinds[] = {
    {Temporaries::Unnamed, "unnamed temporaries"},
    {Temporaries::Named, "named temporaries (no O_TMPFILE)"},
};

// Probes the host directly, not through the layer's opener, so tests know whether the Unnamed
// round really leaves no name; where O_TMPFILE is refused, both rounds expect a hidden name.
bool folderHasUnnamedFiles(const stdfs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Keeps only names that begin with a dot, the form named temporaries take; front() relies on
// directory entries having non-empty names.
std::vector<std::string> hiddenNamesIn(const stdfs::path& folder)
{
    std::vector<std::string> names = namesIn(folder);
    std::erase_if(names, [](const std::string& name) { return name.front() != '.'; });
    return names;
}

// Builds the temporary-name pattern these tests imitate, with the pid in lowercase hex, e.g. pid
// 4660 gives ".interlayer-1234-0-00000000.tmp"; 64 bytes hold any pid.
std::string temporaryNameOf(pid_t pid)
{
    char name[64];
    std::snprintf(name, sizeof name, ".interlayer-%x-0-00000000.tmp", unsigned(pid));
    return name;
}

/// Makes a file look last written two hours ago, past the age at which a temporary nobody
/// holds is stale.
void ageFile(const stdfs::path& path)
{
    // Two hours before now in seconds; both access and modification times are set to it.
    const std::time_t old = std::time(nullptr) - 2 * 3600;
    const timespec times[2] = {{old, 0}, {old, 0}};
    // AT_SYMLINK_NOFOLLOW ages a link itself, not its target; an ASSERT failing in a void helper
    // only returns from the helper, so the calling test carries on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Ages every hidden entry, folders included, which in the save tests are the temporaries and
// look-alikes left in the folder.
void ageHiddenFiles(const stdfs::path& folder)
{
    for (const std::string& name : hiddenNamesIn(folder))
        ageFile(folder / name);
}

/// Holds a file as a writer holds its temporary: a shared lock of its open file.
int lockAsWriter(const stdfs::path& path)
{
    // Takes an open-file-description read lock over the whole file (l_start and l_len are zero),
    // held for as long as the returned descriptor stays open, whatever the pid; returns -1 if open
    // or lock fails, and the caller closes the descriptor to release the lock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock{};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// A process id that is certainly gone: a child that ended and was reaped.
pid_t deadProcess()
{
    // The child exits at once and is reaped, so its pid names no process of ours; the number can
    // later be reused by an unrelated process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

/// A child that starts saving `count` large files into `folder` (E: path) and stops half-way,
/// until it is killed.
pid_t startSavesAndStop(const std::string& folder, int count)
{
    // The pipe reports readiness: the parent blocks in read until the child has opened all count
    // files and written into each, so the caller kills a child whose temporaries all exist; a read
    // that gets no byte reaps the child and returns -1.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        std::vector<std::unique_ptr<fs::ReplacingFile>> files;
        // One MiB of 0x5a per write and four writes per file, so each unfinished temporary holds 4
        // MiB.
        const std::vector<std::uint8_t> block(1 << 20, 0x5a);
        for (int i = 0; i < count; ++i) {
            // Targets layer.0 up to layer.(count-1) in the given folder; the vector keeps every
            // ReplacingFile alive, so none is committed or abandoned before the kill.
            files.push_back(std::make_unique<fs::ReplacingFile>(folder + "\\layer." + std::to_string(i)));
            for (int mb = 0; mb < 4; ++mb)
                files.back()->write(block);
        }
        const char byte = 1;
        // Without the ready byte the parent gives up, so the child exits with status 1 instead of
        // pausing.
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(1);
        // Sleeps forever so the temporaries stay open until the parent sends SIGKILL.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!started) {
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// Each case gives the root kind, the upper-cased drive letter (0 when none), the parts and whether
// a separator trails. Doubled separators make no empty parts, both slash kinds split, "." and ".."
// stay as parts, a leading slash alone is a host path, and a non-letter before a colon, as in
// "1:\x", stays a plain relative part.
TEST(WinPathTest, ParsePathSplitsWithoutTouchingTheDisk)
{
    struct Case {
        const char* text;
        Root root;
        char drive;
        std::vector<std::string> parts;
        bool trailing;
    };
    const Case cases[] = {
        {"e:\\korvanta\\bmp", Root::Drive, 'E', {"korvanta", "bmp"}, false},
        {"E:/korvanta/bmp/", Root::Drive, 'E', {"korvanta", "bmp"}, true},
        {"e:\\\\x\\\\y", Root::Drive, 'E', {"x", "y"}, false},
        {"e:\\", Root::Drive, 'E', {}, true},
        {"e:bmp", Root::DriveRelative, 'E', {"bmp"}, false},
        {"e:", Root::DriveRelative, 'E', {}, false},
        {"\\korvanta", Root::Rooted, 0, {"korvanta"}, false},
        {"sub\\a.jpg", Root::Relative, 0, {"sub", "a.jpg"}, false},
        {"..\\.\\a.jpg", Root::Relative, 0, {"..", ".", "a.jpg"}, false},
        {"/tmp/a.jpg", Root::Host, 0, {"tmp", "a.jpg"}, false},
        {"/", Root::Host, 0, {}, true},
        {"", Root::Relative, 0, {}, false},
        {"1:\\x", Root::Relative, 0, {"1:", "x"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::WinPath path = fs::parsePath(c.text);
        EXPECT_EQ(path.root, c.root);
        EXPECT_EQ(path.drive, c.drive);
        EXPECT_EQ(path.parts, c.parts);
        EXPECT_EQ(path.trailingSeparator, c.trailing);
    }
}

// With E:\x\y current, relative names join it, ".." stops at the drive root and "\foo" keeps only
// the drive. "e:foo" uses E:'s current folder, while F:, never entered, resolves "f:foo" against
// its root. Trailing separators drop except on a drive root, and host paths are normalised but
// keep their slash form.
TEST_F(FileSystemTest, AbsolutePathFoldsAgainstTheCurrentDirectory)
{
    stdfs::create_directories(drive('e') / "x/y");
    fs::setCurrentDirectory("e:\\x\\y");
    const std::pair<const char*, const char*> cases[] = {
        {"a.jpg", "E:\\x\\y\\a.jpg"},
        {"sub\\..\\a.jpg", "E:\\x\\y\\a.jpg"},
        {".", "E:\\x\\y"},
        {"..\\..\\..\\..\\a", "E:\\a"},
        {"\\foo", "E:\\foo"},
        {"e:foo", "E:\\x\\y\\foo"},
        {"f:foo", "F:\\foo"},
        {"e:\\x\\y\\", "E:\\x\\y"},
        {"E:\\", "E:\\"},
        {"e:", "E:\\x\\y"},
        {"/tmp//a/../b", "/tmp/b"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fs::absolutePath(text), expected);
    }
}

// Both a.jpg and A.JPG exist. An exact spelling wins; with only case-folded matches the first in
// byte order is taken, and uppercase sorts before lowercase, hence A.JPG. Every part of the path
// is matched this way. A missing name, a file used as a folder or a letter with no drive folder
// gives nullopt.
TEST_F(FileSystemTest, ResolutionPrefersTheExactNameThenIgnoresCase)
{
    makeFile(drive('e') / "a.jpg", "lower");
    makeFile(drive('e') / "A.JPG", "upper");
    makeFile(drive('e') / "Sub/Photo 01.jpg");
    const std::pair<const char*, std::optional<stdfs::path>> cases[] = {
        {"e:\\a.jpg", drive('e') / "a.jpg"},
        {"e:\\A.JPG", drive('e') / "A.JPG"},
        {"e:\\a.JPG", drive('e') / "A.JPG"},  // two candidates: the first in byte order
        {"E:\\SUB\\photo 01.JPG", drive('e') / "Sub/Photo 01.jpg"},
        {"e:/sub//PHOTO 01.jpg", drive('e') / "Sub/Photo 01.jpg"},
        {"e:\\sub", drive('e') / "Sub"},
        {"e:\\", drive('e')},
        {"e:\\missing.jpg", std::nullopt},
        {"e:\\a.jpg\\inside", std::nullopt},
        {"q:\\a.jpg", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fs::resolveExisting(text), expected);
    }
}

// The dangling symlink counts as File, so presence is judged by the link and not its target.
// ParentMissing covers a missing folder, a file used as a folder, and a drive with no folder, even
// for "q:\" itself.
TEST_F(FileSystemTest, PathKindTellsWhichPartIsMissing)
{
    makeFile(drive('e') / "x/a.jpg");
    stdfs::create_symlink(drive('e') / "x/gone.jpg", drive('e') / "x/dangling.jpg");
    const std::pair<const char*, fs::PathKind> cases[] = {
        {"e:\\x", fs::PathKind::Folder},
        {"e:\\X\\", fs::PathKind::Folder},
        {"e:\\", fs::PathKind::Folder},
        {"e:\\x\\A.JPG", fs::PathKind::File},
        {"e:\\x\\dangling.jpg", fs::PathKind::File},
        {"e:\\x\\missing", fs::PathKind::Missing},
        {"e:\\missing\\y", fs::PathKind::ParentMissing},
        {"e:\\x\\a.jpg\\y", fs::PathKind::ParentMissing},
        {"q:\\", fs::PathKind::ParentMissing},
        {"q:\\x", fs::PathKind::ParentMissing},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fs::pathKind(text), expected);
    }
}

// Drive folders live at data/interlayer/drives/<lower-case letter> under the fixture root.
// windowsForm maps a host path to the drive whose folder holds it, following symlinked drive
// folders from either side, and picks the longest matching folder, so disk/photos/x is P:\x rather
// than D:\photos\x.
TEST_F(FileSystemTest, DrivesMapToFoldersUnderTheDataHome)
{
    EXPECT_EQ(fs::driveFolder('E'), root() / "data/interlayer/drives/e");
    EXPECT_EQ(fs::driveFolder('e'), fs::driveFolder('E'));

    // F: is a symlink to a folder named elsewhere, so F:\Inner is reached both through the link
    // and at its target.
    const stdfs::path elsewhere = linkDrive('f', "elsewhere");
    stdfs::create_directories(elsewhere / "Inner");
    stdfs::create_directories(root() / "disk/photos/x");
    stdfs::create_directory_symlink(root() / "disk", drive('d'));
    stdfs::create_directory_symlink(root() / "disk/photos", drive('p'));

    const std::pair<stdfs::path, const char*> forms[] = {
        {drive('e'), "E:\\"},
        {drive('e') / ".", "E:\\"},
        {elsewhere / "Inner", "F:\\Inner"},     // the symlink's target
        {drive('f') / "Inner", "F:\\Inner"},    // through the symlink
        {root() / "disk/photos/x", "P:\\x"},    // the longest drive folder wins
        {root() / "disk", "D:\\"},
        {"/", "Z:\\"},
    };
    for (const auto& [host, expected] : forms) {
        SCOPED_TRACE(host);
        EXPECT_EQ(fs::windowsForm(host), expected);
    }
    // Outside every drive a host path gets a Z: prefix and backslashes, e.g. /tmp/r becomes
    // Z:\tmp\r.
    std::string outside = "Z:" + root().string();
    std::replace(outside.begin(), outside.end(), '/', '\\');
    EXPECT_EQ(fs::windowsForm(root()), outside);

    // Z: is the host root until it is configured; then host paths outside every drive keep
    // their host form.
    EXPECT_EQ(fs::resolveExisting("z:\\"), stdfs::path("/"));
    EXPECT_EQ(fs::resolveExisting(root().string()), root());
    // Once the z drive folder exists, "z:\zz" resolves under it instead of under the host root,
    // and the Z: fallback for root() ends.
    stdfs::create_directories(drive('z') / "zz");
    EXPECT_EQ(fs::resolveExisting("z:\\zz"), drive('z') / "zz");
    EXPECT_EQ(fs::windowsForm(root()), root().string());
    EXPECT_EQ(fs::windowsForm(drive('z') / "zz"), "Z:\\zz");
}

// Each step enters a path relative to the state left by the one before, so case order matters.
// ".." and "bmp" build on the first entry, and "e:korvanta" relies on E: having been left at its
// root by "\". The layer reports the on-disk spelling (KorVanta entered, korvanta shown), and the
// process working directory must equal the canonical host folder.
TEST_F(FileSystemTest, CurrentDirectoryRoundTripsAndTheProcessFollows)
{
    stdfs::create_directories(drive('e') / "korvanta/bmp");
    const stdfs::path target = linkDrive('f', "target");
    stdfs::create_directories(target / "Deep");

    struct Case {
        const char* enter;
        const char* windows;
        stdfs::path host;
    };
    const Case cases[] = {
        {"e:\\KorVanta\\BMP\\", "E:\\korvanta\\bmp", drive('e') / "korvanta/bmp"},
        {"..", "E:\\korvanta", drive('e') / "korvanta"},
        {"bmp", "E:\\korvanta\\bmp", drive('e') / "korvanta/bmp"},
        {"\\", "E:\\", drive('e')},
        {"f:deep", "F:\\Deep", target / "Deep"},
        {"e:korvanta", "E:\\korvanta", drive('e') / "korvanta"},
        {"/", "Z:\\", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enter);
        fs::setCurrentDirectory(c.enter);
        EXPECT_EQ(fs::currentDirectory(), c.windows);
        EXPECT_EQ(stdfs::current_path(), stdfs::canonical(c.host));
    }

    // A chdir made behind the layer's back is what counts next time.
    stdfs::current_path(drive('e') / "korvanta");
    EXPECT_EQ(fs::currentDirectory(), "E:\\korvanta");
    EXPECT_EQ(fs::absolutePath("a.jpg"), "E:\\korvanta\\a.jpg");
}

// Each failure is checked for its code and for leaving both the layer's and the process's
// directory at E:\x. Code 2 is a missing last part, the empty path included; code 3 is a missing
// or unusable parent or drive, mirroring PathKind Missing versus ParentMissing. A file named as a
// folder gets its own code.
TEST_F(FileSystemTest, EnteringAMissingFolderFailsAndChangesNothing)
{
    makeFile(drive('e') / "x/a.jpg");
    fs::setCurrentDirectory("e:\\x");
    const stdfs::path before = stdfs::current_path();
    const std::pair<const char*, int> cases[] = {
        {"e:\\x\\missing", 2},
        {"missing", 2},
        {"e:\\missing\\y", 3},
        {"q:\\", 3},
        {"q:\\x", 3},
        {"e:\\x\\a.jpg\\y", 3},
        {"e:\\x\\a.jpg", 267},
        {"", 2},
    };
    for (const auto& [text, code] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorCodeOf(text), code);
        EXPECT_EQ(fs::currentDirectory(), "E:\\x");
        EXPECT_EQ(stdfs::current_path(), before);
    }
    EXPECT_EQ(EInOutError(2).what(), std::string("File not found"));
    EXPECT_EQ(EInOutError(3).what(), std::string("Invalid filename"));
}

// The content has a NUL in the middle, so its length 7 is given explicitly; both the relative name
// and a differently cased absolute name read it, and an empty file gives an empty vector, not an
// error.
TEST_F(FileSystemTest, ReadWholeFileReadsRelativeAndCaseInsensitiveNames)
{
    makeFile(drive('e') / "x/Photo.JPG", std::string("\xff\xd8\0tail", 7));
    makeFile(drive('e') / "x/empty.jpg", "");
    fs::setCurrentDirectory("e:\\x");
    EXPECT_EQ(fs::readWholeFile("photo.jpg"), bytesOf(std::string("\xff\xd8\0tail", 7)));
    EXPECT_EQ(fs::readWholeFile("e:\\X\\PHOTO.jpg").size(), 7u);
    EXPECT_TRUE(fs::readWholeFile("empty.jpg").empty());

}

// Byte i holds the low byte of i*7+3, so a read from a wrong offset shows as wrong content.
// ReadingFile keeps the 1000-byte size it saw when opened: a read returns min(300, 1000 - offset)
// bytes, e.g. 10 at offset 990, and 0 at or past the end.
TEST_F(FileSystemTest, ReadingFileReadsPiecesUpToTheSizeItOpenedWith)
{
    std::string content(1000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + 3);
    makeFile(drive('e') / "x/Long.jpg", content);
    fs::setCurrentDirectory("e:\\x");
    const fs::ReadingFile file("long.JPG");
    ASSERT_EQ(file.size(), 1000u);

    // Pieces of every size, also across the end: what lies before the end, then nothing.
    std::vector<std::uint8_t> piece(300);
    for (const std::uint64_t offset : {0u, 1u, 299u, 700u, 999u, 1000u, 5000u}) {
        SCOPED_TRACE(offset);
        const std::size_t got = file.read(offset, piece);
        const std::size_t expected = offset >= 1000 ? 0 : std::min<std::size_t>(300, 1000 - offset);
        ASSERT_EQ(got, expected);
        EXPECT_EQ(std::string(piece.begin(), piece.begin() + std::ptrdiff_t(got)),
                  content.substr(std::min<std::size_t>(offset, 1000), got));
    }

    // Growing does not move the end; shrinking under an open file is a read error, as a
    // whole-file read stopping short is.
    makeFile(drive('e') / "x/Long.jpg", content + "more");
    // The file has grown to 1004 bytes, yet a read at 990 still stops at the opened size: 10
    // bytes, not 14.
    EXPECT_EQ(file.read(990, piece), 10u);
    // After truncation to 500 bytes, 300 bytes from offset 0 still fit. A read at 400 expects
    // min(300, 600) = 300 bytes but finds only 100, so it throws EReadError.
    stdfs::resize_file(drive('e') / "x/Long.jpg", 500);
    EXPECT_EQ(file.read(0, piece), 300u);
    EXPECT_EQ(messageOf<EReadError>([&] { file.read(400, piece); }), EReadError().what());
    // Opening a missing name throws EFOpenError carrying the path as given.
    EXPECT_EQ(messageOf<EFOpenError>([] { fs::ReadingFile("e:\\x\\none.jpg"); }), "Cannot open file e:\\x\\none.jpg");
}

// Each failure message carries the caller's spelling, not the resolved host path. A folder, a
// dangling link and a FIFO all fail to open, as do missing names and an unknown drive.
TEST_F(FileSystemTest, ReadWholeFileNamesThePathAsPassed)
{
    makeFile(drive('e') / "x/a.jpg");
    stdfs::create_symlink(drive('e') / "x/gone.jpg", drive('e') / "x/dangling.jpg");
    ::mkfifo((drive('e') / "x/pipe.jpg").c_str(), 0644);
    fs::setCurrentDirectory("e:\\x");
    const std::pair<const char*, const char*> cases[] = {
        {"", "Cannot open file "},
        {"nope.jpg", "Cannot open file nope.jpg"},
        {"e:\\nope\\a.jpg", "Cannot open file e:\\nope\\a.jpg"},
        {"e:\\x", "Cannot open file e:\\x"},
        {"dangling.jpg", "Cannot open file dangling.jpg"},
        {"pipe.jpg", "Cannot open file pipe.jpg"},
        {"q:\\a.jpg", "Cannot open file q:\\a.jpg"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(messageOf<EFOpenError>([&] { fs::readWholeFile(path); }), message);
    }
    // Root ignores permission bits, so the unreadable-file case runs only for other users.
    if (::geteuid() != 0) {
        stdfs::permissions(drive('e') / "x/a.jpg", stdfs::perms::none);
        EXPECT_EQ(messageOf<EFOpenError>([] { fs::readWholeFile("a.jpg"); }),
                  "Cannot open file a.jpg");
    }
}

// Runs once per temporary kind; the last lines of the loop remove b.jpg and reset a.JPG to "old",
// so the second round starts from the same folder.
TEST_F(FileSystemTest, ReplacingFileReplacesOnlyOnCommit)
{
    const stdfs::path folder = drive('e') / "out";
    makeFile(folder / "a.JPG", "old");
    // Probed before any NoUnnamedFiles exists, so it reflects the host file system and not the
    // test opener.
    const bool unnamedFiles = folderHasUnnamedFiles(folder);
    fs::setCurrentDirectory("e:\\out");
    for (const auto& [kind, label] : kTemporaryKinds) {
        SCOPED_TRACE(label);
        std::optional<NoUnnamedFiles> named;
        if (kind == Temporaries::Named)
            named.emplace();
        {
            // "A.jpg" resolves to the existing a.JPG, so the commit replaces that name rather than
            // adding a second spelling.
            fs::ReplacingFile file("A.jpg");
            file.write(bytesOf("new "));
            file.write(bytesOf("content"));
            EXPECT_EQ(contentOf(folder / "a.JPG"), "old");
            // The unfinished file has no name, or a hidden one beside the target.
            const auto names = namesIn(folder);
            if (kind == Temporaries::Unnamed && unnamedFiles) {
                EXPECT_EQ(names, std::vector<std::string>{"a.JPG"});
            } else {
                ASSERT_EQ(names.size(), 2u);
                EXPECT_EQ(names[0].front(), '.');
            }
            file.commit();
            file.commit();  // once is enough
        }
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"a.JPG"});  // no second spelling
        EXPECT_EQ(contentOf(folder / "a.JPG"), "new content");

        {
            // Destroyed without commit: the written bytes and the temporary vanish and the target
            // keeps its content.
            fs::ReplacingFile file("e:\\OUT\\a.jpg");
            file.write(bytesOf("abandoned"));
        }
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"a.JPG"});
        EXPECT_EQ(contentOf(folder / "a.JPG"), "new content");

        // An empty write still creates the file, with zero bytes.
        fs::writeWholeFile("e:\\out\\b.jpg", bytesOf(""));
        EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"a.JPG", "b.jpg"}));
        EXPECT_EQ(stdfs::file_size(folder / "b.jpg"), 0u);
        stdfs::remove(folder / "b.jpg");
        makeFile(folder / "a.JPG", "old");
    }
}

TEST_F(FileSystemTest, ReplacementKeepsTheOldFilesPermissions)
{
    const stdfs::path folder = drive('e') / "out";
    makeFile(folder / "a.jpg", "old");
    // Mode 0640 on the target; after each replacement the new file must carry the same mode, for
    // both temporary kinds.
    stdfs::permissions(folder / "a.jpg", stdfs::perms::owner_read | stdfs::perms::owner_write |
                                             stdfs::perms::group_read);
    for (const auto& [kind, label] : kTemporaryKinds) {
        SCOPED_TRACE(label);
        std::optional<NoUnnamedFiles> named;
        if (kind == Temporaries::Named)
            named.emplace();
        fs::writeWholeFile("e:\\out\\a.jpg", bytesOf("new"));
        EXPECT_EQ(stdfs::status(folder / "a.jpg").permissions(),
                  stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
    }
}

// A save killed half-way (SIGKILL here; a crash or a power cut alike) leaves the folder as it
// was, and no temporary outlives the first save after it has gone stale.
TEST_F(FileSystemTest, KilledSavesLeaveNothingBehind)
{
    const stdfs::path folder = drive('e') / "bmp";
    makeFile(folder / "layer.0", "old layer");
    makeFile(folder / "photo.jpg", "kept");
    const std::vector<std::string> before = namesIn(folder);
    const bool unnamedFiles = folderHasUnnamedFiles(folder);
    for (const auto& [kind, label] : kTemporaryKinds) {
        SCOPED_TRACE(label);
        std::optional<NoUnnamedFiles> named;
        if (kind == Temporaries::Named)
            named.emplace();

        // Ten files of 4 MiB each are open and unfinished in the child when it is killed.
        const pid_t child = startSavesAndStop("e:\\bmp", 10);
        ASSERT_GT(child, 0);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Confirms the child died of the signal rather than exiting on its own.
        ASSERT_TRUE(WIFSIGNALED(status));
        // Unnamed temporaries vanish with the process; named ones stay behind as ten hidden files.
        if (kind == Temporaries::Unnamed && unnamedFiles)
            EXPECT_EQ(namesIn(folder), before);
        else
            EXPECT_EQ(hiddenNamesIn(folder).size(), 10u);  // until they are stale
        EXPECT_EQ(contentOf(folder / "layer.0"), "old layer");

        // Not yet stale: a writer may only be slow.
        fs::detail::forgetScannedFolders();
        fs::writeWholeFile("e:\\bmp\\layer.1", bytesOf("new layer"));
        if (kind == Temporaries::Named || !unnamedFiles) {
            EXPECT_EQ(hiddenNamesIn(folder).size(), 10u);
        }
        // Once aged past the stale limit, the next scanning save removes all ten, leaving the
        // original names plus layer.1.
        ageHiddenFiles(folder);
        fs::detail::forgetScannedFolders();
        fs::writeWholeFile("e:\\bmp\\layer.1", bytesOf("new layer"));
        std::vector<std::string> after = before;
        after.push_back("layer.1");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(namesIn(folder), after);
        // Removed so that the second round's expected listing starts from the same names.
        stdfs::remove(folder / "layer.1");
    }
}

// Only temporaries nobody holds are removed: a live writer, here or in a process we cannot
// see, keeps its own however old it looks. So do files that only look like temporaries.
TEST_F(FileSystemTest, SavesLeaveTheTemporariesOfLiveWritersAlone)
{
    const stdfs::path folder = drive('e') / "bmp";
    stdfs::create_directories(folder);
    // Named temporaries throughout, so every writer leaves a hidden file that the scan must judge.
    const NoUnnamedFiles named;

    // Another process of ours, half-way through its saves.
    const pid_t child = startSavesAndStop("e:\\bmp", 2);
    ASSERT_GT(child, 0);
    // A save of this process in another thread.
    fs::ReplacingFile ownSave("e:\\bmp\\own.jpg");
    ownSave.write(bytesOf("own"));
    // A writer that looks dead from here (another pid namespace) but holds its lock.
    const std::string lockedName = temporaryNameOf(deadProcess());
    makeFile(folder / lockedName, "locked");
    const int lockedFd = lockAsWriter(folder / lockedName);
    ASSERT_GE(lockedFd, 0);
    // Names that only look like ours, and a dead writer's folder.
    const std::vector<std::string> foreign = {".interlayer-zz-0-00000000.tmp", ".interlayer-0-0.tmp",
                                              ".interlayer.tmp", ".other-1-1-1.tmp"};
    for (const std::string& name : foreign)
        makeFile(folder / name);
    // A folder carrying a dead writer's temporary name must stay, since it is not a file.
    stdfs::create_directories(folder / temporaryNameOf(deadProcess()));
    const std::string staleName = temporaryNameOf(deadProcess());
    makeFile(folder / staleName, "stale");
    // Every hidden entry is now two hours old, the child's and this process's live temporaries
    // included.
    ageHiddenFiles(folder);

    fs::detail::forgetScannedFolders();
    // Of all the old hidden entries, only staleName, an unlocked old file of a reaped pid, may be
    // removed.
    fs::writeWholeFile("e:\\bmp\\other.jpg", bytesOf("other"));
    const std::vector<std::string> hidden = hiddenNamesIn(folder);
    EXPECT_EQ(std::count(hidden.begin(), hidden.end(), staleName), 0);
    EXPECT_EQ(std::count(hidden.begin(), hidden.end(), lockedName), 1);
    for (const std::string& name : foreign)
        EXPECT_EQ(std::count(hidden.begin(), hidden.end(), name), 1) << name;
    // Two of the child's, one of ours, the locked one, the foreign names and the folder.
    EXPECT_EQ(hidden.size(), 2u + 1u + 1u + foreign.size() + 1u);

    // Committing after the scan shows that the scan left this ReplacingFile's temporary in place.
    ownSave.commit();
    EXPECT_EQ(contentOf(folder / "own.jpg"), "own");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(lockedFd);
    // With the child killed and the lock released, a new scan removes their old temporaries,
    // leaving only the foreign names and the folder.
    fs::detail::forgetScannedFolders();
    fs::writeWholeFile("e:\\bmp\\other.jpg", bytesOf("other"));
    EXPECT_EQ(hiddenNamesIn(folder).size(), foreign.size() + 1u);
}

// A file a user gave a temporary's name is removed only when it is this user's and old: the
// owner and the age rule out what no lock can tell apart.
TEST_F(FileSystemTest, UserFilesNamedLikeTemporariesSurviveSaves)
{
    const stdfs::path folder = drive('e') / "bmp";
    stdfs::create_directories(folder);
    // One name reused for all four cases; each case removes it at the end so the next starts
    // fresh.
    const std::string name = ".interlayer-3fffff-1-cafe.tmp";
    struct Case {
        const char* label;
        bool old;
        bool otherOwner;
        bool survives;
    };
    const Case cases[] = {
        {"young, ours", false, false, true},
        {"old, another user's", true, true, true},
        {"young, another user's", false, true, true},
        {"old, ours: stale", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Giving a file another owner needs root, so for other users the other-owner cases print a
        // note and are skipped.
        if (c.otherOwner && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only root can give a file another owner\n", c.label);
            continue;
        }
        makeFile(folder / name, "the user's");
        if (c.otherOwner) {
            // Hands the file to uid and gid 65534, which differ from the root user running this.
            ASSERT_EQ(::chown((folder / name).c_str(), 65534, 65534), 0);
        }
        if (c.old)
            ageFile(folder / name);
        fs::detail::forgetScannedFolders();
        // A scanning save into the same folder; it must land in every case, while only the old
        // file owned by this user is removed.
        fs::writeWholeFile("e:\\bmp\\layer.0", bytesOf("layer"));
        EXPECT_EQ(stdfs::exists(folder / name), c.survives);
        EXPECT_EQ(contentOf(folder / "layer.0"), "layer");
        // stdfs::remove returns false without throwing when the file is already gone, as in the
        // stale case.
        stdfs::remove(folder / name);
    }
}

// Ten saves into one folder (a split) look through it once.
TEST_F(FileSystemTest, AFolderIsLookedThroughOncePerSplit)
{
    const stdfs::path folder = drive('e') / "bmp";
    stdfs::create_directories(folder);
    // The first save after clearing scans the folder and records it; the stale file is created
    // only afterwards.
    fs::detail::forgetScannedFolders();
    fs::writeWholeFile("e:\\bmp\\layer.0", bytesOf("layer"));
    const std::string staleName = temporaryNameOf(deadProcess());
    makeFile(folder / staleName, "stale");
    ageFile(folder / staleName);
    // Nine more saves into the recorded folder do not look through it again, so the stale file
    // survives them.
    for (int k = 1; k < 10; ++k)
        fs::writeWholeFile("e:\\bmp\\layer." + std::to_string(k), bytesOf("layer"));
    EXPECT_TRUE(stdfs::exists(folder / staleName));
    // Clearing the record makes the next save scan again and remove the stale file.
    fs::detail::forgetScannedFolders();
    fs::writeWholeFile("e:\\bmp\\layer.0", bytesOf("layer"));
    EXPECT_FALSE(stdfs::exists(folder / staleName));
}

/// A process running `arguments`, its standard input and output on pipes.
struct Process {
    pid_t pid = -1;
    int input = -1;
    int output = -1;

    // Both pipes are close-on-exec, and dup2 clears that flag on descriptors 0 and 1, so the child
    // program keeps only its stdin and stdout ends. If pipe creation fails, pid stays -1 and
    // finish returns -1; if exec fails the child exits with 127.
    explicit Process(const std::vector<std::string>& arguments)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // argv points into arguments, which outlive the exec call in the child.
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent has closed the child's ends, so each side sees end of file once the other
        // closes.
        input = in[1];
        output = out[0];
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process()
    {
        finish();
    }

    // Reads one byte at a time up to a newline, which it drops; end of output or a read error
    // returns what was read so far, possibly empty. It blocks until the child writes a line or
    // closes its output.
    std::string readLine() const
    {
        std::string line;
        char c;
        while (::read(output, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    /// Closes its input, waits for it and gives its exit status (-1 when it did not exit).
    int finish()
    {
        // Closing input first gives the child end of input. Each descriptor and the pid are
        // exchanged for -1, so a second call, such as the destructor's after an explicit finish,
        // closes nothing and returns -1.
        if (input >= 0)
            ::close(std::exchange(input, -1));
        if (output >= 0)
            ::close(std::exchange(output, -1));
        int status = 0;
        // No child, a failed waitpid, or a child ended by a signal gives -1.
        if (pid <= 0 || ::waitpid(std::exchange(pid, -1), &status, 0) < 0 || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
};

// Prefix that runs a command as the first process of a new pid namespace with its own /proc, where
// this process's pids are not visible.
const std::vector<std::string> kOtherPidNamespace = {"unshare", "--pid", "--fork", "--mount-proc"};

// Runs true under the prefix; exit status 0 shows that unshare is allowed here.
bool otherPidNamespacesWork()
{
    std::vector<std::string> command = kOtherPidNamespace;
    command.push_back("true");
    return Process(command).finish() == 0;
}

// Two saves into one folder from two pid namespaces, where neither can see the other's
// process: the first stalls just before its rename with a temporary that looks two hours old,
// while the second runs its whole save and looks through the folder. Both land.
TEST_F(FileSystemTest, SavesFromTwoPidNamespacesBothLand)
{
    if (!otherPidNamespacesWork())
        GTEST_SKIP() << "unshare --pid --fork --mount-proc is refused here (it needs root, or user "
                        "namespaces the system allows)";
    const stdfs::path folder = drive('e') / "bmp";
    stdfs::create_directories(folder);
    for (const auto& [kind, label] : kTemporaryKinds) {
        SCOPED_TRACE(label);
        // The Named round passes --named to both helpers.
        const std::vector<std::string> options =
            kind == Temporaries::Named ? std::vector<std::string>{"--named"} : std::vector<std::string>{};
        // The first helper runs in this namespace with --hold; the test waits for its "holding"
        // line and then expects exactly one hidden file.
        std::vector<std::string> first = {SAVE_HELPER, (folder / "a.~~~").string(), "first", "--hold"};
        first.insert(first.end(), options.begin(), options.end());
        Process stalled(first);
        ASSERT_EQ(stalled.readLine(), "holding");
        ASSERT_EQ(hiddenNamesIn(folder).size(), 1u);

        std::vector<std::string> second = kOtherPidNamespace;
        second.insert(second.end(), {SAVE_HELPER, (folder / "b.~~~").string(), "second"});
        second.insert(second.end(), options.begin(), options.end());
        // The second helper runs to completion in the new namespace, where the first's pid cannot
        // be seen; the first's temporary must survive that save's scan.
        EXPECT_EQ(Process(second).finish(), 0);
        EXPECT_EQ(hiddenNamesIn(folder).size(), 1u);  // the first's temporary is still there

        // finish closes the stalled helper's input and waits; it must exit 0 with both files in
        // place and no temporary left.
        EXPECT_EQ(stalled.finish(), 0);
        EXPECT_EQ(contentOf(folder / "a.~~~"), "first");
        EXPECT_EQ(contentOf(folder / "b.~~~"), "second");
        EXPECT_EQ(hiddenNamesIn(folder), std::vector<std::string>{});
        stdfs::remove(folder / "a.~~~");
        stdfs::remove(folder / "b.~~~");
    }
}

TEST_F(FileSystemTest, FailedCreateLeavesTheOldFileAlone)
{
    const stdfs::path folder = drive('e') / "out";
    makeFile(folder / "keep.jpg", "kept");
    stdfs::create_directories(folder / "dir.jpg");
    fs::setCurrentDirectory("e:\\out");

    // Each failing writeWholeFile must throw EFCreateError naming the path as passed. The list is
    // a vector so the non-root case can be appended.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"e:\\missing\\a.jpg", "Cannot create file e:\\missing\\a.jpg"},
        {"dir.jpg", "Cannot create file dir.jpg"},
        {"bad*name.jpg", "Cannot create file bad*name.jpg"},
        {"e:\\", "Cannot create file e:\\"},
        {"", "Cannot create file "},
        {"q:\\a.jpg", "Cannot create file q:\\a.jpg"},
    };
    if (::geteuid() != 0) {
        stdfs::create_directories(drive('e') / "locked");
        makeFile(drive('e') / "locked/keep.jpg", "kept");
        // Read and execute only: the folder can be entered, but no file can be created or renamed
        // in it; root bypasses this, hence the guard.
        stdfs::permissions(drive('e') / "locked", stdfs::perms::owner_read | stdfs::perms::owner_exec);
        cases.push_back({"e:\\locked\\keep.jpg", "Cannot create file e:\\locked\\keep.jpg"});
    }
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(messageOf<EFCreateError>([&] { fs::writeWholeFile(path, bytesOf("new")); }), message);
    }
    // No failure may leave a temporary or touch keep.jpg.
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"dir.jpg", "keep.jpg"}));
    EXPECT_EQ(contentOf(folder / "keep.jpg"), "kept");
}

TEST_F(FileSystemTest, ShortWriteIsAnErrorAndNothingIsReplaced)
{
    const stdfs::path folder = drive('e') / "out";
    makeFile(folder / "a.jpg", "old");
    // A file size limit makes write() stop short, as a full disk would.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // A 1000-byte soft limit against a single 5000-byte write.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = messageOf<EWriteError>([&] {
        fs::ReplacingFile file("e:\\out\\a.jpg");
        file.write(std::vector<std::uint8_t>(5000, 0x55));
        file.commit();
    });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    // The write failure surfaces as EWriteError, and the target keeps its old content with no
    // temporary left.
    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(contentOf(folder / "a.jpg"), "old");
}

// Eight threads each save their own file twenty times with growing sizes, so the last round writes
// 4096 + 19 bytes of value i. Exceptions are caught into failures and checked after join, since
// one escaping a thread would call std::terminate.
TEST_F(FileSystemTest, ReplacingFilesFromSeveralThreads)
{
    stdfs::create_directories(drive('e') / "out");
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> failures(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &failures] {
            try {
                for (int round = 0; round < 20; ++round) {
                    const std::string name = "e:\\out\\layer" + std::to_string(i) + ".jpg";
                    fs::writeWholeFile(name, std::vector<std::uint8_t>(4096 + round, std::uint8_t(i)));
                }
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(failures[i]);
        const auto bytes = fs::readWholeFile("e:\\out\\layer" + std::to_string(i) + ".jpg");
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(4096 + 19, std::uint8_t(i)));
    }
    // Exactly eight names: no temporary outlived any thread's saves.
    EXPECT_EQ(namesIn(drive('e') / "out").size(), 8u);
}

// Links are judged by their target: link.jpg points at a file and is plain, while links to a
// folder or to nothing are not. hidden follows a leading dot. Entries are sorted here, so the test
// does not rely on listFolder's order.
TEST_F(FileSystemTest, ListFolderReportsKindsAndHiddenNames)
{
    const stdfs::path folder = drive('e') / "list";
    makeFile(folder / "a.jpg");
    makeFile(folder / ".hidden.jpg");
    stdfs::create_directories(folder / "sub.jpg");
    stdfs::create_symlink(folder / "a.jpg", folder / "link.jpg");
    stdfs::create_symlink(folder / "sub.jpg", folder / "dirlink.jpg");
    stdfs::create_symlink(folder / "gone", folder / "dangling.jpg");

    std::vector<fs::DirEntry> entries = fs::listFolder("E:\\LIST");
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
    struct Expected {
        const char* name;
        bool plainFile;
        bool hidden;
    };
    const Expected expected[] = {
        {".hidden.jpg", true, true}, {"a.jpg", true, false},     {"dangling.jpg", false, false},
        {"dirlink.jpg", false, false}, {"link.jpg", true, false}, {"sub.jpg", false, false},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].plainFile, expected[i].plainFile);
        EXPECT_EQ(entries[i].hidden, expected[i].hidden);
    }

    // The same codes as entering a folder: 2 for a missing folder, 3 for a missing parent, and a
    // file path gets the code seen before for a file.
    const std::pair<const char*, int> errors[] = {
        {"e:\\missing", 2}, {"e:\\missing\\x", 3}, {"e:\\list\\a.jpg", 267}};
    for (const auto& [path, code] : errors) {
        SCOPED_TRACE(path);
        try {
            fs::listFolder(path);
            ADD_FAILURE() << "no error";
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.errorCode(), code);
        }
    }
}

// Matching ignores case and counts characters, not bytes (é fills one ?). "*.*" also matches names
// with no dot, "x.*" matches x itself, an empty mask matches nothing, and stars or semicolons in
// the name are plain characters.
TEST(WinPathTest, MasksFollowWindowsWildcardsIgnoringCase)
{
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    const Case cases[] = {
        {"a.jpg", "*.jpg", true},
        {"B.JPG", "*.jpg", true},
        {"x.jpeg", "*.jpg", false},
        {"x.jpg.txt", "*.jpg", false},
        {"archive.tar.jpg", "*.jpg", true},
        {"README", "*.*", true},
        {"a.b.c", "*.*", true},
        {"x", "x.*", true},
        {"xy", "x.*", false},
        {"a.jpg", "?.jpg", true},
        {"ab.jpg", "?.jpg", false},
        {"é.jpg", "?.jpg", true},  // one character, two bytes
        {"ÄRGER.JPG", "ä*.jpg", true},
        {"photo 01.jpg", "PHOTO*01.JPG", true},
        {"a.jpg", "a.jpg", true},
        {"a.jpg", "", false},
        {"abc", "a*b*c*", true},
        {"acb", "a*b?c", false},
        {"*.jpg", "*", true},  // a star in the name does not use up the mask's star
        {"*.*;*.jpg", "*.*", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " vs " + c.mask);
        EXPECT_EQ(fs::matchesMask(c.name, c.mask), c.matches);
    }
}

TEST(WinPathTest, FoldCaseAndValidNames)
{
    const std::pair<const char*, const char*> folds[] = {
        {"ABC.Jpg", "abc.jpg"},
        {"ÄÖÜ", "äöü"},
        {"ΣΟΦΊΑ", "σοφία"},
        {"Straße", "straße"},
        {"\xff\xc3(", "\xff\xc3("},  // malformed bytes stay as they are
    };
    for (const auto& [text, folded] : folds) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fs::foldCase(text), folded);
    }

    const std::pair<const char*, bool> names[] = {
        {"Photo 01.jpg", true}, {"東京.jpg", true}, {"a\\b.jpg", false}, {"a:b", false},
        {"a*.jpg", false},      {"a?.jpg", false},  {"a\"b", false},    {"a|b", false},
        {"a<b>", false},        {"tab\t", false},   {"", false},
    };
    for (const auto& [name, valid] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::isValidWindowsName(name), valid);
    }
}

}  // namespace
