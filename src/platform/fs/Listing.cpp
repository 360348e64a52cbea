// Folder listings.

#include "Internal.h"

#include <base/Errors.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace fs {

// Folder entries other than "." and ".." in readdir order, unsorted.
std::vector<DirEntry> listFolder(std::string_view path)
{
    // The path's kind decides the error before the folder is opened, so a file or a missing path
    // never reaches opendir.
    switch (pathKind(path)) {
    case PathKind::Folder: break;
    case PathKind::File: throw EInOutError(267);  // ERROR_DIRECTORY
    case PathKind::Missing: throw EInOutError(2);
    case PathKind::ParentMissing: throw EInOutError(3);
    }
    const std::optional<std::filesystem::path> host = resolveExisting(path);
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(host ? ::opendir(host->c_str()) : nullptr,
                                                      ::closedir);
    DIR* dir = folder.get();
    // Without a host folder the path counts as missing; otherwise the opendir errno is mapped.
    if (!dir)
        throw EInOutError(host ? windowsErrorCode(errno) : 2);
    std::vector<DirEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool plainFile = entry->d_type == DT_REG;
        // Links and unknown types are stat'ed through the link, so a link to a regular file counts
        // as a plain file and a dangling one does not.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            plainFile = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        // A leading dot marks the entry hidden.
        entries.push_back({std::string(name), plainFile, name.front() == '.'});
    }
    return entries;
}

}  // namespace fs
