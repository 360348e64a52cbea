// Whole-file reads and the write-beside-then-rename save.
//
// A save writes into a file without a name (O_TMPFILE) in the target's folder and names it
// only to rename it over the target, so a killed or crashed writer leaves nothing behind.
// Where the file system has no unnamed files the temporary is a hidden file,
// .interlayer-<pid>-<counter>-<tag>.tmp, and saves remove those that writers left behind.
//
// A writer holds an open-file-description lock on its temporary from before the temporary has
// a name (or, named, from right after creating it) until after the rename. A temporary is
// stale, and removed, only when all of these hold:
//   - its lock can be taken, through a descriptor open for writing (NFS grants no other);
//   - it is a regular file of this user;
//   - it was last written more than kStaleAge ago (which also covers the instant between
//     creating a named temporary and locking it).
// Process ids are not looked at: they mean nothing across pid namespaces or NFS clients.
// Where the file system gives no locks at all, nothing is removed.
//
// A commit of several files (commitTogether) makes them one unit, under an exclusive lock on the
// folder's lock file, .interlayer-lock, which stays:
//   1. each file's data is synced, by its writer (the writers run in parallel);
//   2. an empty record, .interlayer-commit, is created; then each temporary gets a name,
//      .interlayer-commit-<n>.tmp, and the record lists them with their targets and ends in
//      "end"; it is synced, then the folder;
//   3. the temporaries are renamed over their targets, the folder is synced, the record removed.
// Whoever meets a record under the lock meets one whose writer died, and carries it through:
// a record that ends in "end" names complete, synced temporaries, which are renamed into place;
// any other is dropped with the temporaries. A temporary only has its name while a record
// exists, so nothing is left either way. Readers (readCommitted) take the lock shared while they
// open a set's files: an open file keeps its content whatever is renamed over its name after.
//
// The lock is per folder, not per set: the record and the temporaries can then have fixed names
// that the next command finds without reading the folder, and a commit takes milliseconds, so
// splits of different photographs into one folder lose little by taking turns.
// Where the file system gives no locks, a commit goes on without one: a crash is still carried
// through by the next commit, but two commits into one folder at the same time can mix.
#include "Internal.h"

#include <base/Errors.h>
#include <base/LargePages.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <string_view>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs {

namespace stdfs = std::filesystem;

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

constexpr std::string_view kTemporaryPrefix = ".interlayer-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// A name nobody else picks: process, a per-process counter and a random tag.
//   .interlayer-<pid>-<counter>-<tag>.tmp, all in hex
std::string temporaryName()
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    char name[64];
    std::snprintf(name, sizeof name, ".interlayer-%x-%x-%08x.tmp", unsigned(::getpid()),
                  counter.fetch_add(1), unsigned(random()));
    return name;
}

