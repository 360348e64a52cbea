// Times the picture viewer's zoom steps on a large picture: from the key press (or Ctrl+wheel
// step) to the repaint of the window done, and to the smooth version of the part in view shown.
//
// Usage:
//   viewer_bench [photo.jpg] [--megapixels N] [--rounds N] [--window WxH] [--compare]
// Without a photograph it runs scripts/sample-photos and takes Kleiber_by_Lukas_Baubkus.jpg.
// The photograph is scaled up in memory (smoothly, keeping its shape) to N megapixels, 65 by
// default, and handed to the viewer as 24-bit RGB, as the program hands a decoded photograph.
// The viewer opens offscreen at 1600 x 1000 and is left a second before the first key, as a
// user would. Each round opens a new viewer and runs the same steps; each figure is the median
// over the rounds, with the process's CPU milliseconds (every thread) beside the wall ones.
//
// --compare then sets the smooth pixels shown at rest at a few zooms beside QImage::scaled's
// for the whole canvas, and prints how far apart they are.
//
// The file builds against older viewers too, which paint their final picture in the repaint
// itself: there both figures are the same. To compare two versions in one sitting, build this
// target in both trees and alternate them, e.g.
//   for i in 1 2 3; do old/viewer_bench --rounds 1; new/viewer_bench --rounds 1; done
// Built with the project (target viewer_bench), never run by ./test.

#include "Usage.h"

#include <browser/PictureViewer.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>
#include <QWheelEvent>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

/// Whether the viewer is still making its smooth version; viewers without one never are.
template <typename Viewer>
bool refining(const Viewer& viewer)
{
    if constexpr (requires { viewer.isRefining(); })
        return viewer.isRefining();
    else
        return false;
}

struct Step {
    const char* name;
    int key;    // or 0 for a wheel step
    int wheel;  // +120 up, -120 down, with Ctrl
};

// From 100 %: fit, steps between the smallest zooms, back to 1:1, steps just below it, the
// wheel, and fitting again.
const std::vector<Step> kSteps{
    {"F", Qt::Key_F, 0},           {"+", Qt::Key_Plus, 0},   {"+", Qt::Key_Plus, 0},
    {"-", Qt::Key_Minus, 0},       {"1", Qt::Key_1, 0},      {"-", Qt::Key_Minus, 0},
    {"-", Qt::Key_Minus, 0},       {"Ctrl+wheel up", 0, 120}, {"Ctrl+wheel down", 0, -120},
    {"F", Qt::Key_F, 0},
};

struct Timing {
    double repaint = 0;
    double smooth = 0;
    double cpu = 0;
    double zoom = 0;
};

void press(PictureViewer& viewer, const Step& step)
{
    if (step.key) {
        QKeyEvent event(QEvent::KeyPress, step.key, Qt::NoModifier);
        QApplication::sendEvent(&viewer, &event);
        return;
    }
    const QPointF at(viewer.viewport()->rect().center());
    QWheelEvent event(at, viewer.viewport()->mapToGlobal(at), QPoint(), QPoint(0, step.wheel),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer.viewport(), &event);
}

std::vector<Timing> round(const QImage& picture, QSize window)
{
    auto* viewer = new PictureViewer(picture, "bench.jpg", nullptr);
    viewer->resize(window);
    viewer->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }

    std::vector<Timing> timings;
    for (const Step& step : kSteps) {
        Timing timing;
        const double cpu = cpuMilliseconds();
        QElapsedTimer clock;
        clock.start();
        press(*viewer, step);
        viewer->widget()->repaint();
        timing.repaint = clock.nsecsElapsed() / 1e6;
        while (refining(*viewer)) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (refining(*viewer))
                QThread::usleep(500);
        }
        // The smooth pixels arrived with an update; this paints them.
        viewer->widget()->repaint();
        timing.smooth = clock.nsecsElapsed() / 1e6;
        timing.cpu = cpuMilliseconds() - cpu;
        timing.zoom = viewer->zoom();
        timings.push_back(timing);
        QApplication::processEvents();
    }
    delete viewer;
    return timings;
}

