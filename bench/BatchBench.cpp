// The window's whole-list split without the window: every photograph of a folder split into its
// bmp subfolder by the same batch and the same call the file list's "Split all" makes, or one
// photograph after another as 分解圖檔 clicked for each would. Driven by batch_bench.sh, which
// times it against the command line, GNU parallel and the peers' scripts.
//
// Usage: batch_bench FOLDER [--one-at-a-time | --shape PHOTOGRAPHS x THREADS]
// Prints one line: photographs, seconds, photographs per second, the shape.

#include <layers/Batch.h>
#include <layers/Split.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: batch_bench FOLDER [--one-at-a-time | --shape PxT]\n");
        return 2;
    }
    const std::string folder = std::filesystem::absolute(argv[1]).string();
    bool oneAtATime = false;
    layers::BatchShape shape = layers::defaultBatchShape();
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--one-at-a-time") == 0)
            oneAtATime = true;
        else if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc &&
                 std::sscanf(argv[++i], "%dx%d", &shape.photographs, &shape.threadsEach) == 2) {
        } else {
            std::fprintf(stderr, "batch_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() > 4 && name.ends_with(".jpg"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::filesystem::create_directories(folder + "/bmp");

    // The list's folder, the entry and the folder field's text, as the window passes them.
    const auto job = [&](std::size_t index, int threads) {
        layers::split(folder + "\\" + names[index], names[index], folder, threads);
    };
    const auto start = std::chrono::steady_clock::now();
    std::size_t failed = 0;
    if (oneAtATime) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            try {
                job(i, 0);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", names[i].c_str(), e.what());
                ++failed;
            }
        }
    } else {
        layers::Batch batch(names, job, shape);
        batch.wait();
        for (const auto& failure : batch.failures()) {
            try {
                std::rethrow_exception(failure.error);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", names[failure.index].c_str(), e.what());
            }
            ++failed;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu photographs in %.2f s: %.2f per second (%s)\n", names.size(), seconds,
                double(names.size()) / seconds,
                oneAtATime ? "one at a time"
                           : (std::to_string(shape.photographs) + " x " + std::to_string(shape.threadsEach) + " threads").c_str());
    return failed == 0 ? 0 : 1;
}