bool isHex(std::string_view text)
{
    return !text.empty() && text.size() <= 8 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether a name is one temporaryName() gives: three hex parts between prefix and suffix.
bool isTemporaryName(std::string_view name)
{
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
        return false;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    const std::size_t first = name.find('-');
    const std::size_t second = first == std::string_view::npos ? first : name.find('-', first + 1);
    return second != std::string_view::npos && isHex(name.substr(0, first)) &&
           isHex(name.substr(first + 1, second - first - 1)) && isHex(name.substr(second + 1));
}

// A lock on the whole file, held by the open file description (not the process), so that
// closing another descriptor of the file keeps it. A writer takes it shared: readers that lock
// the target (flock, which NFS maps to the same locks) can still take theirs.
bool lockFile(int fd, short type)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

enum class Lock { Taken, Held, Unavailable };

Lock tryExclusiveLock(int fd)
{
    if (lockFile(fd, F_WRLCK))
        return Lock::Taken;
    return errno == EAGAIN || errno == EACCES ? Lock::Held : Lock::Unavailable;
}

bool olderThanStaleAge(const struct stat& st)
{
    const auto written = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    return std::chrono::system_clock::now() - written > detail::kStaleAge;
}

// One look at a temporary's name: stale by the rules above.
bool isStale(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && olderThanStaleAge(st);
}

// Removes the temporaries writers left in a folder: killed, crashed or cut off by a power
// failure between create and commit. Best effort; nothing here fails a save.
void removeStaleTemporaries(const stdfs::path& folder) noexcept
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        // Looked at by name first: opening a device or fifo could have effects of its own.
        struct stat named;
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !isStale(named))
            continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat opened;
        if (::fstat(fd, &opened) == 0 && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev &&
            isStale(opened)) {
            const Lock lock = tryExclusiveLock(fd);
            if (lock == Lock::Unavailable) {
                ::close(fd);
                break;  // no locks here: nothing tells a stalled writer from a gone one
            }
            // The name must still be the file locked: a writer renames its temporary away only
            // while it holds the lock.
            struct stat again;
            if (lock == Lock::Taken && ::fstatat(dirFd, entry->d_name, &again, AT_SYMLINK_NOFOLLOW) == 0 &&
                again.st_ino == opened.st_ino && again.st_dev == opened.st_dev)
                ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Every save of a split goes into one folder: it is looked through once, not for each file.
// A temporary only becomes stale after kStaleAge, so looking more often finds nothing sooner.
std::mutex g_scannedMutex;
std::map<std::string, std::chrono::steady_clock::time_point> g_scanned;

bool dueForScan(const stdfs::path& folder)
{
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(g_scannedMutex);
    std::erase_if(g_scanned, [&](const auto& entry) { return now - entry.second >= detail::kRescanInterval; });
    return g_scanned.try_emplace(folder.string(), now).second;
}

int openUnnamedFile(const char* folder, mode_t mode)
{
    // Read and write: the writer's shared lock needs a descriptor open for reading.
    return ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, mode);
}

std::atomic<detail::UnnamedFileOpener> g_unnamedFileOpener{openUnnamedFile};
std::atomic<detail::BeforeRename> g_beforeRename{nullptr};

// The errors of a file system (or kernel) without unnamed files, as opposed to a folder we may
// not write to.
bool refusesUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Naming an unnamed file goes through /proc; without it, temporaries get their names at once.
bool canNameUnnamedFiles()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

std::atomic<detail::SaveObserver> g_saveObserver{nullptr};

void observe(std::string_view step, const stdfs::path& path)
{
    if (const detail::SaveObserver observer = g_saveObserver.load())
        observer(step, path);
}

bool syncData(int fd)
{
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Makes the folder's entries durable. File systems that cannot sync a folder (EINVAL) write
// their entries through anyway.
void syncFolder(int dirFd, const stdfs::path& folder)
{
    observe("sync folder", folder);
    while (::fsync(dirFd) != 0) {
        if (errno == EINVAL || errno == EROFS)
            return;
        if (errno != EINTR)
            throw EWriteError();
    }
}

int openFolder(const stdfs::path& folder)
{
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Waits for a lock on the whole file; false where the file system gives none, or where the
// descriptor's mode does not allow that kind.
bool waitForLock(int fd, short type)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool exists(int dirFd, std::string_view name)
{
    struct stat st;
    return ::fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool isCommitTemporaryName(std::string_view name)
{
    constexpr std::string_view prefix = ".interlayer-commit-";
    if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix))
        return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    return !name.empty() && name.size() <= 4 && name.find_first_not_of("0123456789") == std::string_view::npos;
}

// Gives a file's space back; best effort.
void emptyFile(int fd) noexcept
{
    if (fd >= 0 && ::ftruncate(fd, 0) != 0)
        return;
}

// Removes a file by name, its space given back first and the name removed once more after it
// is closed: a full FUSE file system cannot unlink a file that is still open, as it needs room to
// hide it. Nobody else may hold it open. Best effort.
void removeFile(int dirFd, const std::string& name) noexcept
{
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        emptyFile(fd);
    const bool removed = ::unlinkat(dirFd, name.c_str(), 0) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!removed)
        ::unlinkat(dirFd, name.c_str(), 0);
}

struct RecordEntry {
    std::string temporary;
    std::string target;
};

