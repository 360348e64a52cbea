// Whole-file reads and the write-beside-then-rename save.
//
// A save writes into a file without a name (O_TMPFILE) in the target's folder and names it
// only to rename it over the target, so a killed or crashed writer leaves nothing behind.
// Where the file system has no unnamed files the temporary is a hidden file named after its
// process, and every save first removes those of processes that are gone.

#include "Internal.h"

#include <platform/fs/Errors.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <new>
#include <optional>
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

// The process a temporary's name says made it; nullopt for any other name.
std::optional<pid_t> temporaryOwner(std::string_view name)
{
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
        return std::nullopt;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    const std::size_t first = name.find('-');
    const std::size_t second = first == std::string_view::npos ? first : name.find('-', first + 1);
    if (second == std::string_view::npos || !isHex(name.substr(0, first)) ||
        !isHex(name.substr(first + 1, second - first - 1)) || !isHex(name.substr(second + 1)))
        return std::nullopt;
    unsigned pid = 0;
    std::from_chars(name.data(), name.data() + first, pid, 16);
    if (pid == 0 || pid > unsigned(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return pid_t(pid);
}

// Removes the temporaries that processes which are gone left in a folder: killed, crashed or
// cut off by a power failure between create and commit. Best effort; nothing here fails a save.
void removeStaleTemporaries(const stdfs::path& folder) noexcept
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<pid_t> owner = temporaryOwner(entry->d_name);
        if (!owner || *owner == ::getpid() || ::kill(*owner, 0) == 0 || errno != ESRCH)
            continue;
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // A writer whose process we cannot see (another pid namespace, another NFS client)
        // still holds its lock until it commits.
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

int openUnnamedFile(const char* folder, mode_t mode)
{
    return ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, mode);
}

std::atomic<detail::UnnamedFileOpener> g_unnamedFileOpener{openUnnamedFile};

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
}  // namespace detail

std::vector<std::uint8_t> readWholeFile(const std::string& path)
{
    const std::optional<stdfs::path> host = path.empty() ? std::nullopt : resolveExisting(path);
    if (!host)
        throw EFOpenError(path);
    // O_NONBLOCK: a fifo under a picture's name must not hang the open.
    const Descriptor fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EFOpenError(path);
    // Others may read along, but a writer holding the file shuts us out, as a share mode would.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw EFOpenError(path);

    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(std::size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::length_error&) {
        throw EOutOfMemory();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            throw EReadError();
        done += std::size_t(got);
    }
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
    ::flock(m_fd, LOCK_EX | LOCK_NB);  // a fresh file: nobody else can hold it
    if (targetExists)
        ::fchmod(m_fd, st.st_mode & 07777);  // the replacement keeps the old file's permissions
}

stdfs::path ReplacingFile::createNamedTemporary(const stdfs::path& folder)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        stdfs::path name = folder / temporaryName();
        m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (m_fd >= 0)
            return name;
        if (errno != EEXIST)
            break;
    }
    return {};
}

ReplacingFile::~ReplacingFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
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
    if (::close(std::exchange(m_fd, -1)) != 0)
        throw EWriteError();  // NFS and friends report late write failures here
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        throw EFCreateError(m_path);
    m_temporary.clear();
}

void writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes)
{
    ReplacingFile file(path);
    file.write(bytes);
    file.commit();
}

}  // namespace fs
