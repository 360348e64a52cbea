#pragma once

// Helpers shared by the files of the path namespace; not part of its interface.

#include "FileSystem.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fs::detail {

/// An absolute path: Root::Drive or Root::Host, "." and ".." folded away.
WinPath absolute(std::string_view path);
/// "E:\a\b", "E:\" for a drive root, "/a/b" for a host path.
std::string format(const WinPath& absolutePath);

/// The host folder a drive (or the host root) stands for; nullopt for an unconfigured drive.
std::optional<std::filesystem::path> hostRoot(const WinPath& absolutePath);

/// The on-disk spelling of a name inside a folder: the exact name when it exists (a dangling
/// link too), else the first name that folds equal (byte order decides between several).
std::optional<std::string> findName(const std::filesystem::path& folder, std::string_view name);

/// How far a path resolves: the host path of every part found, and how many were found.
struct Resolution {
    bool rootFound = false;
    std::filesystem::path host;
    std::size_t partsFound = 0;
    WinPath path;  // absolute
};
Resolution resolve(std::string_view path);

/// The Windows error code that stands for a failed POSIX call.
int windowsError(int posixError);

}  // namespace fs::detail