// The record's pairs; nullopt when it is not complete (or not one of ours).
std::optional<std::vector<RecordEntry>> readRecord(int dirFd)
{
    Descriptor fd(::openat(dirFd, std::string(detail::kCommitRecordName).c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536)
        return std::nullopt;
    std::string text(std::size_t(st.st_size), '\0');
    if (::pread(fd.get(), text.data(), text.size(), 0) != ssize_t(text.size()))
        return std::nullopt;
    constexpr std::string_view head = "interlayer commit\n";
    constexpr std::string_view tail = "end\n";
    std::string_view rest = text;
    if (!rest.starts_with(head) || !rest.ends_with(tail))
        return std::nullopt;
    rest = rest.substr(head.size(), rest.size() - head.size() - tail.size());
    std::vector<RecordEntry> entries;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const std::size_t slash = line.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        const std::string_view temporary = line.substr(0, slash);
        const std::string_view target = line.substr(slash + 1);
        if (!isCommitTemporaryName(temporary) || !isValidWindowsName(target) || target == "." || target == "..")
            return std::nullopt;
        entries.push_back({std::string(temporary), std::string(target)});
    }
    return entries;
}

void removeCommitTemporaries(int dirFd) noexcept
{
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (isCommitTemporaryName(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names)
        removeFile(dirFd, name);
}

// Closes descriptors of replaced files on a thread of its own, which the caller does not wait
// for: the last close of a file whose name is gone gives its blocks back, and on ext4 that takes
// longer than writing and syncing a new one. Closed here where no thread can be started.
void closeBehind(std::vector<int> fds) noexcept
{
    if (fds.empty())
        return;
    try {
        std::thread([fds] {
            for (const int fd : fds)
                ::close(fd);
        }).detach();
        return;
    } catch (...) {
    }
    for (const int fd : fds)
        ::close(fd);
}

// Whether a file whose name is replaced while it is open simply loses its name: on ext4, XFS and
// btrfs. FUSE and NFS keep it under a hidden name of their own instead, which needs room.
bool dropsOpenReplacedFiles(int dirFd)
{
    struct statfs st;
    if (::fstatfs(dirFd, &st) != 0)
        return false;
    constexpr long kExt = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E;
    return st.f_type == kExt || st.f_type == kXfs || st.f_type == kBtrfs;
}

// Carries through the commit whose record is in the folder, the lock held: its writer is gone.
void finishLeftCommit(int dirFd, const stdfs::path& folder)
{
    const std::string record(detail::kCommitRecordName);
    if (!exists(dirFd, record))
        return;
    if (const std::optional<std::vector<RecordEntry>> entries = readRecord(dirFd)) {
        for (const RecordEntry& entry : *entries) {
            struct stat st;
            if (::fstatat(dirFd, entry.temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                ::renameat(dirFd, entry.temporary.c_str(), dirFd, entry.target.c_str());
        }
        syncFolder(dirFd, folder);
    }
    removeCommitTemporaries(dirFd);
    ::unlinkat(dirFd, record.c_str(), 0);
}

}  // namespace

namespace detail {
UnnamedFileOpener setUnnamedFileOpener(UnnamedFileOpener opener)
{
    return g_unnamedFileOpener.exchange(opener ? opener : openUnnamedFile);
}

BeforeRename setBeforeRename(BeforeRename hook)
{
    return g_beforeRename.exchange(hook);
}

SaveObserver setSaveObserver(SaveObserver observer)
{
    return g_saveObserver.exchange(observer);
}

std::string commitTemporaryName(std::size_t index)
{
    return ".interlayer-commit-" + std::to_string(index) + std::string(kTemporarySuffix);
}

void forgetScannedFolders()
{
    const std::lock_guard lock(g_scannedMutex);
    g_scanned.clear();
}
}  // namespace detail

ReadingFile::ReadingFile(const std::string& path)
{
    const std::optional<stdfs::path> host = path.empty() ? std::nullopt : resolveExisting(path);
    if (!host)
        throw EFOpenError(path);
    // O_NONBLOCK: a fifo under a picture's name must not hang the open.
    Descriptor fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EFOpenError(path);
    // Others may read along, but a writer holding the file shuts us out, as a share mode would.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw EFOpenError(path);
    m_size = std::uint64_t(st.st_size);
    m_fd = fd.release();
}

ReadingFile::~ReadingFile()
{
    ::close(m_fd);
}

std::size_t ReadingFile::read(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    const std::uint64_t left = offset >= m_size ? 0 : m_size - offset;
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(into.size(), left));
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t got = ::pread(m_fd, into.data() + done, wanted - done, off_t(offset + done));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            throw EReadError();
        done += std::size_t(got);
    }
    return done;
}

