#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The Windows path namespace on a POSIX host.
///
/// A drive letter maps to a host folder: $XDG_DATA_HOME/interlayer/drives/<letter>
/// (default ~/.local/share/interlayer/drives/<letter>), a folder or a symlink to one.
/// Z: is the host root unless configured there; a path starting with "/" is a host path.
/// "\" and "/" both separate; names match without regard to letter case, an exact name first.
namespace fs {

/// Splits a Windows path into its root, drive and parts; never touches the disk.
///   e:\korvanta\bmp   => Drive E, {korvanta, bmp}
///   e:bmp             => DriveRelative E, {bmp}
///   \korvanta         => Rooted (current drive), {korvanta}
///   sub\a.jpg         => Relative, {sub, a.jpg}
///   /tmp/a.jpg        => Host, {tmp, a.jpg}
struct WinPath {
    enum class Root { Relative, Drive, DriveRelative, Rooted, Host };
    Root root = Root::Relative;
    char drive = 0;                  // upper case; set for Drive and DriveRelative
    std::vector<std::string> parts;  // empty parts dropped; "." and ".." kept as written
    bool trailingSeparator = false;
};
WinPath parsePath(std::string_view text);

/// The host folder that stands for a drive letter (may not exist).
std::filesystem::path driveFolder(char letter);

/// The current directory in Windows form, e.g. "E:\korvanta\bmp"; the process's real
/// working directory follows it. A chdir made behind our back is picked up on the next call.
std::string currentDirectory();

/// Enters a folder. EInOutError 2 when the last part is missing, 3 when an earlier part or
/// the drive is missing, 267 when the last part is a file; nothing changes on error.
void setCurrentDirectory(std::string_view path);

/// Drops the remembered current directory, so the next use takes the process's working
/// directory again under the drive folders configured then (tests change both).
void forgetCurrentDirectory();

/// The absolute Windows form of a path against the current directory, "." and ".." folded;
/// lexical only.   sub\..\a.jpg (in E:\x) => E:\x\a.jpg
std::string absolutePath(std::string_view path);

/// The host entry a Windows path names, resolving each part exact name first, then without
/// regard to case; nullopt when some part does not exist. A dangling link counts as existing.
std::optional<std::filesystem::path> resolveExisting(std::string_view path);

/// What a path names, told apart the way entering it fails on Windows.
enum class PathKind {
    Folder,
    File,           // exists and is no folder (a dangling link included)
    Missing,        // only the last part is missing: error 2
    ParentMissing,  // the drive or an earlier part is missing or no folder: error 3
};
PathKind pathKind(std::string_view path);

/// The Windows form of a host path: under a configured drive's folder it is that drive,
/// otherwise Z: (the host root), with the on-disk spelling of every part.
std::string windowsForm(const std::filesystem::path& host);

/// A file open for reading in pieces, while others may read but not write it. Its size is
/// taken at the open: reads end there, and a file that has shrunk since reads short.
class ReadingFile {
public:
    /// EFOpenError with the path as passed (empty path included), also for what is no plain
    /// file and for a file a writer holds.
    explicit ReadingFile(const std::string& path);
    ReadingFile(const ReadingFile&) = delete;
    ReadingFile& operator=(const ReadingFile&) = delete;
    ~ReadingFile();

    std::uint64_t size() const { return m_size; }
    /// Fills `into` from `offset` on, or as much of it as lies before size(); returns how many
    /// bytes that is. EReadError when the file gives fewer.
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) const;

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

/// Reads a whole file while others may read but not write it.
/// EFOpenError with the path as passed (empty path included), EReadError when it stops short.
std::vector<std::uint8_t> readWholeFile(const std::string& path);

/// A file written beside its target and renamed over it on commit, so nothing under the target
/// name changes until the new content is complete. The open file is held without sharing.
/// It has no name until commit; a killed writer leaves nothing in the folder (see Files.cpp).
/// One object per thread; several may write at once. The data is on the disk before its name
/// replaces the old file, and the folder's new entry after.
class ReplacingFile {
public:
    /// EFCreateError(path) when the file cannot be created (missing folder, no permission).
    explicit ReplacingFile(const std::string& path);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();  // drops the new content when not committed

    /// EWriteError when the data could not be written whole.
    void write(std::span<const std::uint8_t> bytes);
    /// Puts what was written on the disk, so that commit need not; EWriteError when the disk
    /// reports a failure. Each writer may sync its own file while others still write.
    void sync();
    /// Puts what has been written so far on the disk, for another thread while the writer goes on
    /// writing, so that sync() at the end waits for the rest only: a disk's cache flush takes as
    /// long as what was written since the one before. Errors are left to sync().
    void writeBack() noexcept;
    /// Syncs, renames over the target and syncs the folder; EFCreateError(path) when the target
    /// cannot be replaced.
    void commit();

    const std::string& path() const { return m_path; }

private:
    friend void commitTogether(std::span<ReplacingFile* const> files);

    std::filesystem::path createNamedTemporary(const std::filesystem::path& folder);
    void nameTemporary();
    void dropTemporary() noexcept;

    std::string m_path;
    std::filesystem::path m_folder;
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;  // empty while the file has no name
    int m_fd = -1;
    bool m_synced = false;
    std::uint64_t m_written = 0;
    std::uint64_t m_writebackFrom = 0;  // written before this, the disk has been asked to write
    static constexpr std::uint64_t kWritebackStep = 512 * 1024;
};

/// Renames several files of one folder over their targets as one unit: after a crash, a kill or
/// a power cut at any instant the folder holds either every old file or every new one, once the
/// next commitTogether() or readCommitted() in that folder has run (see Files.cpp). Commits into
/// one folder take turns. EFCreateError(path) of the first file whose temporary cannot be named
/// or whose target cannot be replaced; then no target has changed. EWriteError when a sync fails.
void commitTogether(std::span<ReplacingFile* const> files);

/// Finishes or undoes a commitTogether() into the folder (Windows path) that its process left
/// half done; nothing when there is none or the folder does not exist.
void finishInterruptedCommit(const std::string& folder);

/// Runs `open`, which opens files of the folder (Windows path) for reading, so that no
/// commitTogether() into that folder falls between its opens: what it opens is all of one
/// commit. It may run `open` more than once; the last run counts. An interrupted commit is
/// finished first.
void readCommitted(const std::string& folder, const std::function<void()>& open);

/// ReplacingFile, write, commit.
void writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

/// The Windows error code that stands for a failed POSIX call.
///   ENOENT => 2, ENOTDIR => 3, EACCES => 5, ENOSPC => 112, anything Windows lacks => 29
int windowsErrorCode(int posixError);

/// One entry of a folder as the host reports it.
struct DirEntry {
    std::string name;
    bool plainFile = false;  // a regular file or a link to one
    bool hidden = false;     // a name starting with "." on this host
};
/// The entries of an existing folder (Windows path). EInOutError when it cannot be read.
std::vector<DirEntry> listFolder(std::string_view path);

/// A name Windows could hold: not empty, no control characters and none of \ / : * ? " < > |
bool isValidWindowsName(std::string_view name);

/// Windows wildcard matching, without regard to case.
///   "*.*" matches every name, with or without a dot; "*.jpg" does not match "x.jpeg".
bool matchesMask(std::string_view name, std::string_view pattern);

/// Letter-case folding used for every name comparison (ASCII and the UTF-8 letters the host
/// knows). Equal folds mean the same name on a Windows file system.
std::string foldCase(std::string_view text);

}  // namespace fs
