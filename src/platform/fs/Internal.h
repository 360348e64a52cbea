#pragma once

// Helpers shared by the files of the path namespace; not part of its interface.

#include "FileSystem.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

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

/// Opens a file without a name in a folder (O_TMPFILE), or fails with errno set.
/// Replaceable so tests can play a file system that refuses such files; nullptr puts the
/// real one back. Returns the one it replaces.
using UnnamedFileOpener = int (*)(const char* folder, mode_t mode);
UnnamedFileOpener setUnnamedFileOpener(UnnamedFileOpener opener);

/// A temporary no writer holds that was last written longer ago than this is stale.
inline constexpr std::chrono::hours kStaleAge{1};
/// A folder is looked through for stale temporaries at most once in this time.
inline constexpr std::chrono::minutes kRescanInterval{10};
/// Lets the next save into any folder look for stale temporaries again (for tests).
void forgetScannedFolders();

/// Called by commit and commitTogether with the named temporary just before renaming it over
/// the target, the locks held; for tests that widen that gap. nullptr removes it. Returns the one it replaces.
using BeforeRename = void (*)(const std::filesystem::path& temporary);
BeforeRename setBeforeRename(BeforeRename hook);

/// The names commitTogether() uses in a folder: hidden, and none ends in a layer file's three
/// repeated characters. The lock file stays; the record and the temporaries live only during
/// a commit, or until the next one after a crash.
inline constexpr std::string_view kCommitLockName = ".interlayer-lock";
inline constexpr std::string_view kCommitRecordName = ".interlayer-commit";
/// .interlayer-commit-<n>.tmp for the n-th file of a commit.
std::string commitTemporaryName(std::size_t index);

/// Told of each step of a save just before it is taken, for tests that check the order or stop
/// the process there: "sync" (a file's data; path: its target), "lock", "create record",
/// "name" (a temporary; path: its name), "write record", "sync record", "sync folder",
/// "rename" (path: the target), "remove record", "done". "sync" comes from the writing
/// threads, the others from the committing one. nullptr removes it; returns the one it replaces.
using SaveObserver = void (*)(std::string_view step, const std::filesystem::path& path);
SaveObserver setSaveObserver(SaveObserver observer);

}  // namespace fs::detail