std::vector<std::uint8_t> readWholeFile(const std::string& path)
{
    const ReadingFile file(path);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.reserve(std::size_t(file.size()));
        base::adviseLargePages(bytes.data(), bytes.capacity());
        bytes.resize(std::size_t(file.size()));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::length_error&) {
        throw EOutOfMemory();
    }
    file.read(0, bytes);
    return bytes;
}

ReplacingFile::ReplacingFile(const std::string& path) : m_path(path)
{
    const WinPath target = path.empty() ? WinPath{} : detail::absolute(path);
    if (target.parts.empty() || !isValidWindowsName(target.parts.back()))
        throw EFCreateError(path);
    WinPath folderPath = target;
    folderPath.parts.pop_back();
    const std::optional<stdfs::path> folder = resolveExisting(detail::format(folderPath));
    struct stat st;
    if (!folder || ::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw EFCreateError(path);

    // An existing file under another letter case is the one replaced: a.JPG stays a.JPG.
    const std::string& name = target.parts.back();
    m_target = *folder / detail::findName(*folder, name).value_or(name);
    const bool targetExists = ::stat(m_target.c_str(), &st) == 0;
    if (targetExists && S_ISDIR(st.st_mode))
        throw EFCreateError(path);

    m_folder = *folder;
    if (dueForScan(m_folder))
        removeStaleTemporaries(m_folder);
    if (canNameUnnamedFiles()) {
        m_fd = g_unnamedFileOpener.load()(m_folder.c_str(), 0666);
        if (m_fd < 0 && !refusesUnnamedFiles(errno))
            throw EFCreateError(path);
    }
    if (m_fd < 0) {
        m_temporary = createNamedTemporary(m_folder);
        if (m_temporary.empty())
            throw EFCreateError(path);
    }
    // A fresh file: nobody else can hold it. Where locks fail, cleaners take none either.
    lockFile(m_fd, F_RDLCK);
    if (targetExists)
        ::fchmod(m_fd, st.st_mode & 07777);  // the replacement keeps the old file's permissions
}

stdfs::path ReplacingFile::createNamedTemporary(const stdfs::path& folder)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        stdfs::path name = folder / temporaryName();
        m_fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (m_fd >= 0)
            return name;
        if (errno != EEXIST)
            break;
    }
    return {};
}

ReplacingFile::~ReplacingFile()
{
    dropTemporary();
    if (m_fd >= 0)
        ::close(m_fd);
}

void ReplacingFile::dropTemporary() noexcept
{
    if (m_temporary.empty())
        return;
    // Removed while still locked; emptied first, and removed again once closed, for a full
    // FUSE file system, which refuses to unlink an open file it has no space to hide.
    emptyFile(m_fd);
    if (::unlink(m_temporary.c_str()) != 0 && m_fd >= 0) {
        ::close(std::exchange(m_fd, -1));
        ::unlink(m_temporary.c_str());
    }
    m_temporary.clear();
}

void ReplacingFile::write(std::span<const std::uint8_t> bytes)
{
    if (m_fd < 0)
        throw EWriteError();
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw EWriteError();
        bytes = bytes.subspan(std::size_t(written));
        m_written += std::uint64_t(written);
    }
    m_synced = false;
    // The disk is handed what is written while the writer goes on, so that a sync (this file's
    // own at its end, or writeBack meanwhile) finds it there.
    if (m_written - m_writebackFrom >= kWritebackStep) {
        ::sync_file_range(m_fd, off_t(m_writebackFrom), off_t(m_written - m_writebackFrom), SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_written;
    }
}

