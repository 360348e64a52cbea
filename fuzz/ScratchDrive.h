#pragma once

// A temporary XDG_DATA_HOME for one fuzzer process, made once and removed at exit. It lies in
// memory (/dev/shm) where the host offers that, so writing and reading its files stays cheap.

#include <platform/fs/FileSystem.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

namespace fuzzing {

class ScratchDrive {
public:
    /// Sets XDG_DATA_HOME for the whole process; the drive folders are made by drive().
    ScratchDrive()
    {
        // scripts/fuzz points TMPDIR at a folder it removes, for the runs that end in a crash.
        std::string base = "/tmp";
        if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/')
            base = tmp;
        else if (std::filesystem::is_directory("/dev/shm"))
            base = "/dev/shm";
        std::string pattern = base + "/interlayer-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        m_root = std::filesystem::canonical(pattern);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        fs::forgetCurrentDirectory();
    }
    ~ScratchDrive()
    {
        std::error_code error;
        std::filesystem::current_path("/", error);
        std::filesystem::remove_all(m_root, error);
    }
    ScratchDrive(const ScratchDrive&) = delete;
    ScratchDrive& operator=(const ScratchDrive&) = delete;

    const std::filesystem::path& root() const { return m_root; }

    /// The host folder of a drive letter, made on first use.
    std::filesystem::path drive(char letter) const
    {
        const std::filesystem::path folder = fs::driveFolder(letter);
        std::filesystem::create_directories(folder);
        return folder;
    }

    static void write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::abort();
        }
    }

    static void clear(const std::filesystem::path& folder)
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::remove_all(entry.path());
    }

private:
    std::filesystem::path m_root;
};

/// Stops the run with a message libFuzzer shows beside the input: a broken promise of the code
/// under test, as opposed to a crash the sanitizers catch.
[[noreturn]] inline void violated(const char* what)
{
    std::fprintf(stderr, "\n*** %s\n", what);
    std::abort();
}

}  // namespace fuzzing
