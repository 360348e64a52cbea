// Runs one split or merge in a fresh process whose address space may grow by a given number of
// megabytes only, and prints what it raised (an empty line when nothing). A fresh process has no
// free memory left over from earlier tests, so the limit means what it says.
//
//   layers_limited_run <megabytes> split <photo path> <entry> <folder text> <threads>
//   layers_limited_run <megabytes> merge <entry> <threads> <host file for the RGB pixels>

#include <base/Errors.h>
#include <imaging/TBitmap.h>
#include <layers/Merge.h>
#include <layers/Split.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

void limitAddressSpace(std::uint64_t extra)
{
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = rlim_t(pages * std::uint64_t(sysconf(_SC_PAGE_SIZE)) + extra);
    const rlimit both{limit, limit};
    if (setrlimit(RLIMIT_AS, &both) != 0)
        throw Exception("cannot limit memory");
}

void writePixels(const TBitmap& bitmap, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor c = bitmap.Pixel(x, y);
            const char rgb[] = {char(redOf(c)), char(greenOf(c)), char(blueOf(c))};
            out.write(rgb, 3);
        }
    }
}

void run(const std::vector<std::string>& args)
{
    if (args.size() == 6 && args[1] == "split") {
        limitAddressSpace(std::stoull(args[0]) << 20);
        layers::split(args[2], args[3], args[4], std::stoi(args[5]));
    } else if (args.size() == 5 && args[1] == "merge") {
        limitAddressSpace(std::stoull(args[0]) << 20);
        const TBitmap result = layers::merge(args[2], std::stoi(args[3]));
        writePixels(result, args[4]);
    } else {
        throw Exception("usage: layers_limited_run <megabytes> split|merge ...");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string message;
    try {
        run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Exception& e) {
        message = e.what();
    } catch (const std::exception& e) {
        message = std::string("foreign exception: ") + e.what();
    }
    std::printf("%s\n", message.c_str());
    return 0;
}
