#include "Application.h"

#include "ErrorDisplay.h"
#include "ProgramIcon.h"
#include "SessionEnd.h"
#include "Translation.h"
#include "Unit1.h"

#include <QBackingStore>
#include <QEvent>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace app {

std::string moduleName(std::string_view executablePath)
{
    const std::size_t slash = executablePath.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? executablePath
                                                       : executablePath.substr(slash + 1));
}

std::string applicationTitle(std::string_view executablePath)
{
    std::string title = moduleName(executablePath);
    title = title.substr(0, title.find('.'));
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto c = static_cast<unsigned char>(title[i]);
        title[i] = char(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return title;
}

ShowState startupShowState(const char* setting)
{
    std::string value = setting ? setting : "";
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (value == "maximized")
        return ShowState::Maximized;
    if (value == "minimized")
        return ShowState::Minimized;
    return ShowState::Normal;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    const std::string path = applicationFilePath().toStdString();
    m_module = moduleName(path);
    m_title = applicationTitle(path);
    setApplicationDisplayName(QString::fromStdString(m_title));
    setWindowIcon(programIcon());
    installTranslation(*this);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    if (event->type() != QEvent::Paint)
        return QApplication::notify(receiver, event);
    enterPaint();
    const bool result = QApplication::notify(receiver, event);
    leavePaint();
    return result;
}

namespace {

QtMessageHandler g_nextHandler = nullptr;
bool g_starting = false;
std::string g_startingTitle;

void endWhenThreadFails(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // QThread::start's own words for a failed pthread_create, through qErrnoWarning (a critical message).
    if (g_starting && (type == QtWarningMsg || type == QtCriticalMsg) &&
        message.startsWith(QLatin1String("QThread::start: Thread creation error"))) {
        std::fprintf(stderr,
                     "%s cannot start: the system gives it no thread (%s). A limit on processes "
                     "(ulimit -u) or on memory (ulimit -v) is too low.\n",
                     g_startingTitle.c_str(), qPrintable(message));
        std::fflush(stderr);
        std::_Exit(1);
    }
    g_nextHandler(type, context, message);
}

/// An X screen of 8 bits per pixel may offer deeper visuals beside its own: Qt takes the first
/// true-colour visual with the channels the default format asks for, and by default may take one
/// of 8 bits.
void preferDeeperVisual()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || screen->depth() > 8)
        return;
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(0);  // not a visual with alpha, which would let the desktop through
    QSurfaceFormat::setDefaultFormat(format);
}

/// Whether Qt can paint the window where it is shown. Qt 6.4 has no image format for an X window
/// of 8 bits per pixel: it paints nothing there, and says so at every paint. Asked of X only: other
/// platforms' stores have no pixels before their first paint.
bool canPaint(QWidget& window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    window.winId();
    QBackingStore store(window.windowHandle());
    store.resize(QSize(1, 1));
    const QPaintDevice* device = store.paintDevice();
    return device && device->paintEngine();
}

}  // namespace

void endStartWhenThreadsFail(std::string_view executablePath)
{
    g_startingTitle = applicationTitle(executablePath);
    g_starting = true;
    g_nextHandler = qInstallMessageHandler(endWhenThreadFails);
}

std::unique_ptr<TForm> makeMainForm()
{
    return std::make_unique<TForm1>(nullptr);
}

int run(TApplication& application, const FormFactory& makeForm)
{
    installErrorDisplay(application.Title());

    preferDeeperVisual();
    std::unique_ptr<TForm> form;
    try {
        form = makeForm();
    } catch (...) {
        Form1 = nullptr;
        const void* address = nullptr;
        try {
            throw;
        } catch (const std::exception& e) {
            address = &e;
        } catch (...) {
        }
        showStartupError(std::current_exception(), application.Module(), address);
        return 1;
    }

    if (!canPaint(*form)) {
        std::fprintf(stderr,
                     "%s cannot start: Qt paints no window on a screen of %d bits per pixel without a "
                     "deeper visual. Start the X server at 16 or 24 bits per pixel (Xvfb: -screen 0 "
                     "1024x768x24).\n",
                     application.Title().c_str(), QGuiApplication::primaryScreen()->depth());
        return 1;
    }
    form->setWindowTitle(QString::fromStdString(application.Title()));
    switch (startupShowState(std::getenv("INTERLAYER_SHOW"))) {
    case ShowState::Maximized:
        form->showMaximized();
        break;
    case ShowState::Minimized:
        form->setAttribute(Qt::WA_ShowWithoutActivating);
        form->showMinimized();
        break;
    case ShowState::Normal:
        form->show();
        break;
    }

    SessionEnd sessionEnd([&form] {
        form->close();
        QCoreApplication::quit();
    });
    // Once events flow, Qt's threads are up; a thread missing later is no reason to end.
    QTimer::singleShot(0, [] { g_starting = false; });
    const int code = application.exec();
    form.reset();
    return code;
}

}  // namespace app
