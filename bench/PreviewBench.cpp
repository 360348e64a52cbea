// Times a step through the photographs of a folder, as the user sees it: from the command to the
// end of the preview's first paint, three ways:
//   full    the preview decodes the whole photograph at its first paint, as it did before
//           (the bench asks the graphic for the whole picture before the paint);
//   cold    without the cache: a plain baseline photograph's first paint decodes only the
//           pixels it shows, others are decoded whole;
//   cached  the browse commands with the prefetch cache.
// Then the cold preview path alone against the full decode, per photograph.
//
// Usage:
//   preview_bench [--rounds N]               paired rounds: full, cold, cached, N times
//   preview_bench --only full|cold|cached    one round of one kind, for /usr/bin/time -v
//   preview_bench --keep DIR            makes the five photographs in DIR and keeps them
//
// The five photographs are made at start from the sample photographs (scripts/sample-photos)
// with djpeg's own scaling and cjpeg (ImageMagick takes minutes for the 46 MP one), into a
// temporary folder:
//   a  20 MP baseline 4:2:2     Kleiber_by_Lukas_Baubkus.jpg as it is (6028 x 3391)
//   b  13 MP progressive        Painting-Colors at 6/8 (4500 x 3000), cjpeg -progressive
//   c  13 MP camera-style 4:2:2 the same, cjpeg -sample 2x1 -restart 1 -quality 95
//   d  12 MP baseline           Infinite-Sea at 7/8 (3584 x 3584), cjpeg (4:2:0)
//   e  46 MP baseline           Kleiber at 12/8 (9042 x 5087), cjpeg (4:2:0)
// A round walks a b c d e d c b a b c d e d c b a: the load of the folder, then 16 steps. With
// the cache the bench waits after each step until the background decode is done (the user
// looking), and reports that wait as "look". Per kind: the median of the steps that land on it.
// Wall milliseconds and the CPU milliseconds of the user-interface thread (what the user waits
// for; the background thread's work shows in "look" and the process total). The machine's other
// load stretches wall times: pair rounds, compare the CPU column.

#include "Usage.h"

#include <browser/BrowseCommands.h>
#include <browser/FileList.h>
#include <browser/Graphics.h>
#include <browser/PrefetchCache.h>
#include <browser/TImage.h>
#include <imaging/TJPEGImage.h>
#include <jpeg/SampledDecode.h>
#include <platform/fs/FileSystem.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

namespace stdfs = std::filesystem;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

stdfs::path samplePhotos()
{
    const std::string script = std::string(INTERLAYER_SOURCE_DIR) + "/scripts/sample-photos";
    FILE* pipe = popen(script.c_str(), "r");
    char buffer[4096] = {};
    const bool got = pipe && std::fgets(buffer, sizeof buffer, pipe);
    if (pipe)
        pclose(pipe);
    std::string folder = got ? buffer : "";
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
        folder.pop_back();
    if (folder.empty()) {
        std::fprintf(stderr, "no sample photographs (scripts/sample-photos)\n");
        std::exit(1);
    }
    return folder;
}

struct Kind {
    const char* file;
    const char* label;
};
const Kind kKinds[] = {
    {"a.jpg", "20 MP baseline 4:2:2"},
    {"b.jpg", "13 MP progressive"},
    {"c.jpg", "13 MP camera 4:2:2"},
    {"d.jpg", "12 MP baseline"},
    {"e.jpg", "46 MP baseline"},
};

void makePhotographs(const stdfs::path& photos, const stdfs::path& folder)
{
    stdfs::create_directories(folder);
    const std::string kleiber = (photos / "Kleiber_by_Lukas_Baubkus.jpg").string();
    const std::string painting = (photos / "Painting-Colors_by__herobrine7gamer.jpg").string();
    const std::string sea = (photos / "Infinite-Sea_by_Aury88.jpg").string();
    auto out = [&](const char* name) { return "'" + (folder / name).string() + "'"; };
    auto scaled = [](const std::string& from, const char* scale) {
        return "djpeg -scale " + std::string(scale) + " -pnm '" + from + "' | ";
    };
    run("cp '" + kleiber + "' " + out("a.jpg"));
    run(scaled(painting, "6/8") + "cjpeg -quality 90 -progressive > " + out("b.jpg"));
    run(scaled(painting, "6/8") + "cjpeg -quality 95 -sample 2x1 -restart 1 > " + out("c.jpg"));
    run(scaled(sea, "7/8") + "cjpeg -quality 90 > " + out("d.jpg"));
    run(scaled(kleiber, "12/8") + "cjpeg -quality 90 > " + out("e.jpg"));
}

