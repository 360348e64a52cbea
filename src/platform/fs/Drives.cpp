// Drive letters, name resolution against the disk and the current directory.

#include "Internal.h"

#include <base/Errors.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

namespace stdfs = std::filesystem;

namespace {

// stat follows links, so a link to a folder counts as a folder.
bool isFolder(const stdfs::path& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsOrDangles(const stdfs::path& path)
{
    // lstat does not follow links, so a dangling link still counts as an existing entry.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Number of path components: "/" is 0, "/a/b" is 2.
std::size_t depth(const stdfs::path& path)
{
    return std::size_t(std::count_if(path.begin(), path.end(),
                                     [](const stdfs::path& p) { return !p.empty() && p != "/"; }));
}

// The parts of `path` below `root`, or nullopt when it is not inside (component-wise).
std::optional<std::vector<std::string>> partsBelow(const stdfs::path& path, const stdfs::path& root)
{
    // For example, the path /h/drives/e/x with root /h/drives/e gives {x}, and root / gives every
    // part. Empty root components, such as the one a trailing separator leaves, are skipped.
    auto p = path.begin();
    for (const stdfs::path& r : root) {
        if (r.empty())
            continue;
        if (p == path.end() || *p != r)
            return std::nullopt;
        ++p;
    }
    std::vector<std::string> parts;
    for (; p != path.end(); ++p)
        if (!p->empty() && *p != "/")
            parts.push_back(p->string());
    return parts;
}

stdfs::path normalised(const stdfs::path& path)
{
    // lexically_normal leaves a trailing separator as an empty filename. Dropping it makes /a/b/
    // equal /a/b when compared, while / stays /.
    stdfs::path result = path.lexically_normal();
    if (!result.has_filename() && result != result.root_path())
        result = result.parent_path();
    return result;
}

std::optional<stdfs::path> processDirectory()
{
    std::error_code error;
    // This returns nullopt whenever current_path fails, so callers choose their own fallback.
    stdfs::path path = stdfs::current_path(error);
    if (error)
        return std::nullopt;
    return path;
}

// The remembered current directory. `hostSeen` is what getcwd() said right after we entered
// it; when getcwd() says something else, someone chdir'd past us and the Windows form is
// taken from the process again.
struct CurrentDirectory {
    // One lock guards both fields, so the Windows form and the host directory it was made from
    // always change together.
    std::mutex mutex;
    std::optional<std::string> windows;
    stdfs::path hostSeen;
};

CurrentDirectory& state()
{
    // This is a function-local static, created on first use; every caller shares this one
    // instance.
    static CurrentDirectory current;
    return current;
}

}  // namespace

stdfs::path driveFolder(char letter)
{
    stdfs::path base;
    // XDG_DATA_HOME counts only when it is absolute. Without it and without HOME, the base falls
    // back to /.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = stdfs::path(home) / ".local/share";
    else
        base = "/";
    // Upper-case letters are lowered, so 'E' names the folder "e".
    const char name[] = {char(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter), 0};
    return base / "interlayer" / "drives" / name;
}

int windowsErrorCode(int posixError)
{
    switch (posixError) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case ENOSPC: return 112;  // ERROR_DISK_FULL
    default: return 29;       // ERROR_WRITE_FAULT: something the host knows and Windows does not
    }
}

namespace detail {

std::optional<stdfs::path> hostRoot(const WinPath& path)
{
    // A host path has / as its root. A drive is rooted at its folder when that folder exists. An
    // unconfigured Z: falls back to /, and any other unconfigured drive has no root.
    if (path.root == WinPath::Root::Host)
        return stdfs::path("/");
    const stdfs::path folder = driveFolder(path.drive);
    if (isFolder(folder))
        return folder;
    if (path.drive == 'Z')
        return stdfs::path("/");
    return std::nullopt;
}

std::optional<std::string> findName(const stdfs::path& folder, std::string_view name)
{
    // An embedded NUL would cut the name short when it is passed to the C calls below.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    // The exact name is tried first. The folder is scanned only when that name is absent.
    if (existsOrDangles(folder / name))
        return std::string(name);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return std::nullopt;
    const std::string wanted = foldCase(name);
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view candidate = entry->d_name;
        if (candidate == "." || candidate == "..")
            continue;
        // When several entries fold to the same name, the byte-wise smallest wins, so the result
        // does not depend on readdir's order.
        if ((!found || candidate < *found) && foldCase(candidate) == wanted)
            found = std::string(candidate);
    }
    return found;
}

Resolution resolve(std::string_view text)
{
    Resolution result;
    result.path = absolute(text);
    const std::optional<stdfs::path> root = hostRoot(result.path);
    if (!root)
        return result;
    result.rootFound = true;
    result.host = *root;
    // The walk goes part by part from the root and stops at the first part not found. partsFound
    // says how far it got, and host is the host path of the found prefix.
    for (const std::string& part : result.path.parts) {
        // Only a folder can hold the next part.
        if (result.partsFound > 0 && !isFolder(result.host))
            break;
        const std::optional<std::string> name = findName(result.host, part);
        if (!name)
            break;
        result.host /= *name;
        ++result.partsFound;
    }
    return result;
}

}  // namespace detail

std::optional<stdfs::path> resolveExisting(std::string_view path)
{
    detail::Resolution r = detail::resolve(path);
    if (!r.rootFound || r.partsFound < r.path.parts.size())
        return std::nullopt;
    return std::move(r.host);
}

