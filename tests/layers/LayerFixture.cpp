/*
 * Provides shared helpers for the layers tests. They build synthetic pixels, run them through the
 * program's TJPEGImage coder and through cjpeg, read and write files, and catch exceptions either
 * in this process or in a forked child. LayerFixture::SetUp makes a fresh temporary root, points
 * XDG_DATA_HOME at it and creates the reader and scratch folders. TearDown restores the working
 * directory and the environment, then removes the root. A child reports back one
 * newline-terminated line through a pipe read by lineFromChild, which kills the child if it runs
 * too long. Thread limits are applied through raisedInChildWith, inside the forked child, so the
 * test process itself is never limited.
 */
#include "LayerFixture.h"

#include <imaging/TJPEGImage.h>
#include <jpeg/JpegCodec.h>
#include <layers/Threads.h>
#include <platform/fs/FileSystem.h>
#include <platform/fs/Internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

Pixels photoPixels(int width, int height, unsigned seed)
{
    // Each pixel takes three bytes, in the order red, green, blue.
    Pixels p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = p.row(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top 4 bits (0..15) minus 8 give grain in -8..7.
            const int grain = int(state >> 28) - 8;
            const double wave = 40 * std::sin((x + seed) * 0.21) * std::cos(y * 0.13);
            // True on every fifth diagonal band of 9 x 7 cells, which adds sharp steps to green
            // and blue; the cell at x 0..8, y 0..6 is one of them.
            const bool edge = (x / 9 + y / 7) % 5 == 0;
            // Red ramps from 0 to 255 across the width; max(1, ...) keeps a width of 1 from
            // dividing by zero.
            const int r = int(x * 255.0 / std::max(1, width - 1) + wave) + grain;
            const int g = int(y * 255.0 / std::max(1, height - 1)) + (edge ? 60 : 0) + grain;
            const int b = int(128 + wave * 2) - (edge ? 50 : 0) + grain;
            *out++ = std::uint8_t(std::clamp(r, 0, 255));
            *out++ = std::uint8_t(std::clamp(g, 0, 255));
            *out++ = std::uint8_t(std::clamp(b, 0, 255));
        }
    }
    return p;
}

Pixels whitePixels(int width, int height)
{
    return {width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3, 0xFF)};
}

Pixels pixelsOf(const TBitmap& bitmap)
{
    Pixels p{bitmap.Width(), bitmap.Height(), std::vector<std::uint8_t>(std::size_t(bitmap.Width()) * bitmap.Height() * 3)};
    for (int y = 0; y < p.height; ++y) {
        std::uint8_t* out = p.row(y);
        for (int x = 0; x < p.width; ++x) {
            const TColor c = bitmap.Pixel(x, y);
            *out++ = redOf(c);
            *out++ = greenOf(c);
            *out++ = blueOf(c);
        }
    }
    return p;
}

Bytes encodeWithProgram(const Pixels& pixels)
{
    TBitmap bitmap;
    // Each row is copied as width x 3 bytes straight into the scan line, so the bitmap is set to
    // 24 bits per pixel first.
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(pixels.width, pixels.height);
    for (int y = 0; y < pixels.height; ++y)
        std::copy_n(pixels.row(y), std::size_t(pixels.width) * 3, bitmap.ScanLine(y));
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    return jpeg.SaveToBytes();
}

TBitmap decodeWithProgram(const Bytes& bytes)
{
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(bytes);
    TBitmap bitmap;
    bitmap.Assign(jpeg);
    return bitmap;
}

Bytes withStrayFrameHeader(const Bytes& jpeg)
{
    const std::uint8_t marker[] = {0xFF, 0xC0};
    // The input must contain a 0xFF 0xC0 frame header, because sof is dereferenced without a
    // check.
    const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(marker), std::end(marker));
    // The length is big-endian and counts its own two bytes but not the marker, so 2 + length
    // covers the whole segment.
    const std::size_t length = std::size_t(sof[2]) << 8 | sof[3];
    // Drops the last two bytes, then appends a copy of the frame header followed by a new 0xFF
    // 0xD9.
    Bytes out(jpeg.begin(), jpeg.end() - 2);
    out.insert(out.end(), sof, sof + 2 + length);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

Raised raisedBy(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EJPEG& e) {
        return {e.what(), e.code()};
    } catch (const Exception& e) {
        return {e.what(), 0};
    }
    // A call that throws nothing gives a default Raised.
    return {};
}

