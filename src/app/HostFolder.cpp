#include "HostFolder.h"

#include <platform/fs/FileSystem.h>

#include <QDir>

#include <filesystem>
#include <optional>

namespace app {

namespace {

/// "E:\a\b" or "/a/b" of the first `count` parts of an absolute path.
std::string prefixOf(const fs::WinPath& path, std::size_t count)
{
    const bool host = path.root == fs::WinPath::Root::Host;
    std::string text = host ? std::string() : std::string{path.drive, ':'};
    for (std::size_t i = 0; i < count; ++i)
        text += (host ? "/" : "\\") + path.parts[i];
    return text.empty() || text.back() == ':' ? text + (host ? "/" : "\\") : text;
}

QString withTilde(const std::filesystem::path& host)
{
    const QString path = QString::fromStdString(host.lexically_normal().string());
    const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
    if (home.isEmpty() || home == "/")
        return path;
    if (path == home)
        return "~";
    if (path.startsWith(home + '/'))
        return "~" + path.mid(home.size());
    return path;
}

}  // namespace

HostFolder hostFolder(std::string_view text)
{
    const std::string absolute = fs::absolutePath(text);
    if (const std::optional<std::filesystem::path> host = fs::resolveExisting(absolute))
        return {withTilde(*host), true};

    // The longest part of the path that exists, then the rest as typed.
    const fs::WinPath path = fs::parsePath(absolute);
    std::filesystem::path host;
    std::size_t found = path.parts.size();
    for (;;) {
        if (const std::optional<std::filesystem::path> existing = fs::resolveExisting(prefixOf(path, found))) {
            host = *existing;
            break;
        }
        if (found == 0) {
            // A drive that is not set up: where its folder would be.
            host = path.root == fs::WinPath::Root::Host ? std::filesystem::path("/")
                                                        : fs::driveFolder(path.drive);
            break;
        }
        --found;
    }
    for (std::size_t i = found; i < path.parts.size(); ++i)
        host /= path.parts[i];
    return {withTilde(host), false};
}

}  // namespace app