void ReplacingFile::writeBack() noexcept
{
    // Also flushes the disk's cache of what other files have handed it by now.
    if (m_fd >= 0)
        syncData(m_fd);
}

void ReplacingFile::sync()
{
    observe("sync", m_target);
    // Also where NFS and friends report a write that failed during writeback.
    if (m_fd < 0 || !syncData(m_fd))
        throw EWriteError();
    m_synced = true;
}

void ReplacingFile::nameTemporary()
{
    // linkat cannot replace a file, so the new content takes a name of its own first.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        stdfs::path name = m_folder / temporaryName();
        if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_temporary = std::move(name);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    throw EFCreateError(m_path);
}

void ReplacingFile::commit()
{
    if (m_fd < 0)
        return;
    // Synced before the rename: a power cut must not leave an empty file under the target name.
    if (!m_synced)
        sync();
    if (m_temporary.empty())
        nameTemporary();
    if (const detail::BeforeRename hook = g_beforeRename.load())
        hook(m_temporary);
    observe("rename", m_target);
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        throw EFCreateError(m_path);
    m_temporary.clear();
    // The lock, which belongs to the open file, is held until after the rename.
    ::close(std::exchange(m_fd, -1));
    const Descriptor folder(openFolder(m_folder));
    if (folder.get() >= 0)
        syncFolder(folder.get(), m_folder);
}