namespace {

// The line a child writes into the pipe `ends` before it ends: "no child" when the fork failed,
// "hung" when it has not ended after `seconds` (it is killed), "died" when it ended without
// finishing its line.
std::string lineFromChild(pid_t child, const int (&ends)[2], int seconds)
{
    // The parent closes its write end so that read reports end of file once the child's copy
    // closes.
    close(ends[1]);
    const int from = ends[0];
    if (child < 0) {
        close(from);
        return "no child";
    }
    std::string received;
    bool ended = false;
    pollfd wait{from, POLLIN, 0};
    // Each poll waits up to `seconds` again. A timeout returns 0 and ends the loop with ended
    // still false.
    while (poll(&wait, 1, seconds * 1000) > 0) {
        char buffer[256];
        const ssize_t got = read(from, buffer, sizeof buffer);
        // Zero bytes from read means the child closed its end, usually by exiting.
        if (got <= 0) {
            ended = true;
            break;
        }
        received.append(buffer, std::size_t(got));
    }
    close(from);
    // The child is killed only when it has not closed its end, and waitpid then reaps it in either
    // case.
    if (!ended)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!ended)
        return "hung";
    // A missing trailing newline means the child ended before it finished writing its line.
    if (received.empty() || received.back() != '\n')
        return "died";
    received.pop_back();
    return received;
}

}  // namespace

std::string raisedInChild(const std::function<void()>& call, int seconds)
{
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        std::string message;
        try {
            call();
        } catch (const Exception& e) {
            // A call that returns normally leaves the message empty, so the line read back is "".
            message = e.what();
        } catch (const std::exception& e) {
            // The prefix tells standard exceptions apart from the program's Exception.
            message = std::string("foreign exception: ") + e.what();
        }
        message += '\n';
        [[maybe_unused]] const ssize_t written = write(ends[1], message.data(), message.size());
        // _exit skips static destructors and atexit handlers copied from the test process.
        _exit(0);
    }
    return lineFromChild(child, ends, seconds);
}

std::string raisedInLimitedRun(int megabytes, const std::vector<std::string>& command, int seconds)
{
    // LIMITED_RUN_PROGRAM receives the limit in megabytes first, then the command's words.
    std::vector<std::string> words{LIMITED_RUN_PROGRAM, std::to_string(megabytes)};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    // The pointers point into words, which lives until this function returns.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // malloc's tunables stay behind: huge pages round the heap's growth up to 2 MB, and that
    // slack would let a small limit pass unnoticed.
    std::vector<char*> env;
    for (char** variable = environ; *variable; ++variable) {
        // 15 is the length of "GLIBC_TUNABLES=".
        if (std::string_view(*variable).substr(0, 15) != "GLIBC_TUNABLES=")
            env.push_back(*variable);
    }
    env.push_back(nullptr);
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        // The program's standard output goes into the pipe, so the line it prints becomes the
        // result.
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        execve(argv[0], argv.data(), env.data());
        // Reached only when execve fails. No line is written, so the caller gets "died".
        _exit(127);
    }
    return lineFromChild(child, ends, seconds);
}

