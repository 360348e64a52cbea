// Times the file list over large folders: one read of the folder shown, and a full load (set
// path to the folder, then mask "*.jpg": two reads), against `ls -f | sort -f` for scale.
// Then the list control over the largest folder: how long one read takes with the view
// attached, and what one selection, step, key, page scroll or typed letter costs there.
//
// Usage:
//   filelist_bench [--repeat N] [--sizes 10000,20000,50000,100000]
// Each folder is made afresh under a temporary folder, its empty files created in shuffled
// order, and removed afterwards. Each time is the best of N rounds (default 3): other load on
// the machine only ever stretches a time. Built with the project, never run by ./test.

#include "FileListBench.h"

#include <QApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kTargetEntries = 100000;
constexpr double kTargetLoad = 0.5;  // seconds

std::vector<int> parseSizes(const std::string& text)
{
    std::vector<int> sizes;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (const int n = std::atoi(part.c_str()); n > 0)
            sizes.push_back(n);
    return sizes;
}

int run(int argc, char** argv)
{
    int repeat = 3;
    std::vector<int> sizes{10000, 20000, 50000, 100000};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("usage: filelist_bench [--repeat N] [--sizes N,N,...]\n"
                        "Loads folders of 10 000 to 100 000 files (or the sizes given) made in shuffled\n"
                        "order, as the program loads a folder; the best of N rounds (default 3).\n");
            return 0;
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sizes" && i + 1 < argc) {
            sizes = parseSizes(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: filelist_bench [--repeat N] [--sizes N,N,...]\n");
            return 2;
        }
    }

    char pattern[] = "/tmp/interlayer-filelist-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string scratch = std::filesystem::canonical(pattern).string();
    ::setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);  // no drive claims the folder

    std::printf("file list, best of %d; seconds wall (cpu)\n", repeat);
    std::printf("%9s  %18s  %18s  %14s\n", "entries", "one read", "load (two reads)",
                "ls -f | sort -f");
    std::vector<bench::FileListTiming> timings;
    for (int n : sizes) {
        const bench::FileListTiming t = bench::timeFileList(scratch, n, repeat);
        timings.push_back(t);
        std::printf("%9d  %7.3f (%7.3f)  %7.3f (%7.3f)  %14.3f\n", t.entries, t.readWall,
                    t.readCpu, t.loadWall, t.loadCpu, t.lsSort);
        std::fflush(stdout);
    }
    // The control's costs at the largest size: each should be as quick as on a short list.
    if (!sizes.empty()) {
        const bench::FileListBoxTiming box = bench::timeFileListBox(scratch, sizes.back(), repeat);
        std::printf("control over %d entries, best of %d; seconds wall (cpu) for one action\n",
                    box.entries, repeat);
        const std::pair<const char*, bench::FileListBoxTiming::Best> rows[] = {
            {"read, shown and painted", box.fill},
            {"select the last entry", box.selectLast},
            {"previous/next at the end", box.stepAtEnd},
            {"Up/Down key at the end", box.keyAtEnd},
            {"scroll a page", box.scrollPage},
            {"type a letter none starts with", box.typeLetter},
        };
        for (const auto& [what, best] : rows)
            std::printf("  %-32s %8.4f (%8.4f)\n", what, best.wall, best.cpu);
    }
    std::filesystem::remove_all(scratch);

    // Growth from the smallest to the largest folder, next to what n log n and n^2 would give;
    // it passes when nearer n log n than n^2 (the geometric middle of the two).
    if (timings.size() >= 2) {
        const auto& small = timings.front();
        const auto& large = timings.back();
        const double n0 = small.entries, n1 = large.entries;
        const double nlogn = n1 * std::log(n1) / (n0 * std::log(n0));
        const double square = (n1 / n0) * (n1 / n0);
        const double growth = large.loadCpu / small.loadCpu;
        std::printf("load growth %d -> %d: x%.1f cpu (n log n: x%.1f, n^2: x%.1f)  %s\n",
                    small.entries, large.entries, growth, nlogn, square,
                    growth <= std::sqrt(nlogn * square) ? "PASS" : "FAIL");
    }
    // Wall time is what the user waits; on a busy machine it stretches while the CPU time does
    // not, so both are judged (ls | sort takes about 0.1 s over 100 000 names when it is quiet).
    for (const auto& t : timings)
        if (t.entries == kTargetEntries)
            std::printf("load of %d files <= %.1f s: %.3f s wall %s, %.3f s cpu %s\n", t.entries,
                        kTargetLoad, t.loadWall, t.loadWall <= kTargetLoad ? "PASS" : "FAIL",
                        t.loadCpu, t.loadCpu <= kTargetLoad ? "PASS" : "FAIL");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // a display is not needed to time the view
    QApplication application(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "filelist_bench: %s\n", error.what());
        return 1;
    }
}
