/*
 * Times the file list and its list control over a fresh folder of empty photo files, keeping for
 * each measured action the least wall and CPU seconds over `repeat` rounds. A Folder makes the
 * files, with mixed-case names created in shuffled order, and removes them when it goes out of
 * scope. Because the list changes the current directory, each round first returns to the scratch
 * folder and clears the cached directory, so every round starts alike. timeFileListBox shows a 225
 * by 225 control and times painting after each read, selection, key, scroll or typed letter.
 */
#include "FileListBench.h"

#include <browser/FileList.h>
#include <browser/TFileListBox.h>
#include <platform/fs/FileSystem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

namespace stdfs = std::filesystem;

struct Seconds {
    double wall = 0, cpu = 0;
};

// CPU seconds of the whole process, all threads together, so work a call hands to other threads is
// counted too.
double cpuNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Wall and CPU seconds of one call of `work`.
template <typename Work>
Seconds timed(Work&& work)
{
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuNow();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count(),
            cpuNow() - cpuStart};
}

/// Photo names in mixed letter case, so the case-blind order interleaves them:
/// img_000000.JPG, IMG_000001.jpg, img_000002.jpg, IMG_000003.JPG, ...
std::string photoName(int number)
{
    char name[32];
    // Number 3 is odd and divisible by three, giving IMG_000003.JPG; number 0 gives
    // img_000000.JPG.
    std::snprintf(name, sizeof name, "%s%06d.%s", number % 2 ? "IMG_" : "img_", number,
                  number % 3 ? "jpg" : "JPG");
    return name;
}

void makeFolder(const stdfs::path& folder, int entries)
{
    stdfs::create_directories(folder);
    std::vector<int> order(std::size_t(entries), 0);
    std::iota(order.begin(), order.end(), 0);
    // Seeding with the entry count makes the creation order the same for a given size on every
    // run.
    std::shuffle(order.begin(), order.end(), std::mt19937(entries));
    for (int number : order) {
        // O_EXCL refuses a name that already exists, so a leftover file stops the run instead of
        // being reused.
        const int fd = ::open((folder / photoName(number)).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create files in " + folder.string());
        ::close(fd);
    }
}

}  // namespace

/// The folder made for a size and removed again.
class Folder {
public:
    Folder(const std::string& scratch, int entries)
        : m_path(stdfs::path(scratch) / ("files-" + std::to_string(entries)))
    {
        // Clears a folder left by an earlier run, which makeFolder's exclusive creates would
        // otherwise fail on.
        stdfs::remove_all(m_path);
        makeFolder(m_path, entries);
    }
    ~Folder() { stdfs::remove_all(m_path); }
    const stdfs::path& path() const { return m_path; }

private:
    stdfs::path m_path;
};

FileListTiming timeFileList(const std::string& scratch, int entries, int repeat)
{
    const Folder made(scratch, entries);
    const stdfs::path& folder = made.path();
    // The list changes the current directory; a fresh list starts from the scratch folder.
    stdfs::current_path(scratch);
    fs::forgetCurrentDirectory();

    FileListTiming result;
    result.entries = entries;
    // Starting every best at 1e9 lets the first round's std::min replace it.
    result.readWall = result.readCpu = result.loadWall = result.loadCpu = result.lsSort = 1e9;
    // ls -f lists in directory order without sorting, and sort -f folds case, so the pipe does a
    // comparable case-blind sort.
    const std::string ls = "ls -f '" + folder.string() + "' | sort -f > /dev/null";
    for (int round = 0; round < repeat; ++round) {
        FileList list;
        const Seconds load = timed([&] {
            list.setFileName(folder.string());
            list.setMask("*.jpg");
        });
        // A third of the names end in ".JPG", so this check passes only if the mask "*.jpg"
        // matches both letter cases.
        if (list.count() != entries)
            throw std::runtime_error("the list shows " + std::to_string(list.count()) + " of "
                                     + std::to_string(entries) + " files");
        const Seconds read = timed([&] { list.read(); });
        const Seconds lsSort = timed([&] {
            if (std::system(ls.c_str()) != 0)
                throw std::runtime_error("ls | sort failed");
        });
        result.loadWall = std::min(result.loadWall, load.wall);
        result.loadCpu = std::min(result.loadCpu, load.cpu);
        result.readWall = std::min(result.readWall, read.wall);
        result.readCpu = std::min(result.readCpu, read.cpu);
        result.lsSort = std::min(result.lsSort, lsSort.wall);
        stdfs::current_path(scratch);
        fs::forgetCurrentDirectory();
    }
    return result;
}

FileListBoxTiming timeFileListBox(const std::string& scratch, int entries, int repeat)
{
    const Folder made(scratch, entries);
    FileListBoxTiming result;
    result.entries = entries;
    // The best of the rounds, for one of `times` actions done in a row.
    auto measure = [](FileListBoxTiming::Best& best, int times, auto&& action) {
        const Seconds took = timed([&] {
            for (int i = 0; i < times; ++i)
                action(i);
        });
        // Divided by `times`, the figure is per action, not per batch of steps.
        best.wall = std::min(best.wall, took.wall / times);
        best.cpu = std::min(best.cpu, took.cpu / times);
    };
    constexpr int kSteps = 200;

    for (int round = 0; round < repeat; ++round) {
        stdfs::current_path(scratch);
        fs::forgetCurrentDirectory();
        TFileListBox box(nullptr);
        box.resize(225, 225);
        box.show();
        // Lets the control show and lay itself out before anything is timed.
        QApplication::processEvents();
        QWidget* viewport = box.viewport();
        FileList& list = box.list();
        list.setFileName(made.path().string());
        list.setMask("*.jpg");
        if (list.count() != entries)
            throw std::runtime_error("the control shows " + std::to_string(list.count()) + " of "
                                     + std::to_string(entries) + " files");
        const int last = list.count() - 1;

        measure(result.fill, 1, [&](int) {
            list.read();
            viewport->repaint();
        });
        measure(result.selectLast, 1, [&](int) {
            list.setItemIndex(last);
            viewport->repaint();
        });
        measure(result.stepAtEnd, kSteps, [&](int i) {
            // i = 0 selects the entry before the last and i = 1 the last, so each step moves one
            // entry at the very end.
            list.setItemIndex(last - 1 + i % 2);
            viewport->repaint();
        });
        box.setFocus();
        measure(result.keyAtEnd, kSteps, [&](int i) {
            // The last entry is selected already, so the first Up moves back one and the next Down
            // returns to the end.
            QKeyEvent key(QEvent::KeyPress, i % 2 ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
            QApplication::sendEvent(&box, &key);
            viewport->repaint();
        });
        QScrollBar* bar = box.verticalScrollBar();
        measure(result.scrollPage, kSteps, [&](int i) {
            // Alternates a page back and a page forward, starting from the bottom where selecting
            // the last entry scrolled the view.
            bar->setValue(bar->value() + (i % 2 ? 1 : -1) * bar->pageStep());
            viewport->repaint();
        });
        // Starting from the first entry, a letter that matches no name makes the search pass over
        // every entry.
        list.setItemIndex(0);
        measure(result.typeLetter, 1, [&](int) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z");
            QApplication::sendEvent(&box, &key);
            viewport->repaint();
        });
    }
    // Leaves the current directory at the scratch folder rather than wherever the last list moved
    // it.
    stdfs::current_path(scratch);
    fs::forgetCurrentDirectory();
    return result;
}

}  // namespace bench