Bytes readFile(const std::filesystem::path& path)
{
    // One read of the whole file: a byte at a time takes minutes in the sanitizer build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // On a failed open tellg gives -1, which max turns into an empty result.
    Bytes bytes(std::size_t(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void LayerFixture::SetUp()
{
    char pattern[] = "/tmp/layers-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_savedDirectory = std::filesystem::current_path();
    // Kept so that TearDown can restore the old value, or unset the variable when it had none.
    if (const char* home = std::getenv("XDG_DATA_HOME"))
        m_savedDataHome = home;
    setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    fs::forgetCurrentDirectory();
    std::filesystem::create_directories(readerFolder());
    std::filesystem::create_directories(scratchFolder());
}

void LayerFixture::TearDown()
{
    std::filesystem::current_path(m_savedDirectory);
    fs::forgetCurrentDirectory();
    if (m_savedDataHome)
        setenv("XDG_DATA_HOME", m_savedDataHome->c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::string LayerFixture::putPhoto(const std::string& name, const Bytes& jpeg)
{
    writeFile(driveE() / "korvanta" / "bmp" / name, jpeg);
    return "e:\\korvanta\\bmp\\" + name;
}

Bytes LayerFixture::runCjpeg(const std::string& input, const std::string& extraOptions)
{
    const std::filesystem::path output = scratchFolder() / "cjpeg-out.jpg";
    // Each call uses -quality 90 -baseline; the extra options come after these.
    const std::string command = std::string(CJPEG_PROGRAM) + " -quality 90 -baseline " + extraOptions + " -outfile '" +
                                output.string() + "' '" + input + "'";
    // EXPECT rather than ASSERT, so the function still returns whatever output file exists,
    // possibly none.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(output);
}

Bytes LayerFixture::cjpeg(const Pixels& pixels, const std::string& extraOptions)
{
    const std::filesystem::path input = scratchFolder() / "cjpeg-in.ppm";
    const std::string header = "P6\n" + std::to_string(pixels.width) + " " + std::to_string(pixels.height) + "\n255\n";
    Bytes ppm(header.begin(), header.end());
    ppm.insert(ppm.end(), pixels.rgb.begin(), pixels.rgb.end());
    writeFile(input, ppm);
    return runCjpeg(input.string(), extraOptions);
}

Bytes LayerFixture::cjpegGrayscale(int width, int height, const std::vector<std::uint8_t>& greys)
{
    const std::filesystem::path input = scratchFolder() / "cjpeg-in.pgm";
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes pgm(header.begin(), header.end());
    pgm.insert(pgm.end(), greys.begin(), greys.end());
    writeFile(input, pgm);
    return runCjpeg(input.string(), "");
}

namespace {

// Tasks (threads included) whose real user is `user`: what RLIMIT_NPROC counts.
int tasksOf(uid_t user)
{
    int tasks = 0;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string name = process.path().filename().string();
        // Only numeric entries in /proc are processes.
        if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;  // "self" would count this process twice
        std::ifstream status(process.path() / "status");
        std::string line;
        bool mine = false;
        while (std::getline(status, line)) {
            // The first field after "Uid:" is the real user id; stoul skips the tab in front of
            // it.
            if (line.rfind("Uid:", 0) == 0)
                mine = std::stoul(line.substr(4)) == user;
            else if (mine && line.rfind("Threads:", 0) == 0)
                tasks += std::stoi(line.substr(8));
        }
    }
    return tasks;
}

}  // namespace

void LayerFixture::forEachThreadShortage(const std::function<void(const ThreadShortage&)>& test)
{
    const ThreadShortage shortages[] = {
        {"no thread for 2", 2, 0},
        {"1 thread of 3", 3, 1},
        {"2 threads of 10", 10, 2},
        {"4 threads of 10", 10, 4},
        {"9 threads of 10", 10, 9},
        {"process limit, no thread", 10, 0, true},
        {"process limit, 1 thread of 10", 10, 1, true},
    };
    for (const ThreadShortage& shortage : shortages) {
        SCOPED_TRACE(shortage.name);
        // Process-limit cases that allow some threads need root, because limitThreadsTo throws for
        // any nonzero allowance otherwise.
        if (shortage.processLimit && shortage.creatable != 0 && geteuid() != 0)
            continue;
        test(shortage);
    }
}

std::string LayerFixture::raisedInChildWith(const ThreadShortage& shortage, const std::function<void()>& call)
{
    return raisedInChild([&] {
        // The limit lives until the call returns, inside the child.
        std::optional<layers::ThreadCreationLimit> limit;
        if (shortage.processLimit)
            limitThreadsTo(shortage.creatable);
        else if (shortage.creatable >= 0)
            limit.emplace(shortage.creatable);
        call();
    });
}

void LayerFixture::limitThreadsTo(int allowed)
{
    // When not root, the limit is 1, and the user already runs at least this process, so no new
    // thread can start.
    rlimit limit{1, 1};
    if (geteuid() == 0) {
        // A user of this process's own, not nobody: tests running side by side (and system
        // services) would otherwise start and end threads that count against the limit.
        const uid_t user = uid_t(2'000'000'000) + uid_t(getpid());
        // Opens the permissions under the root so the new user can still use the files and remove
        // them.
        std::filesystem::permissions(m_root, std::filesystem::perms::all);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
        // setgid comes first because once root is dropped, setgid would fail.
        if (setgid(user) != 0 || setuid(user) != 0)
            throw Exception("cannot become a user of its own");
        // The tasks now counted for this user include this process, plus `allowed` more.
        limit.rlim_cur = limit.rlim_max = rlim_t(tasksOf(user) + allowed);
    } else if (allowed != 0) {
        throw Exception("other processes of this user may come and go");
    }
    if (setrlimit(RLIMIT_NPROC, &limit) != 0)
        throw Exception("cannot limit processes");

    // The limit holds: `allowed` threads start and the next one does not.
    std::vector<std::thread> started;
    std::mutex mutex;
    // The mutex is held, so the started threads block and keep counting against the limit until
    // every attempt has been made.
    mutex.lock();
    bool refused = false;
    try {
        // Tries allowed + 1 threads, expecting only the last one to fail.
        for (int i = 0; i <= allowed; ++i)
            started.emplace_back([&mutex] { std::lock_guard wait(mutex); });
    } catch (const std::system_error&) {
        // The limit counts as holding only if exactly `allowed` threads started before the
        // refusal.
        refused = int(started.size()) == allowed;
    }
    mutex.unlock();
    for (std::thread& thread : started)
        thread.join();
    if (!refused)
        throw Exception("the process limit does not hold");
}

std::vector<std::string> LayerFixture::namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Skips the commit lock file and sorts the names, so results do not depend on the order
        // the directory is listed in.
        if (entry.path().filename() != fs::detail::kCommitLockName)
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
