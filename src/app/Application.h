#pragma once

#include <platform/ui/TForm.h>

#include <QApplication>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace app {

/// The application title from the executable's file name: no folder, cut at the first ".",
/// the first letter in upper case and every letter after it in lower case.
///   /usr/bin/interlayer => Interlayer      VIEWER.EXE => Viewer      a.b.c => A
std::string applicationTitle(std::string_view executablePath);

/// The executable's file name without its folder.
std::string moduleName(std::string_view executablePath);

/// How the main window is first shown. X11 hands a program no show state, so it is read from
/// INTERLAYER_SHOW: "maximized" or "minimized" (letter case ignored); anything else is normal.
enum class ShowState { Normal, Minimized, Maximized };
ShowState startupShowState(const char* setting);

/// The application object: titles every window and error box, carries the program's icon and
/// the translation for the user's language, and tells the error display when a paint is under way.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    const std::string& Title() const { return m_title; }
    /// The executable's file name, as the start-up error box names it.
    const std::string& Module() const { return m_module; }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::string m_title;
    std::string m_module;
};

/// From now until the event loop runs, a thread that Qt cannot start (a limit on processes or
/// on memory) ends the program with a message on stderr and exit code 1: without its X event
/// reader or its D-Bus thread, Qt 6.4 would wait for them for good and show no window. Called by
/// main() before the application object is made; the message names the program as the title does.
void endStartWhenThreadsFail(std::string_view executablePath);

/// Makes the main window; replaceable so a test can make creation fail.
using FormFactory = std::function<std::unique_ptr<TForm>()>;
std::unique_ptr<TForm> makeMainForm();

/// Installs the error display, creates the main window, shows it in the start-up show state and
/// runs the event loop until the window closes (0) or the session ends (SIGTERM, SIGHUP: the
/// window is closed the ordinary way, 0). An error while the window is created is shown in the
/// "Application Error" box and gives 1.
int run(TApplication& application, const FormFactory& makeForm = makeMainForm);

}  // namespace app