struct Step {
    int kind;
    double wallMs;
    double cpuMs;
    double lookMs;
};

enum class Mode { Full, Cold, Cached };

/// One walk through the folder; every step ends with the preview's first paint.
std::vector<Step> walk(const stdfs::path& folder, Mode mode)
{
    FileList list;
    TImage preview(nullptr);
    preview.resize(170, 170);
    preview.SetStretch(true);
    preview.show();
    QApplication::processEvents();

    const int order[] = {1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 4, 3, 2, 1, 0};
    std::vector<Step> steps;
    auto timed = [&](int kind, auto&& command) {
        const double wall = nowMs();
        const double cpu = threadCpuMs();
        command();
        preview.repaint();  // the first paint, which decodes
        Step step{kind, nowMs() - wall, threadCpuMs() - cpu, 0};
        if (mode == Mode::Cached && preview.Picture().Prefetched()) {
            const double look = nowMs();
            preview.Picture().Prefetched()->waitUntilIdle();
            step.lookMs = nowMs() - look;
        }
        steps.push_back(step);
    };
    // The work of a step before the cache: the file read, its header parsed, the whole picture
    // decoded, then shown (shrunk at the paint).
    const auto fullStep = [&] {
        TJPEGImage jpeg(TPixelFormat::pf24bit);
        jpeg.LoadFromFile(list.fileName());
        preview.Picture().Assign(jpeg.Bitmap());
    };
    timed(0, [&] {
        if (mode == Mode::Cached) {
            browser::loadFolder(list, preview, folder.string());
            return;
        }
        list.setFileName(folder.string());
        list.setMask("*.jpg");
        list.setItemIndex(0);
        mode == Mode::Full ? fullStep() : preview.Picture().LoadFromFile(list.fileName());
    });
    int at = 0;
    for (int kind : order) {
        timed(kind, [&] {
            if (mode == Mode::Cached) {
                kind > at ? browser::next(list, preview) : browser::previous(list, preview);
            } else {
                list.setItemIndex(kind);
                mode == Mode::Full ? fullStep() : preview.Picture().LoadFromFile(list.fileName());
            }
        });
        at = kind;
    }
    return steps;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double p90(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[std::min(values.size() - 1, values.size() * 9 / 10)];
}

void report(const char* title, const std::map<Mode, std::vector<Step>>& walks)
{
    static const std::map<Mode, const char*> names = {{Mode::Full, "full decode (before)"},
                                                      {Mode::Cold, "cold, sampled"},
                                                      {Mode::Cached, "with cache"}};
    std::printf("%s\n  %-22s", title, "");
    for (const auto& [mode, steps] : walks)
        std::printf(" %21s", names.at(mode));
    std::printf(" %9s\n  %-22s", "", "step onto");
    for (std::size_t i = 0; i < walks.size(); ++i)
        std::printf(" %10s %10s", "wall ms", "cpu ms");
    std::printf(" %9s\n", walks.count(Mode::Cached) ? "look ms" : "");
    auto of = [](const std::vector<Step>& steps, int kind, double Step::*field) {
        std::vector<double> values;
        for (std::size_t i = 1; i < steps.size(); ++i)  // the load of the folder is no step
            if (kind < 0 || steps[i].kind == kind)
                values.push_back(steps[i].*field);
        return values;
    };
    for (int kind = 0; kind < 5; ++kind) {
        std::printf("  %-22s", kKinds[kind].label);
        for (const auto& [mode, steps] : walks)
            std::printf(" %10.1f %10.1f", median(of(steps, kind, &Step::wallMs)), median(of(steps, kind, &Step::cpuMs)));
        if (walks.count(Mode::Cached))
            std::printf(" %9.1f", median(of(walks.at(Mode::Cached), kind, &Step::lookMs)));
        std::printf("\n");
    }
    const char* rows[] = {"all steps: median", "all steps: p90", "all steps: max"};
    for (int row = 0; row < 3; ++row) {
        std::printf("  %-22s", rows[row]);
        for (const auto& [mode, steps] : walks) {
            const std::vector<double> wall = of(steps, -1, &Step::wallMs);
            const std::vector<double> cpu = of(steps, -1, &Step::cpuMs);
            const auto pick = [&](const std::vector<double>& v) {
                return row == 0 ? median(v) : row == 1 ? p90(v) : v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
            };
            std::printf(" %10.1f %10.1f", pick(wall), pick(cpu));
        }
        std::printf("\n");
    }
}

/// The cold preview path alone against the full decode and shrink, per photograph: CPU ms of
/// the better of `rounds` pairs.
void coldPath(const stdfs::path& folder, int rounds)
{
    std::printf("cold preview, 170 x 170: sampled decode against full decode and shrink (cpu ms, best of %d)\n",
                rounds);
    for (int kind = 0; kind < 5; ++kind) {
        const std::vector<std::uint8_t> bytes = fs::readWholeFile((folder / kKinds[kind].file).string());
        double full = 1e18, sampled = 1e18;
        bool taken = false;
        for (int round = 0; round < rounds; ++round) {
            double cpu = threadCpuMs();
            TJPEGImage jpeg(TPixelFormat::pf24bit);
            jpeg.LoadFromBytes(bytes);
            const QImage shrunk = browser::scaledNearest(browser::toQImage(jpeg.Bitmap()), QSize(170, 170));
            full = std::min(full, threadCpuMs() - cpu);
            cpu = threadCpuMs();
            taken = jpeg::decodeSampled(bytes, 170, 170).has_value();
            sampled = std::min(sampled, threadCpuMs() - cpu);
        }
        std::printf("  %-22s full %7.1f   sampled %7.1f%s\n", kKinds[kind].label, full, sampled,
                    taken ? "" : "   (not taken: decoded in full)");
    }
}

}  // namespace