/// The part in view at rest beside Qt's smooth scaling of the whole picture to the canvas size.
void compare(const QImage& picture, QSize window)
{
    auto* viewer = new PictureViewer(picture, "bench.jpg", nullptr);
    viewer->resize(window);
    viewer->show();
    QApplication::processEvents();
    const std::vector<std::pair<const char*, std::vector<int>>> zooms{
        {"fitted", {Qt::Key_F}},
        {"1/4", {Qt::Key_1, Qt::Key_Minus, Qt::Key_Minus, Qt::Key_Minus, Qt::Key_Minus, Qt::Key_Minus}},
        {"1/2", {Qt::Key_1, Qt::Key_Minus, Qt::Key_Minus}},
        {"2/3", {Qt::Key_1, Qt::Key_Minus}},
    };
    for (const auto& [name, keys] : zooms) {
        for (int key : keys)
            press(*viewer, Step{name, key, 0});
        while (refining(*viewer))
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        QWidget* canvas = viewer->widget();
        const QRect view = QRect(-canvas->pos(), viewer->viewport()->size()).intersected(canvas->rect());
        const QImage shown = canvas->grab(view).toImage();
        const QImage expected =
            picture.scaled(canvas->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).copy(view);
        std::vector<long> counts(256);
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb a = shown.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                ++counts[std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                   std::abs(qBlue(a) - qBlue(b))})];
            }
        int most = 255;
        while (most > 0 && counts[most] == 0)
            --most;
        const double pixels = double(shown.width()) * shown.height();
        std::printf("at rest, %-6s %5d x %-5d in view: apart from Qt by at most %d; pixels equal %.1f %%, "
                    "1 apart %.1f %%\n",
                    name, shown.width(), shown.height(), most, 100 * counts[0] / pixels,
                    100 * counts[1] / pixels);
    }
    delete viewer;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string samplePhotograph()
{
    const std::string script = std::string(INTERLAYER_SOURCE_DIR) + "/scripts/sample-photos";
    FILE* pipe = popen(script.c_str(), "r");
    if (!pipe)
        return {};
    char folder[4096] = {};
    const bool read = fgets(folder, sizeof folder, pipe) != nullptr;
    pclose(pipe);
    if (!read)
        return {};
    folder[strcspn(folder, "\n")] = 0;
    return std::string(folder) + "/Kleiber_by_Lukas_Baubkus.jpg";
}

}  // namespace

constexpr const char* kUsage =
    "usage: viewer_bench [photo.jpg] [--megapixels N] [--rounds N] [--window WxH] [--compare]\n"
    "Times the picture viewer's zoom steps on a photograph scaled to N megapixels (default 65)\n"
    "in a window of W x H (default 1600x1000), offscreen. Without a photograph it takes one of\n"
    "the sample photographs.\n";

int main(int argc, char** argv)
{
    if (bench::printedUsage(argc, argv, kUsage))
        return 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::string photo;
    double megapixels = 65;
    int rounds = 3;
    QSize window(1600, 1000);
    bool comparing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--megapixels" && i + 1 < argc) {
            megapixels = std::atof(argv[++i]);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--compare") {
            comparing = true;
        } else if (arg == "--window" && i + 1 < argc) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) == 2)
                window = QSize(w, h);
        } else {
            photo = arg;
        }
    }
    if (photo.empty())
        photo = samplePhotograph();
    QImage source(QString::fromStdString(photo));
    if (source.isNull()) {
        std::fprintf(stderr, "viewer_bench: cannot read %s\n", photo.c_str());
        return 1;
    }
    const double aspect = double(source.width()) / source.height();
    const int height = int(std::lround(std::sqrt(megapixels * 1e6 / aspect)));
    const int width = int(std::lround(height * aspect));
    const QImage picture = source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB888);
    std::printf("viewer zoom steps: %s scaled to %d x %d (%.1f MP), window %d x %d, %d round(s)\n",
                photo.c_str(), width, height, width * double(height) / 1e6, window.width(),
                window.height(), rounds);

    std::vector<std::vector<Timing>> all;
    for (int r = 0; r < rounds; ++r)
        all.push_back(round(picture, window));

    std::printf("%-16s %8s %12s %12s %10s\n", "step", "zoom", "repaint ms", "smooth ms", "cpu ms");
    for (size_t s = 0; s < kSteps.size(); ++s) {
        std::vector<double> repaint, smooth, cpu;
        for (const auto& timings : all) {
            repaint.push_back(timings[s].repaint);
            smooth.push_back(timings[s].smooth);
            cpu.push_back(timings[s].cpu);
        }
        std::printf("%-16s %8.4f %12.1f %12.1f %10.1f\n", kSteps[s].name, all[0][s].zoom,
                    median(repaint), median(smooth), median(cpu));
    }
    if (comparing)
        compare(picture, window);
    return 0;
}
