#include "ErrorDisplay.h"

#include "Unit1.h"

#include <platform/fs/Errors.h>
#include <platform/ui/ErrorSink.h>

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cinttypes>
#include <cstdio>

namespace app {
namespace {

Presenter& presenter()
{
    static Presenter current = showErrorBox;
    return current;
}

int g_paintDepth = 0;

void present(const std::string& caption, const std::string& text)
{
    // A modal box runs its own event loop; opening one from inside a paint would paint re-entrantly.
    if (g_paintDepth > 0) {
        QTimer::singleShot(0, [caption, text] { presenter()(caption, text); });
        return;
    }
    presenter()(caption, text);
}

}  // namespace

std::string errorBoxText(std::string_view message)
{
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

std::string startupErrorText(std::string_view kind, std::string_view module, const void* address,
                             std::string_view message)
{
    // %p as the platform prints it: upper-case hex digits, zero-padded, no "0x".
    char hex[2 * sizeof(void*) + 1];
    std::snprintf(hex, sizeof hex, "%0*" PRIXPTR, int(2 * sizeof(void*)),
                  reinterpret_cast<std::uintptr_t>(address));
    std::string text = "Exception " + std::string(kind) + " in module " + std::string(module) +
                       " at " + hex + ".\n" + std::string(message);
    if (text.back() != '.')
        text += '.';
    return text;
}

ErrorDescription describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return {e.className(), e.what()};
    } catch (const std::exception& e) {
        return {"Exception", e.what()};
    } catch (...) {
        return {"Exception", "Unknown error"};
    }
}

void setPresenter(Presenter replacement) { presenter() = std::move(replacement); }

void resetPresenter() { presenter() = showErrorBox; }

void showErrorBox(const std::string& caption, const std::string& text)
{
    QPointer<QWidget> owner = Form1;
    QWindow* window = owner ? owner->windowHandle() : nullptr;
    const bool wasOnTop = window && (window->flags() & Qt::WindowStaysOnTopHint);
    // On the native window only: changing the widget's flags would hide and re-show it.
    if (wasOnTop)
        window->setFlags(window->flags() & ~Qt::WindowStaysOnTopHint);

    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();

    if (owner && owner->windowHandle()) {
        if (wasOnTop)
            owner->windowHandle()->setFlags(owner->windowHandle()->flags() |
                                            Qt::WindowStaysOnTopHint);
        owner->raise();
        owner->activateWindow();
    }
}

void installErrorDisplay(std::string title)
{
    ui::setErrorHandler([title = std::move(title)](std::exception_ptr error) {
        present(title, errorBoxText(describe(error).message));
    });
}

void showStartupError(std::exception_ptr error, std::string_view module, const void* address)
{
    const ErrorDescription description = describe(error);
    present("Application Error",
            startupErrorText(description.kind, module, address, description.message));
}

void enterPaint() { ++g_paintDepth; }
void leavePaint() { --g_paintDepth; }

}  // namespace app
