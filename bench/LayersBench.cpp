// Times the split and merge commands on a real photograph against the plain work they cannot
// avoid, and measures the memory they need beside the decoded picture.
//
// Usage:
//   interlayer_bench [photo.jpg] [--repeat N]
//   interlayer_bench [photo.jpg] --profile split|merge|split-floor|merge-floor|split-stream|merge-stream
//                    [--repeat N]
//   interlayer_bench [photo.jpg] --scaling 1,2,3,4,6,10 [--repeat N]
// The second form only runs the named work N times in this process, for perf or callgrind; the
// third times split and merge at each thread count, round by round, and prints what each step
// up in threads gains in wall time against what it adds in CPU time.
// Without a photograph it runs scripts/sample-photos and takes Kleiber_by_Lukas_Baubkus.jpg
// (6028 x 3391). Each time is the best of N rounds (default 3), each memory figure the most
// seen. INTERLAYER_THREADS sets the default thread count; 1 and 2 threads are always measured.
// Built with the project (target interlayer_bench), never run by ./test. Other load on the
// machine stretches the times: compare the cpu column, or run again when it is quiet.
//
// Floors, measured in the same run with the same libjpeg:
//   split floor: decode the photograph once into a full RGB picture, then encode the ten layer
//                pictures one after another on one thread (no files written);
//   merge floor: decode the ten layer files one after another on one thread (bytes in memory);
//   streaming split floor: decode a band of 32 rows of the photograph once, then feed it to all
//                ten encoders (RGB rows, the rows a layer does not carry white) before the next
//                band, on one thread: its working set stays in cache;
//   streaming merge floor: the ten layer decoders open at once, each giving a band of 16 rows in
//                turn, on one thread.
// The targets hold against the streaming floors; the ratios against the whole-picture floors
// are printed beside them.
// The run ends with the large-folder target as well: the file list loading 100 000 files.
//
// Peak extra memory: every measurement runs in a forked child. The child first writes "5" to
// /proc/self/clear_refs, which resets its peak resident size (VmHWM) to what is resident now,
// and takes VmRSS as the baseline; after the command, VmHWM - baseline is the most memory the
// command held at once beyond what the process had before it: heap, libjpeg's pools, thread
// stacks actually touched, and for merge the result picture itself. Forking keeps one run's
// freed-but-kept heap from hiding the next run's needs, and malloc_trim(0) before the baseline
// keeps the child from quietly reusing heap the parent had freed.
//
// CPU seconds (user + system of the child) are printed beside the wall times: other work on
// the machine stretches wall time, while CPU time shows the work itself. The run ends with a
// pass or fail line per target (at two threads) and an estimate, worked out from the measured
// CPU seconds, of how split and merge would spread over 4, 8 and 16 cores.

#include "FileListBench.h"

#include <imaging/TBitmap.h>
#include <jpeg/JpegCodec.h>
#include <layers/LayerSet.h>
#include <layers/Merge.h>
#include <layers/Split.h>
#include <layers/Threads.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* kEntry = "photo.jpg";
constexpr const char* kPhotoPath = "e:\\korvanta\\bmp\\photo.jpg";
constexpr const char* kFolderText = "e:\\korvanta\\bmp";

// Sized from the start and kept: the parent frees no large block, so each child begins with
// the allocator as a freshly started program has it.
Bytes readHostFile(const stdfs::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;
    long extraKiB = 0;
};