PathKind pathKind(std::string_view path)
{
    const detail::Resolution r = detail::resolve(path);
    const std::size_t count = r.path.parts.size();
    if (!r.rootFound)
        return PathKind::ParentMissing;
    if (r.partsFound == count)
        return isFolder(r.host) ? PathKind::Folder : PathKind::File;
    // A missing last part under an existing folder is Missing, which is error 2. A miss anywhere
    // earlier is ParentMissing, which is error 3.
    if (r.partsFound + 1 == count && isFolder(r.host))
        return PathKind::Missing;
    return PathKind::ParentMissing;
}

std::string windowsForm(const stdfs::path& host)
{
    stdfs::path path = host;
    // A relative host path is made absolute against the process directory, or against / when that
    // cannot be read.
    if (path.is_relative()) {
        const std::optional<stdfs::path> base = processDirectory();
        path = (base ? *base : stdfs::path("/")) / path;
    }
    path = normalised(path);

    // Every configured drive under both spellings of its folder, the given and the real one.
    struct Drive {
        char letter;
        stdfs::path folder;
    };
    std::vector<Drive> drives;
    bool zConfigured = false;
    // Each configured drive is listed under its folder as given and, when it differs, under the
    // folder's canonical form. A path reached through the link's target then still maps to that
    // drive.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const stdfs::path folder = driveFolder(letter);
        if (!isFolder(folder))
            continue;
        zConfigured = zConfigured || letter == 'Z';
        drives.push_back({letter, normalised(folder)});
        std::error_code error;
        const stdfs::path real = stdfs::canonical(folder, error);
        if (!error && real != drives.back().folder)
            drives.push_back({letter, real});
    }

    // The deepest matching folder wins. With E at /d/e and F at /d/e/f, the path /d/e/f/x becomes
    // F with parts {x}. On equal depth, the earlier letter stays.
    const auto longestMatch = [&](const stdfs::path& candidate) -> std::optional<WinPath> {
        std::optional<WinPath> best;
        std::size_t bestDepth = 0;
        for (const Drive& drive : drives) {
            std::optional<std::vector<std::string>> parts = partsBelow(candidate, drive.folder);
            const std::size_t d = depth(drive.folder);
            if (parts && (!best || d > bestDepth)) {
                best = WinPath{WinPath::Root::Drive, drive.letter, std::move(*parts), false};
                bestDepth = d;
            }
        }
        return best;
    };

    // The path as given is tried before its canonical form.
    if (std::optional<WinPath> form = longestMatch(path))
        return detail::format(*form);
    std::error_code error;
    const stdfs::path real = stdfs::canonical(path, error);
    if (!error) {
        if (std::optional<WinPath> form = longestMatch(real))
            return detail::format(*form);
    }
    // path is absolute here, so partsBelow against / has a value. When Z: is configured as a drive
    // folder, an outside path keeps the host form; otherwise it is written under Z:.
    WinPath outside{WinPath::Root::Host, 0, *partsBelow(path, "/"), false};
    if (!zConfigured) {
        outside.root = WinPath::Root::Drive;
        outside.drive = 'Z';
    }
    return detail::format(outside);
}

std::string currentDirectory()
{
    CurrentDirectory& current = state();
    std::lock_guard lock(current.mutex);
    const std::optional<stdfs::path> process = processDirectory();
    // The cached form is reused while getcwd still returns the directory it was made from. When
    // getcwd fails, the cache is kept as it is.
    if (current.windows && (!process || *process == current.hostSeen))
        return *current.windows;
    current.windows = windowsForm(process ? *process : stdfs::path("/"));
    // hostSeen stays empty when the process directory cannot be read, so the next successful
    // getcwd rebuilds the form.
    current.hostSeen = process ? *process : stdfs::path();
    return *current.windows;
}

void setCurrentDirectory(std::string_view path)
{
    if (path.empty())
        throw EInOutError(2);
    // The kind is checked before anything changes, so each failure throws its error code with the
    // current directory left as it was.
    switch (pathKind(path)) {
    case PathKind::Folder: break;
    case PathKind::File: throw EInOutError(267);  // ERROR_DIRECTORY
    case PathKind::Missing: throw EInOutError(2);
    case PathKind::ParentMissing: throw EInOutError(3);
    }
    const std::optional<stdfs::path> host = resolveExisting(path);
    if (!host)
        throw EInOutError(2);  // gone since it was found
    CurrentDirectory& current = state();
    std::lock_guard lock(current.mutex);
    // chdir runs under the lock, so currentDirectory never pairs the new working directory with
    // the old Windows form.
    if (::chdir(host->c_str()) != 0)
        throw EInOutError(windowsErrorCode(errno));
    current.windows = windowsForm(*host);
    // hostSeen comes from getcwd after chdir rather than from host. A link in host, such as a
    // linked drive folder, therefore does not make the next currentDirectory see a mismatch and
    // rebuild.
    current.hostSeen = processDirectory().value_or(stdfs::path());
}

void forgetCurrentDirectory()
{
    CurrentDirectory& current = state();
    std::lock_guard lock(current.mutex);
    // Both fields are cleared together, so the next currentDirectory rebuilds from the process
    // directory.
    current.windows.reset();
    current.hostSeen.clear();
}

}  // namespace fs
