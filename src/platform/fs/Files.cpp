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
#include "Internal.h"

#include <base/Errors.h>
#include <base/LargePages.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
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
    // Removed while still locked.
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    if (m_fd >= 0)
        ::close(m_fd);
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
    }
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
    // No fsync: it would cost more than the encoding for ten layers, and renaming over an
    // existing file makes ext4 (auto_da_alloc) write the data out first anyway.
    if (m_temporary.empty())
        nameTemporary();
    // NFS and friends write back and report late write failures on every close, so closing a
    // copy of the descriptor checks the data before the rename, while the lock, which belongs
    // to the open file and not to a descriptor, stays held until after it.
    const int copy = ::dup(m_fd);
    if (copy < 0 || ::close(copy) != 0)
        throw EWriteError();
    if (const detail::BeforeRename hook = g_beforeRename.load())
        hook(m_temporary);
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        throw EFCreateError(m_path);
    m_temporary.clear();
    ::close(std::exchange(m_fd, -1));
}

void writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes)
{
    ReplacingFile file(path);
    file.write(bytes);
    file.commit();
}

}  // namespace fs