// Runs `work` in a forked child; `work` returns the seconds of its timed part.
Sample inChild(const std::function<double()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(channel[0]);
        Sample sample;
        try {
            malloc_trim(0);  // heap the parent freed must not be reused unseen
            std::ofstream("/proc/self/clear_refs") << "5";
            const long baseline = statusKiB("VmRSS");
            sample.seconds = work();
            sample.extraKiB = statusKiB("VmHWM") - baseline;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            ::_exit(2);
        }
        const bool sent = ::write(channel[1], &sample, sizeof sample) == ssize_t(sizeof sample);
        ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    Sample sample;
    const bool received = ::read(channel[0], &sample, sizeof sample) == ssize_t(sizeof sample);
    ::close(channel[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    sample.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a measurement failed");
    return sample;
}

constexpr Sample kNoSample{1e30, 1e30, 0};
constexpr int kListEntries = 100000;

// Fastest time, least CPU and most memory seen.
void keepBest(Sample& best, const Sample& s)
{
    best.seconds = std::min(best.seconds, s.seconds);
    best.cpuSeconds = std::min(best.cpuSeconds, s.cpuSeconds);
    best.extraKiB = std::max(best.extraKiB, s.extraKiB);
}

template <typename Work>
double timed(Work work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Decode once into a full picture, then ten layer encodes, one after another.
double splitFloor(const Bytes& photo)
{
    return timed([&] {
        jpeg::Decoder decoder(photo);
        decoder.start(TPixelFormat::pf24bit);
        const int width = decoder.width();
        const int height = decoder.height();
        const std::size_t rowBytes = std::size_t(width) * 3;
        const bool palette = decoder.outputFormat() == TPixelFormat::pf8bit;
        Bytes picture(rowBytes * height);
        Bytes indexes(palette ? width : 0);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = palette ? indexes.data() : picture.data() + rowBytes * y;
            decoder.readRows(&row, 1);
            if (palette) {
                for (int x = 0; x < width; ++x) {
                    const TColor c = decoder.palette()[indexes[x]];
                    picture[rowBytes * y + 3 * x] = redOf(c);
                    picture[rowBytes * y + 3 * x + 1] = greenOf(c);
                    picture[rowBytes * y + 3 * x + 2] = blueOf(c);
                }
            }
        }
        decoder.finish();
        const Bytes white(rowBytes, 0xFF);
        std::vector<const std::uint8_t*> rows(height);
        std::size_t total = 0;
        for (int k = 0; k < layers::kLayerCount; ++k) {
            for (int y = 0; y < height; ++y)
                rows[y] = layers::layerOfRow(y) == k ? picture.data() + rowBytes * y : white.data();
            jpeg::Encoder encoder(width, height);
            encoder.writeRows(rows.data(), height);
            total += encoder.finish().size();
        }
        if (total == 0)
            throw std::runtime_error("nothing encoded");
    });
}

// Photograph rows a band at a time, grayscale photographs expanded from their palette greys.
class PhotoBands {
public:
    static constexpr int kRows = 32;

    explicit PhotoBands(const Bytes& photo) : m_decoder(photo)
    {
        m_decoder.start(TPixelFormat::pf24bit);
        m_rowBytes = std::size_t(width()) * 3;
        m_band.resize(m_rowBytes * kRows);
        if (m_decoder.outputFormat() == TPixelFormat::pf8bit)
            m_indexes.resize(std::size_t(width()) * kRows);
        for (int i = 0; i < kRows; ++i)
            m_rows[i] = m_indexes.empty() ? rowAt(i) : m_indexes.data() + std::size_t(width()) * i;
    }

    int width() const { return m_decoder.width(); }
    int height() const { return m_decoder.height(); }
    const std::uint8_t* row(int i) const { return m_band.data() + m_rowBytes * i; }

    /// The next band's rows, 0 at the end.
    int next()
    {
        const int got = m_decoder.readRows(m_rows.data(), kRows);
        if (got == 0) {
            m_decoder.finish();
            return 0;
        }
        if (!m_indexes.empty()) {
            for (int i = 0; i < got; ++i) {
                for (int x = 0; x < width(); ++x) {
                    const TColor c = m_decoder.palette()[m_indexes[std::size_t(width()) * i + x]];
                    std::uint8_t* out = rowAt(i) + 3 * x;
                    out[0] = redOf(c);
                    out[1] = greenOf(c);
                    out[2] = blueOf(c);
                }
            }
        }
        return got;
    }

private:
    std::uint8_t* rowAt(int i) { return m_band.data() + m_rowBytes * i; }

    jpeg::Decoder m_decoder;
    std::size_t m_rowBytes = 0;
    Bytes m_band;
    Bytes m_indexes;
    std::array<std::uint8_t*, kRows> m_rows{};
};

// Decode a band once, then all ten plain encoders take it before the next band.
double splitStreamingFloor(const Bytes& photo)
{
    return timed([&] {
        PhotoBands bands(photo);
        const Bytes white(std::size_t(bands.width()) * 3, 0xFF);
        std::vector<std::unique_ptr<jpeg::Encoder>> encoders;
        for (int k = 0; k < layers::kLayerCount; ++k)
            encoders.push_back(std::make_unique<jpeg::Encoder>(bands.width(), bands.height()));
        std::array<const std::uint8_t*, PhotoBands::kRows> rows;
        std::size_t total = 0;
        for (int first = 0, count; (count = bands.next()) > 0; first += count) {
            for (int k = 0; k < layers::kLayerCount; ++k) {
                for (int i = 0; i < count; ++i)
                    rows[i] = layers::layerOfRow(first + i) == k ? bands.row(i) : white.data();
                encoders[k]->writeRows(rows.data(), count);
                total += encoders[k]->takeBytes().size();
            }
        }
        for (auto& encoder : encoders)
            total += encoder->finish().size();
        if (total == 0)
            throw std::runtime_error("nothing encoded");
    });
}

// The ten layer decoders side by side, a band of each in turn.
double mergeStreamingFloor(const std::array<Bytes, layers::kLayerCount>& files)
{
    return timed([&] {
        constexpr int kRows = 16;
        std::vector<std::unique_ptr<jpeg::Decoder>> decoders;
        for (const Bytes& file : files) {
            decoders.push_back(std::make_unique<jpeg::Decoder>(file));
            decoders.back()->start(TPixelFormat::pf24bit);
        }
        Bytes band(std::size_t(decoders[0]->width()) * 3 * kRows);
        std::array<std::uint8_t*, kRows> rows;
        for (int i = 0; i < kRows; ++i)
            rows[i] = band.data() + std::size_t(decoders[0]->width()) * 3 * i;
        for (bool more = true; more;) {
            more = false;
            for (auto& decoder : decoders)
                more = decoder->readRows(rows.data(), kRows) > 0 || more;
        }
        for (auto& decoder : decoders)
            decoder->finish();
    });
}

// The part of split no thread can share: decoding the photograph, a band of rows at a time.
double decodeOnce(const Bytes& photo)
{
    return timed([&] {
        jpeg::Decoder decoder(photo);
        decoder.start(TPixelFormat::pf24bit);
        Bytes band(std::size_t(decoder.width()) * 3 * 32);
        std::array<std::uint8_t*, 32> rows;
        for (int i = 0; i < 32; ++i)
            rows[i] = band.data() + std::size_t(decoder.width()) * 3 * i;
        while (decoder.readRows(rows.data(), 32) > 0) {
        }
        decoder.finish();
    });
}

double mergeFloor(const std::array<Bytes, layers::kLayerCount>& files)
{
    return timed([&] {
        for (const Bytes& file : files) {
            jpeg::Decoder decoder(file);
            decoder.start(TPixelFormat::pf24bit);
            Bytes band(std::size_t(decoder.width()) * 3 * 16);
            std::array<std::uint8_t*, 16> rows;
            for (int i = 0; i < 16; ++i)
                rows[i] = band.data() + std::size_t(decoder.width()) * 3 * i;
            while (decoder.readRows(rows.data(), 16) > 0) {
            }
            decoder.finish();
        }
    });
}

std::string defaultPhoto()
{
    const std::string script = std::string(INTERLAYER_SOURCE_DIR) + "/scripts/sample-photos";
    FILE* pipe = ::popen(script.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + script);
    char folder[4096] = {};
    const bool got = std::fgets(folder, sizeof folder, pipe) != nullptr;
    ::pclose(pipe);
    if (!got)
        throw std::runtime_error(script + " printed nothing");
    std::string path(folder);
    path.erase(path.find_last_not_of("\r\n") + 1);
    return path + "/Kleiber_by_Lukas_Baubkus.jpg";
}

double megabytes(double bytes) { return bytes / 1e6; }

constexpr const char* kUsage =
    "usage: interlayer_bench [photo.jpg] [--repeat N]\n"
    "       interlayer_bench [photo.jpg] --profile split|merge|split-floor|merge-floor|split-stream|merge-stream\n"
    "                        [--repeat N]\n"
    "       interlayer_bench [photo.jpg] --scaling 1,2,3,4,6,10 [--repeat N]\n"
    "Times split and merge against their floors (best of N rounds, default 3), their peak memory\n"
    "and the file list's large-folder load. --profile runs one piece of work N times, for perf;\n"
    "--scaling times split and merge at each thread count. Without a photograph it takes\n"
    "Kleiber_by_Lukas_Baubkus.jpg from scripts/sample-photos. INTERLAYER_THREADS sets the default\n"
    "thread count, INTERLAYER_ISA the instruction set (plain, avx2).\n";

// "1,2,3" => {1, 2, 3}; empty when a part is not a thread count from 1 to 10.
std::vector<int> threadCounts(const std::string& text)
{
    std::vector<int> counts;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        char* end = nullptr;
        const long count = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end != '\0' || count < 1 || count > layers::kLayerCount)
            return {};
        counts.push_back(int(count));
        at = comma + 1;
    }
    return counts;
}

