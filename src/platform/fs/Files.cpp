// Whole-file reads and the write-beside-then-rename save.

#include "Internal.h"

#include <platform/fs/Errors.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A name nobody else picks: process, a per-process counter and a random tag.
std::string temporaryName()
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    char name[64];
    std::snprintf(name, sizeof name, ".interlayer-%x-%x-%08x.tmp", unsigned(::getpid()),
                  counter.fetch_add(1), unsigned(random()));
    return name;
}

}  // namespace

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

    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temporary = *folder / temporaryName();
        m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_temporary.clear();
        throw EFCreateError(path);
    }
    ::flock(m_fd, LOCK_EX | LOCK_NB);  // a fresh name: nobody else can hold it
    if (targetExists)
        ::fchmod(m_fd, st.st_mode & 07777);  // the replacement keeps the old file's permissions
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

void ReplacingFile::commit()
{
    if (m_temporary.empty())
        return;
    // No fsync: it would cost more than the encoding for ten layers, and renaming over an
    // existing file makes ext4 (auto_da_alloc) write the data out first anyway. A crash of
    // this process can leave a stray hidden temporary, never a cut target.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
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
