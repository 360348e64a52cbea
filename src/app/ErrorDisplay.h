#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

/// The error box every escaping error ends in, and the one shown when the program cannot start.
namespace app {

/// The box's text: the message with a "." added when its last character's code is above "."
/// (a trailing multi-byte character counts as above).
///   "File not found"                      => "File not found."
///   "List index out of bounds (-1)"       => unchanged (")" is below ".")
///   "Cannot open file "                   => unchanged
std::string errorBoxText(std::string_view message);

/// The start-up failure text: "Exception %s in module %s at %p.\n%s%s", the message ending
/// with "." whatever its last character was.
std::string startupErrorText(std::string_view kind, std::string_view module, const void* address,
                             std::string_view message);

/// The error's kind and message. Errors from outside the program are told in its own words,
/// never a library's:
///   std::bad_alloc, std::length_error, std::system_error ENOMEM or EAGAIN
///                                          => EOutOfMemory "Out of memory"
///   any other std::system_error (errno)    => EInOutError of its Windows code, "File access denied"
///   any other exception                    => Exception "Unknown error"
/// `foreignText` keeps the library's own text of such an error for the log.
struct ErrorDescription {
    std::string kind;
    std::string message;
    std::string foreignText;
};
ErrorDescription describe(std::exception_ptr error);

/// Lines no wider than `maxWidth` as `widthOf` measures them, broken at blanks only; the blank
/// a line is broken at is dropped. A word wider than `maxWidth` on its own is cut between
/// characters. Line breaks in the text are kept.
///   "Cannot open file e:\a\b.~~~." with room for 20 characters => "Cannot open file", "e:\a\b.~~~."
QStringList breakAtBlanks(const QString& text, int maxWidth,
                          const std::function<int(const QString&)>& widthOf);

/// Shows a box with a caption and a text. The real one is modal with the stop icon and an OK
/// button; tests put their own in its place.
using Presenter = std::function<void(const std::string& caption, const std::string& text)>;
void setPresenter(Presenter presenter);
/// Puts the real box back.
void resetPresenter();

/// The modal box: the main window is taken out of the always-on-top layer while it is open
/// (input to it is blocked; paints go on), then put back on top and activated.
/// The text is plain (no markup) and the box widens with it up to 5/8 of the screen's width,
/// lines broken at blanks; the caption is shown exactly, without the application's name.
void showErrorBox(const std::string& caption, const std::string& text);

/// Installs the display as the handler of every error that escapes a handler or a paint.
/// The caption is the application title. Errors raised while a widget paints are shown once
/// control is back in the event loop, never from inside the paint.
void installErrorDisplay(std::string title);

/// Shows the "Application Error" box for an error raised before the event loop runs.
void showStartupError(std::exception_ptr error, std::string_view module, const void* address);

/// Told by the application whenever a paint event starts and ends.
void enterPaint();
void leavePaint();

}  // namespace app
