// The window's whole-list split without the window: every photograph of a folder split into its
// bmp subfolder by the same batch and the same call the file list's "Split all" makes, or one
// photograph after another as 分解圖檔 clicked for each would. Driven by batch_bench.py, which
// times it against the command line, GNU parallel and the peers' scripts.
//
// Usage: batch_bench FOLDER [--one-at-a-time | --shape PHOTOGRAPHS x THREADS] [--against-alone]
// Prints one line: photographs, seconds, photographs per second, the shape, and how long a split
// took from its start to its end (median and slowest).
// --against-alone also splits every photograph alone, one after another, before the batch and
// again after it, and prints how much slower each photograph's split was in the batch than alone
// (its time over the mean of its two alone times: median, 90th percentile, largest), beside the
// same figures for the second alone run over the first, which is the noise.

#include <layers/Batch.h>
#include <layers/Split.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    std::vector<double> splitSeconds;  // by photograph; 0 for one that failed
    std::size_t failed = 0;
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<double> sorted(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

double quantile(const std::vector<double>& sortedValues, double q)
{
    return sortedValues.empty() ? 0 : sortedValues[std::size_t(q * double(sortedValues.size() - 1) + 0.5)];
}

class FolderSplit {
public:
    explicit FolderSplit(std::string folder) : m_folder(std::move(folder))
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.size() > 4 && name.ends_with(".jpg"))
                m_names.push_back(name);
        }
        std::sort(m_names.begin(), m_names.end());
    }

    std::size_t size() const { return m_names.size(); }

    Run oneAtATime()
    {
        Run run = started();
        const auto start = Clock::now();
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            try {
                split(run, i, 0);
            } catch (const std::exception& e) {
                report(run, i, e);
            }
        }
        run.seconds = secondsSince(start);
        return run;
    }

    Run batch(layers::BatchShape shape)
    {
        Run run = started();
        const auto start = Clock::now();
        layers::Batch batch(m_names, [&](std::size_t i, int threads) { split(run, i, threads); }, shape);
        batch.wait();
        run.seconds = secondsSince(start);
        for (const auto& failure : batch.failures()) {
            try {
                std::rethrow_exception(failure.error);
            } catch (const std::exception& e) {
                report(run, failure.index, e);
            }
        }
        return run;
    }

private:
    Run started()
    {
        std::filesystem::remove_all(m_folder + "/bmp");
        std::filesystem::create_directories(m_folder + "/bmp");
        Run run;
        run.splitSeconds.assign(m_names.size(), 0);
        return run;
    }

    // The list's folder, the entry and the folder field's text, as the window passes them.
    void split(Run& run, std::size_t index, int threads)
    {
        const auto begun = Clock::now();
        layers::split(m_folder + "\\" + m_names[index], m_names[index], m_folder, threads);
        run.splitSeconds[index] = secondsSince(begun);  // each job its own slot
    }

    void report(Run& run, std::size_t index, const std::exception& e)
    {
        std::fprintf(stderr, "%s: %s\n", m_names[index].c_str(), e.what());
        run.splitSeconds[index] = 0;
        ++run.failed;
    }

    std::string m_folder;
    std::vector<std::string> m_names;
};

void print(const Run& run, std::size_t count, const std::string& how)
{
    std::vector<double> times;
    for (double t : run.splitSeconds) {
        if (t > 0)
            times.push_back(t);
    }
    times = sorted(std::move(times));
    std::printf("%zu photographs in %.2f s: %.2f per second (%s); a split %.3f s, slowest %.3f s\n", count,
                run.seconds, double(count) / run.seconds, how.c_str(), quantile(times, 0.5),
                times.empty() ? 0 : times.back());
}

void printRatios(const char* what, const std::vector<double>& ratios)
{
    const std::vector<double> s = sorted(ratios);
    std::printf("%s: median %.3f, 90th percentile %.3f, largest %.3f\n", what, quantile(s, 0.5),
                quantile(s, 0.9), s.empty() ? 0 : s.back());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: batch_bench FOLDER [--one-at-a-time | --shape PxT] [--against-alone]\n");
        return 2;
    }
    bool oneAtATime = false;
    bool againstAlone = false;
    layers::BatchShape shape = layers::defaultBatchShape();
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--one-at-a-time") == 0)
            oneAtATime = true;
        else if (std::strcmp(argv[i], "--against-alone") == 0)
            againstAlone = true;
        else if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc &&
                 std::sscanf(argv[++i], "%dx%d", &shape.photographs, &shape.threadsEach) == 2) {
        } else {
            std::fprintf(stderr, "batch_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    FolderSplit folder(std::filesystem::absolute(argv[1]).string());
    const std::string shapeText =
        std::to_string(shape.photographs) + " x " + std::to_string(shape.threadsEach) + " threads";

    if (!againstAlone) {
        const Run run = oneAtATime ? folder.oneAtATime() : folder.batch(shape);
        print(run, folder.size(), oneAtATime ? "one at a time" : shapeText);
        return run.failed == 0 ? 0 : 1;
    }

    const Run before = folder.oneAtATime();
    const Run batch = oneAtATime ? folder.oneAtATime() : folder.batch(shape);
    const Run after = folder.oneAtATime();
    print(before, folder.size(), "alone, before");
    print(batch, folder.size(), oneAtATime ? "one at a time" : shapeText);
    print(after, folder.size(), "alone, after");
    std::vector<double> slowdown, noise;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (before.splitSeconds[i] > 0 && after.splitSeconds[i] > 0 && batch.splitSeconds[i] > 0) {
            slowdown.push_back(2 * batch.splitSeconds[i] / (before.splitSeconds[i] + after.splitSeconds[i]));
            noise.push_back(after.splitSeconds[i] / before.splitSeconds[i]);
        }
    }
    printRatios("a split in the batch over alone", slowdown);
    printRatios("alone after over alone before (noise)", noise);
    return before.failed + batch.failed + after.failed == 0 ? 0 : 1;
}