constexpr const char* kUsage =
    "usage: preview_bench [--rounds N] [--only full|cold|cached] [--keep FOLDER]\n"
    "Times each step through five photographs made from the sample photographs, from the command\n"
    "to the preview's first paint: decoding whole (full), the preview's pixels only (cold), and\n"
    "with the prefetch cache (cached). --only walks once in one mode and prints the peak memory;\n"
    "--keep makes the photographs in FOLDER once and uses them again.\n";

int main(int argc, char** argv)
{
    if (bench::printedUsage(argc, argv, kUsage))
        return 0;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    int rounds = 2;
    std::string only;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else {
            std::fprintf(stderr, "preview_bench: unknown argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }

    const stdfs::path folder = keep.empty() ? stdfs::temp_directory_path() / ("preview_bench." + std::to_string(getpid()))
                                            : stdfs::path(keep);
    if (!stdfs::exists(folder / "e.jpg"))
        makePhotographs(samplePhotos(), folder);

    const std::map<std::string, Mode> modes = {{"full", Mode::Full}, {"cold", Mode::Cold}, {"cached", Mode::Cached}};
    if (!only.empty()) {
        const Mode mode = modes.count(only) ? modes.at(only) : Mode::Cold;
        const double cpu = processCpuMs();
        report(("one round, " + only).c_str(), {{mode, walk(folder, mode)}});
        std::printf("process cpu %.0f ms, peak resident %ld MB (cache budget %llu MB)\n", processCpuMs() - cpu,
                    peakResidentKb() / 1024, (unsigned long long)(browser::PrefetchCache::kBudget >> 20));
    } else {
        std::map<Mode, std::vector<Step>> walks;
        std::map<Mode, double> cpu;
        for (int round = 0; round < rounds; ++round) {
            for (Mode mode : {Mode::Full, Mode::Cold, Mode::Cached}) {
                const double before = processCpuMs();
                for (const Step& s : walk(folder, mode))
                    walks[mode].push_back(s);
                cpu[mode] += processCpuMs() - before;
            }
        }
        report(("step time, " + std::to_string(rounds) + " paired rounds").c_str(), walks);
        std::printf("  process cpu per round (background included): full %.0f ms, cold %.0f ms, cached %.0f ms\n",
                    cpu[Mode::Full] / rounds, cpu[Mode::Cold] / rounds, cpu[Mode::Cached] / rounds);
        coldPath(folder, 3);
    }
    if (keep.empty())
        stdfs::remove_all(folder);
    return 0;
}
