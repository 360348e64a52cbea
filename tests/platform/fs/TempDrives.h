#pragma once

#include <platform/fs/FileSystem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

/// A temporary XDG_DATA_HOME with drive E: as a plain folder; tests add more drives, files
/// and folders under root(). The working directory and the environment are put back after.
class TempDrives : public ::testing::Test {
protected:
    using Path = std::filesystem::path;

    void SetUp() override
    {
        char pattern[] = "/tmp/interlayer-drives-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = std::filesystem::canonical(pattern);
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_savedDataHome = old;
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        m_savedDirectory = std::filesystem::current_path();
        std::filesystem::create_directories(drive('e'));
        fs::forgetCurrentDirectory();
    }

    void TearDown() override
    {
        std::filesystem::current_path(m_savedDirectory);
        if (m_savedDataHome)
            ::setenv("XDG_DATA_HOME", m_savedDataHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        fs::forgetCurrentDirectory();
        // Read-only folders made by a test must not stop the clean-up.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root))
            if (entry.is_directory() && !entry.is_symlink())
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add);
        std::filesystem::remove_all(m_root);
    }

    const Path& root() const { return m_root; }
    Path drive(char letter) const { return m_root / "data/interlayer/drives" / std::string(1, letter); }

    /// Drive `letter` as a symlink to root()/target, which is created.
    Path linkDrive(char letter, const std::string& target) const
    {
        std::filesystem::create_directories(m_root / target);
        std::filesystem::create_directories(drive(letter).parent_path());
        std::filesystem::create_directory_symlink(m_root / target, drive(letter));
        return m_root / target;
    }

    static void makeFile(const Path& path, const std::string& content = "x")
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string contentOf(const Path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    Path m_root;
    Path m_savedDirectory;
    std::optional<std::string> m_savedDataHome;
};
