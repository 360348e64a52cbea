#pragma once

#include <imaging/TBitmap.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

/// RGB rows, 3 * width bytes each.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    std::uint8_t* row(int y) { return rgb.data() + std::size_t(y) * width * 3; }
    const std::uint8_t* row(int y) const { return rgb.data() + std::size_t(y) * width * 3; }
};

/// Smooth gradients, edges and grain, so that the JPEG coder has real work to do.
Pixels photoPixels(int width, int height, unsigned seed);
Pixels whitePixels(int width, int height);
/// The 24-bit pixels of a bitmap, read one at a time.
Pixels pixelsOf(const TBitmap& bitmap);

/// Through the program's own encoder (TJPEGImage's save).
Bytes encodeWithProgram(const Pixels& pixels);
/// A bitmap decoded the plain way, through TJPEGImage.
TBitmap decodeWithProgram(const Bytes& jpeg);

/// The same file with a second SOF0 just before EOI: libjpeg meets it only when finishing.
Bytes withStrayFrameHeader(const Bytes& jpeg);

/// What a call raised: the message ("" when nothing) and libjpeg's code for an EJPEG.
struct Raised {
    std::string message;
    int jpegCode = 0;
};
Raised raisedBy(const std::function<void()>& call);

/// What a call raised when run in a child process ("" when nothing); "hung" when the child has
/// not ended after `seconds`, so that a call that would never return fails instead of stalling.
std::string raisedInChild(const std::function<void()>& call, int seconds = 30);

/// What a split or merge raised when run by layers_limited_run (see LimitedRun.cpp) in a fresh
/// process that may take only `megabytes` more address space; "hung" and "died" as above.
std::string raisedInLimitedRun(int megabytes, const std::vector<std::string>& command, int seconds = 30);

/// A split or merge given `threads` threads while only `creatable` more can be created (-1: no
/// limit): through ThreadCreationLimit, or through the system's own limit on processes.
struct ThreadShortage {
    const char* name;
    int threads;
    int creatable;
    bool processLimit = false;
};

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

/// A temporary XDG_DATA_HOME whose drive E holds korvanta\bmp\bmp, the reader's folder. The
/// working directory and the environment are put back after each test.
class LayerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path driveE() const { return m_root / "interlayer" / "drives" / "e"; }
    /// e:\korvanta\bmp\bmp on the host.
    std::filesystem::path readerFolder() const { return driveE() / "korvanta" / "bmp" / "bmp"; }
    std::filesystem::path scratchFolder() const { return m_root / "scratch"; }

    /// Writes a photograph under e:\korvanta\bmp and returns its Windows path.
    std::string putPhoto(const std::string& name, const Bytes& jpeg);

    /// libjpeg-turbo's cjpeg, -quality 90 -baseline: an encoder independent of ours.
    Bytes cjpeg(const Pixels& pixels, const std::string& extraOptions = "");
    /// A 1-component JPEG file through cjpeg from grey levels.
    Bytes cjpegGrayscale(int width, int height, const std::vector<std::uint8_t>& greys);

    /// Runs `test` for each of the thread shortages a split or merge must come through, that can
    /// be made here (the system's limit, for a thread or more, only as root).
    void forEachThreadShortage(const std::function<void(const ThreadShortage&)>& test);
    /// What `call` raised when run by raisedInChild with the shortage in force: a call that waits
    /// forever for a thread that never came fails as "hung".
    std::string raisedInChildWith(const ThreadShortage& shortage, const std::function<void()>& call);

    /// Names in a host folder, sorted; the commits' lock file, which stays once made, left out.
    static std::vector<std::string> namesIn(const std::filesystem::path& folder);

private:
    /// In a child process: lets it create `allowed` more threads and no more, through RLIMIT_NPROC.
    /// Root is exempt from that limit, so a root child first becomes a user that no other process
    /// has, with the test's folders opened to it. A user that is not root shares the limit with
    /// its other processes, so only `allowed` 0 is exact there. Exception when the limit cannot be set or does not hold.
    void limitThreadsTo(int allowed);

    Bytes runCjpeg(const std::string& input, const std::string& extraOptions);

    std::filesystem::path m_root;
    std::filesystem::path m_savedDirectory;
    std::optional<std::string> m_savedDataHome;
};
