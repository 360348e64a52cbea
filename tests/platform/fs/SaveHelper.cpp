// One save, for the tests that need it in another process (or another pid namespace).
//
// Usage: fs_save_helper <path> <content> [--named] [--hold]
//   --named  as on a file system without unnamed files (O_TMPFILE)
//   --hold   just before the rename, make the temporary look an hour and more old, print
//            "holding" and wait for a line on standard input: a writer stalled at the worst time
// Exits 0 when the save landed; otherwise prints the error and exits 1.

#include <base/Errors.h>
#include <platform/fs/FileSystem.h>
#include <platform/fs/Internal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace {

void holdBeforeRename(const std::filesystem::path& temporary)
{
    const timespec old[2] = {{std::time(nullptr) - 2 * 3600, 0}, {std::time(nullptr) - 2 * 3600, 0}};
    ::utimensat(AT_FDCWD, temporary.c_str(), old, 0);
    std::printf("holding\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--named") == 0)
            fs::detail::setUnnamedFileOpener([](const char*, mode_t) {
                errno = EOPNOTSUPP;
                return -1;
            });
        else if (std::strcmp(argv[i], "--hold") == 0)
            fs::detail::setBeforeRename(holdBeforeRename);
    }
    try {
        const std::string content = argv[2];
        fs::writeWholeFile(argv[1], std::vector<std::uint8_t>(content.begin(), content.end()));
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