int run(int argc, char** argv)
{
    std::string photoPath;
    std::string profiled;
    std::vector<int> scaling;
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--profile" && i + 1 < argc) {
            profiled = argv[++i];
        } else if (arg == "--scaling" && i + 1 < argc) {
            scaling = threadCounts(argv[++i]);
            if (scaling.empty()) {
                std::fprintf(stderr, "interlayer_bench: --scaling takes thread counts from 1 to %d, as 1,2,4\n%s",
                             layers::kLayerCount, kUsage);
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "interlayer_bench: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (!photoPath.empty()) {
            std::fprintf(stderr, "interlayer_bench: one photograph at most\n%s", kUsage);
            return 2;
        } else {
            photoPath = arg;
        }
    }
    if (photoPath.empty())
        photoPath = defaultPhoto();

    char pattern[] = "/tmp/interlayer-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("cannot make a temporary folder");
    const stdfs::path root = pattern;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    const stdfs::path layerFolder = root / "interlayer/drives/e/korvanta/bmp/bmp";
    stdfs::create_directories(layerFolder);
    stdfs::copy_file(photoPath, root / "interlayer/drives/e/korvanta/bmp" / kEntry);

    const Bytes photo = readHostFile(photoPath);
    const jpeg::Header header = jpeg::Decoder(photo).header();
    const double decodedBytes = double(header.width) * header.height * 3;

    // --profile: only the named work, `repeat` times in this process, for perf or callgrind.
    // Split's runs come before the layer files are made and read, which they do not need.
    const auto profile = [&](const std::array<Bytes, layers::kLayerCount>* files) {
        for (int round = 0; round < repeat; ++round) {
            if (profiled == "split")
                layers::split(kPhotoPath, kEntry, kFolderText);
            else if (profiled == "split-floor")
                splitFloor(photo);
            else if (files && profiled == "merge")
                layers::merge(kEntry);
            else if (profiled == "split-stream")
                splitStreamingFloor(photo);
            else if (files && profiled == "merge-floor")
                mergeFloor(*files);
            else if (files && profiled == "merge-stream")
                mergeStreamingFloor(*files);
            else
                throw std::runtime_error("--profile takes split, merge, split-floor, merge-floor, split-stream or merge-stream");
        }
        stdfs::remove_all(root);
    };
    if (profiled == "split" || profiled == "split-floor" || profiled == "split-stream") {
        profile(nullptr);
        return 0;
    }

    // The layers the merges read.
    inChild([] {
        layers::split(kPhotoPath, kEntry, kFolderText);
        return 0.0;
    });
    std::array<Bytes, layers::kLayerCount> files;
    double layerBytes = 0;
    for (int k = 0; k < layers::kLayerCount; ++k) {
        files[k] = readHostFile(layerFolder / layers::layerFileName(kEntry, k));
        layerBytes += double(files[k].size());
    }

    if (!profiled.empty()) {
        profile(&files);
        return 0;
    }

    if (!scaling.empty()) {
        // Round by round every count once, so that a change in the other load hits them alike.
        std::vector<Sample> splits(scaling.size(), kNoSample), merges(scaling.size(), kNoSample);
        for (int round = 0; round < repeat; ++round) {
            for (std::size_t i = 0; i < scaling.size(); ++i) {
                const int threads = scaling[i];
                keepBest(splits[i], inChild([&] { return timed([&] { layers::split(kPhotoPath, kEntry, kFolderText, threads); }); }));
                keepBest(merges[i], inChild([&] { return timed([&] { layers::merge(kEntry, threads); }); }));
            }
        }
        double load[3] = {};
        ::getloadavg(load, 3);
        std::printf("photograph %s, best of %d; load average %.1f when done; default %d threads for split, %d for merge\n",
                    photoPath.c_str(), repeat, load[0], layers::defaultThreadCount(layers::Command::Split),
                    layers::defaultThreadCount(layers::Command::Merge));
        // A step pays when the wall time it saves is at least in proportion to the CPU it adds:
        // gain = (wall before / wall after) / (cpu after / cpu before) >= 1.
        std::printf("%-7s %9s %9s %8s %6s %9s %9s %8s %6s\n", "threads", "split", "cpu", "speed-up", "gain", "merge", "cpu",
                    "speed-up", "gain");
        for (std::size_t i = 0; i < scaling.size(); ++i) {
            const auto columns = [&](const std::vector<Sample>& s) {
                const double speedUp = s[0].seconds / s[i].seconds;
                const double gain = i == 0 ? 1.0 : (s[i - 1].seconds / s[i].seconds) / (s[i].cpuSeconds / s[i - 1].cpuSeconds);
                std::printf(" %8.3fs %8.3fs %7.2fx %6.2f", s[i].seconds, s[i].cpuSeconds, speedUp, gain);
            };
            std::printf("%-7d", scaling[i]);
            columns(splits);
            columns(merges);
            std::printf("\n");
        }
        stdfs::remove_all(root);
        return 0;
    }

    std::printf("photograph   %s\n", photoPath.c_str());
    std::printf("             %d x %d, decoded %.1f MB; ten layer files %.1f MB\n", header.width,
                header.height, megabytes(decodedBytes), megabytes(layerBytes));
    std::printf("threads      default %d for split, %d for merge (usable CPUs %d); best of %d rounds\n\n",
                layers::defaultThreadCount(layers::Command::Split), layers::defaultThreadCount(layers::Command::Merge),
                layers::usableCpus(), repeat);

    std::vector<int> counts{1, 2};
    for (const layers::Command command : {layers::Command::Split, layers::Command::Merge}) {
        if (const int byDefault = layers::defaultThreadCount(command); byDefault > 2 &&
                                                                       std::find(counts.begin(), counts.end(), byDefault) == counts.end())
            counts.push_back(byDefault);
    }

    // Every round measures everything once, so that a burst of other load on the machine hits
    // floors and commands alike; each figure is the best of its rounds.
    Sample splitBase = kNoSample, mergeBase = kNoSample, allocation = kNoSample, decode = kNoSample;
    Sample splitStream = kNoSample, mergeStream = kNoSample;
    std::vector<Sample> splits(counts.size(), kNoSample), merges(counts.size(), kNoSample);
    for (int round = 0; round < repeat; ++round) {
        keepBest(splitBase, inChild([&] { return splitFloor(photo); }));
        keepBest(decode, inChild([&] { return decodeOnce(photo); }));
        keepBest(mergeBase, inChild([&] { return mergeFloor(files); }));
        keepBest(splitStream, inChild([&] { return splitStreamingFloor(photo); }));
        keepBest(mergeStream, inChild([&] { return mergeStreamingFloor(files); }));
        // In neither floor, but merge cannot avoid it: the result bitmap's first touch.
        keepBest(allocation, inChild([&] {
            return timed([&] {
                TBitmap result;
                result.SetSize(header.width, header.height);
            });
        }));
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const int threads = counts[i];
            keepBest(splits[i], inChild([&] { return timed([&] { layers::split(kPhotoPath, kEntry, kFolderText, threads); }); }));
            keepBest(merges[i], inChild([&] { return timed([&] { layers::merge(kEntry, threads); }); }));
        }
    }
    std::printf("split floor  %7.3f s, cpu %.3f s  (decode once, ten encodes, one thread)\n", splitBase.seconds,
                splitBase.cpuSeconds);
    std::printf("merge floor  %7.3f s, cpu %.3f s  (ten decodes, one thread)\n", mergeBase.seconds, mergeBase.cpuSeconds);
    std::printf("split stream %7.3f s, cpu %.3f s  (decode a band once, ten encoders take it, one thread)\n",
                splitStream.seconds, splitStream.cpuSeconds);
    std::printf("merge stream %7.3f s, cpu %.3f s  (ten decoders a band each in turn, one thread)\n",
                mergeStream.seconds, mergeStream.cpuSeconds);
    std::printf("result bitmap allocation %.3f s (in merge, not in its floor)\n", allocation.seconds);
    std::printf("photograph decode alone %.3f s, cpu %.3f s (the part of split that stays on one thread)\n\n",
                decode.seconds, decode.cpuSeconds);

    std::printf("%-7s %7s %9s %13s %9s %12s %14s %12s %14s\n", "threads", "command", "time", "time / floor",
                "cpu", "cpu / floor", "time / stream", "cpu / stream", "extra memory");
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const auto line = [&](const char* name, const Sample& s, const Sample& floor, const Sample& stream) {
            std::printf("%-7d %7s %8.3fs %13.2f %8.3fs %12.2f %14.2f %12.2f %7.1f MB = %.2f x decoded\n", counts[i],
                        name, s.seconds, s.seconds / floor.seconds, s.cpuSeconds, s.cpuSeconds / floor.cpuSeconds,
                        s.seconds / stream.seconds, s.cpuSeconds / stream.cpuSeconds, megabytes(s.extraKiB * 1024.0),
                        s.extraKiB * 1024.0 / decodedBytes);
        };
        line("split", splits[i], splitBase, splitStream);
        line("merge", merges[i], mergeBase, mergeStream);
    }
    std::printf("\nscaling 1 -> 2 threads: split %.2fx faster, merge %.2fx faster\n", splits[0].seconds / splits[1].seconds,
                merges[0].seconds / merges[1].seconds);

    // The large-folder target, so that one run shows every target: a file list over 100 000
    // files made in shuffled order, loaded as the program loads a folder.
    char listPattern[] = "/tmp/interlayer-bench-list-XXXXXX";
    if (!::mkdtemp(listPattern))
        throw std::runtime_error("cannot make a temporary folder");
    const bench::FileListTiming folder = bench::timeFileList(stdfs::canonical(listPattern).string(), kListEntries, 3);
    stdfs::remove_all(listPattern);
    std::printf("\nfile list of %d files: load (set path, then mask) %.3f s, cpu %.3f s; one read %.3f s;"
                " ls -f | sort -f %.3f s\n",
                folder.entries, folder.loadWall, folder.loadCpu, folder.readWall, folder.lsSort);

    // The targets hold at two threads, against the floors of the same run. Memory against what
    // split and merge held before they worked on component planes, measured here on the
    // default photograph: 10.5 MB and 71.4 MB beside its 61.3 MB.
    const std::size_t atTwo = 1;
    struct Target {
        const char* name;
        double value;
        double limit;
    } const targets[] = {
        {"split cpu / floor cpu", splits[atTwo].cpuSeconds / splitBase.cpuSeconds, 0.75},
        {"split time / floor", splits[atTwo].seconds / splitBase.seconds, 0.45},
        {"merge cpu / floor cpu", merges[atTwo].cpuSeconds / mergeBase.cpuSeconds, 0.75},
        {"merge time / floor", merges[atTwo].seconds / mergeBase.seconds, 0.40},
        {"split cpu / stream cpu", splits[atTwo].cpuSeconds / splitStream.cpuSeconds, 0.60},
        {"split time / stream", splits[atTwo].seconds / splitStream.seconds, 0.40},
        {"merge cpu / stream cpu", merges[atTwo].cpuSeconds / mergeStream.cpuSeconds, 0.55},
        {"merge time / stream", merges[atTwo].seconds / mergeStream.seconds, 0.33},
        {"split extra memory / decoded", splits[atTwo].extraKiB * 1024.0 / decodedBytes, 0.171},
        {"merge extra memory / decoded", merges[atTwo].extraKiB * 1024.0 / decodedBytes, 1.165},
        {"100 000-file load, seconds", folder.loadWall, 0.5},
    };
    std::printf("\ntargets at %d threads:\n", counts[atTwo]);
    for (const Target& t : targets)
        std::printf("  %-30s %6.3f <= %.3f  %s\n", t.name, t.value, t.limit, t.value <= t.limit ? "pass" : "FAIL");

    // How the work would spread over more cores, from this run's CPU seconds (on an idle
    // machine a one-thread floor takes its CPU seconds as wall time). Split: one thread decodes
    // while t = min(cores, 10) threads encode ten layers, a whole layer each at a time. Merge:
    // each thread decodes whole layers.
    const double decodeCpu = decode.cpuSeconds;
    const double encodeCpu = std::max(0.0, splits[0].cpuSeconds - decodeCpu);
    const double layerCpu = merges[0].cpuSeconds / layers::kLayerCount;
    std::printf("\nestimate, not measured: time / floor on an idle machine with more cores\n");
    std::printf("  (decode %.0f%% of split's CPU, which stays on one thread)\n", 100 * decodeCpu / splits[0].cpuSeconds);
    for (int cores : {2, 4, 8, 16}) {
        const int threads = std::min(cores, layers::kLayerCount);
        const double perThread = std::ceil(double(layers::kLayerCount) / threads);
        const double splitTime = std::max({decodeCpu, encodeCpu / layers::kLayerCount * perThread,
                                           (decodeCpu + encodeCpu) / cores});
        const double mergeTime = layerCpu * perThread;
        std::printf("  %2d cores: split %.2f, merge %.2f\n", cores, splitTime / splitBase.cpuSeconds,
                    mergeTime / mergeBase.cpuSeconds);
    }

    stdfs::remove_all(root);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "interlayer_bench: %s\n", e.what());
        return 1;
    }
}