void commitTogether(std::span<ReplacingFile* const> files)
{
    if (files.empty())
        return;
    const stdfs::path& folder = files.front()->m_folder;
    for (ReplacingFile* file : files) {
        if (file->m_fd < 0 || file->m_folder != folder)
            throw EFCreateError(file->m_path);
    }
    for (ReplacingFile* file : files) {
        if (!file->m_synced)
            file->sync();
    }
    const Descriptor dir(openFolder(folder));
    if (dir.get() < 0)
        throw EFCreateError(files.front()->m_path);
    observe("lock", folder);
    const Descriptor lock(::openat(dir.get(), std::string(detail::kCommitLockName).c_str(),
                                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (lock.get() >= 0)
        waitForLock(lock.get(), F_WRLCK);  // false: no locks here, and the commit goes on alone
    finishLeftCommit(dir.get(), folder);
    // A folder that has taken a target's name since its file was made fails before any change.
    for (ReplacingFile* file : files) {
        struct stat st;
        if (::stat(file->m_target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw EFCreateError(file->m_path);
    }

    const std::string recordName(detail::kCommitRecordName);
    observe("create record", folder / recordName);
    const Descriptor record(::openat(dir.get(), recordName.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644));
    if (record.get() < 0)
        throw EFCreateError(files.front()->m_path);
    std::vector<std::string> names;  // the temporaries named so far, in file order
    try {
        std::string text = "interlayer commit\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            ReplacingFile& file = *files[i];
            std::string name = detail::commitTemporaryName(i);
            observe("name", folder / name);
            bool named = false;
            if (file.m_temporary.empty()) {
                char self[64];
                std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.m_fd);
                for (int attempt = 0; attempt < 2 && !named; ++attempt) {
                    named = ::linkat(AT_FDCWD, self, dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
                    // Left by a power cut that kept the name and lost the record: nobody's.
                    struct stat st;
                    if (!named && errno == EEXIST && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(st.st_mode))
                        removeFile(dir.get(), name);
                    else if (!named)
                        break;
                }
            } else {
                named = ::renameat(AT_FDCWD, file.m_temporary.c_str(), dir.get(), name.c_str()) == 0;
            }
            if (!named)
                throw EFCreateError(file.m_path);
            file.m_temporary = folder / name;
            names.push_back(std::move(name));
            text += names.back() + "/" + file.m_target.filename().string() + "\n";
        }
        text += "end\n";
        observe("write record", folder / recordName);
        if (::write(record.get(), text.data(), text.size()) != ssize_t(text.size()))
            throw EWriteError();
        observe("sync record", folder / recordName);
        if (!syncData(record.get()))
            throw EWriteError();
        syncFolder(dir.get(), folder);
    } catch (...) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            emptyFile(files[i]->m_fd);
            ::close(std::exchange(files[i]->m_fd, -1));
            removeFile(dir.get(), names[i]);
            files[i]->m_temporary.clear();
        }
        ::unlinkat(dir.get(), recordName.c_str(), 0);
        throw;
    }

    // The old files stay open through their renames, so that giving their blocks back happens
    // behind the command.
    struct Replaced {
        std::vector<int> fds;
        ~Replaced() { closeBehind(std::move(fds)); }
    } replaced;
    for (ReplacingFile* file : dropsOpenReplacedFiles(dir.get()) ? files : std::span<ReplacingFile* const>{}) {
        const int old = ::open(file->m_target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        struct stat st;
        if (old >= 0 && ::fstat(old, &st) == 0 && S_ISREG(st.st_mode))
            replaced.fds.push_back(old);
        else if (old >= 0)
            ::close(old);
    }

    // The record is on the disk: from here the commit is carried through, by the next command
    // if this process dies.
    std::exception_ptr failed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        ReplacingFile& file = *files[i];
        if (const detail::BeforeRename hook = g_beforeRename.load())
            hook(file.m_temporary);
        observe("rename", file.m_target);
        if (::renameat(dir.get(), names[i].c_str(), AT_FDCWD, file.m_target.c_str()) != 0) {
            if (!failed)
                failed = std::make_exception_ptr(EFCreateError(file.m_path));
            emptyFile(file.m_fd);
            ::close(std::exchange(file.m_fd, -1));
            removeFile(dir.get(), names[i]);
        }
        file.m_temporary.clear();
        if (file.m_fd >= 0)
            ::close(std::exchange(file.m_fd, -1));
    }
    syncFolder(dir.get(), folder);
    observe("remove record", folder / recordName);
    ::unlinkat(dir.get(), recordName.c_str(), 0);
    observe("done", folder);
    if (failed)
        std::rethrow_exception(failed);
}

void finishInterruptedCommit(const std::string& folder)
{
    const std::optional<stdfs::path> host = folder.empty() ? std::nullopt : resolveExisting(folder);
    if (!host)
        return;
    const Descriptor dir(openFolder(*host));
    if (dir.get() < 0 || !exists(dir.get(), detail::kCommitRecordName))
        return;
    // Only under the lock: without one, nothing tells a commit going on from one whose writer died.
    const Descriptor lock(::openat(dir.get(), std::string(detail::kCommitLockName).c_str(),
                                   O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (lock.get() >= 0 && waitForLock(lock.get(), F_WRLCK))
        finishLeftCommit(dir.get(), *host);
}

void readCommitted(const std::string& folder, const std::function<void()>& open)
{
    const std::optional<stdfs::path> host = folder.empty() ? std::nullopt : resolveExisting(folder);
    const Descriptor dir(host ? openFolder(*host) : -1);
    if (dir.get() < 0) {
        open();
        return;
    }
    const std::string lockName(detail::kCommitLockName);
    for (;;) {
        int fd = ::openat(dir.get(), lockName.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno != ENOENT)
            fd = ::openat(dir.get(), lockName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        const Descriptor lock(fd);
        if (lock.get() < 0) {
            // No commit has been made here; one that starts makes the lock file first, and
            // then these opens go again, under the lock.
            open();
            if (!exists(dir.get(), lockName) && errno == ENOENT)
                return;
            continue;
        }
        if (waitForLock(lock.get(), F_RDLCK) && exists(dir.get(), detail::kCommitRecordName)) {
            // Two readers that both waited for an exclusive lock while holding a shared one would
            // wait for each other: the shared one goes first.
            struct flock unlock{};
            unlock.l_type = F_UNLCK;
            unlock.l_whence = SEEK_SET;
            ::fcntl(lock.get(), F_OFD_SETLK, &unlock);
            if (waitForLock(lock.get(), F_WRLCK))
                finishLeftCommit(dir.get(), *host);
            waitForLock(lock.get(), F_RDLCK);  // from exclusive to shared at once, or taken anew
        }
        open();
        return;
    }
}

void writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes)
{
    ReplacingFile file(path);
    file.write(bytes);
    file.commit();
}

}  // namespace fs
