#include "ErrorDisplay.h"

#include "Unit1.h"

#include <base/Errors.h>
#include <platform/fs/FileSystem.h>
#include <platform/ui/ErrorSink.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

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

// The box speaks the program's words; what the library said goes to the log for whoever debugs.
void logForeignText(const ErrorDescription& description)
{
    if (!description.foreignText.empty())
        std::fprintf(stderr, "%s (%s)\n", description.message.c_str(), description.foreignText.c_str());
}

ErrorDescription descriptionOf(const Exception& error, std::string foreignText = {})
{
    return {error.className(), error.what(), std::move(foreignText)};
}

// How many characters of `word` fill a line: whole characters (graphemes), at least one.
int fittingPrefix(const QString& word, int maxWidth, const std::function<int(const QString&)>& widthOf)
{
    std::vector<int> ends;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary())
        ends.push_back(int(end));
    // Widths grow with the prefix, so the last end that fits is found by halving.
    const auto firstTooWide = std::partition_point(ends.begin(), ends.end(), [&](int end) {
        return widthOf(word.left(end)) <= maxWidth;
    });
    return firstTooWide == ends.begin() ? ends.front() : *(firstTooWide - 1);
}

/// How wide a box must be for its title bar to show the whole caption beside the window
/// manager's icon and buttons.
int titleBarWidth(const QString& caption)
{
    // Window managers draw titles in a bold face of about the desktop's size; Qt's own estimate,
    // the caption plus 50 pixels, leaves openbox room for "Int… yer" only.
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int barHeight = metrics.height() + 8;
    return metrics.horizontalAdvance(caption) + 6 * barHeight;
}

/// The platform's message box layout on top of Qt's: Qt caps the text near 500 pixels and
/// wraps wherever Unicode allows ("e:" | "\korvanta\..."); here the box grows with its
/// longest line up to 5/8 of the screen's width and lines break at blanks only.
class ErrorBox : public QMessageBox {
public:
    ErrorBox(const QString& caption, const QString& text, QWidget* owner)
        : QMessageBox(QMessageBox::Critical, caption, QString(), QMessageBox::Ok, owner), m_text(text)
    {
        // A file name may hold "<b>" or "&lt;"; it is shown as it is.
        setTextFormat(Qt::PlainText);
        setText(text);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);  // sizes the box Qt's way and centres it
        fitText();
    }

    bool event(QEvent* event) override
    {
        // QMessageBox sizes itself again its own way on every layout request after it is shown.
        const bool result = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest && isVisible())
            fitText();
        return result;
    }

    void changeEvent(QEvent* event) override
    {
        QMessageBox::changeEvent(event);
        if (isVisible() && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
            fitText();
    }

private:
    void fitText()
    {
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label || !layout())
            return;
        const QRect screenArea = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
        const int maxWidth = screenArea.width() * 5 / 8;
        const QFontMetrics metrics = label->fontMetrics();
        const auto widthOf = [&metrics](const QString& line) { return metrics.horizontalAdvance(line); };
        label->setWordWrap(false);
        // Set only when it changes: a new text asks for another layout, which comes back here.
        const QString lines = breakAtBlanks(m_text, maxWidth, widthOf).join(u'\n');
        if (label->text() != lines)
            label->setText(lines);

        layout()->activate();
        const QSize content = layout()->totalMinimumSize();
        const int titleWidth = std::min(titleBarWidth(windowTitle()), maxWidth);
        const QPoint centre = geometry().center();
        setFixedSize(std::max(content.width(), titleWidth), content.height());
        QRect placed = geometry();
        placed.moveCenter(centre);
        const QRect area = screen() ? screen()->availableGeometry() : placed;
        placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.x() + area.width() - placed.width())));
        placed.moveTop(std::max(area.top(), std::min(placed.top(), area.y() + area.height() - placed.height())));
        move(placed.topLeft());
    }

    QString m_text;
};

/// Under X11 Qt appends " — <application name>" to every window title that does not end
/// with it already ("Application Error — Interlayer"); an error box's caption is exact.
class ExactCaption {
public:
    explicit ExactCaption(const QString& caption)
        : m_saved(QGuiApplication::applicationDisplayName()), m_active(!caption.endsWith(m_saved))
    {
        if (m_active)
            QGuiApplication::setApplicationDisplayName(QStringLiteral(""));
    }
    ExactCaption(const ExactCaption&) = delete;
    ExactCaption& operator=(const ExactCaption&) = delete;
    ~ExactCaption()
    {
        if (m_active)
            QGuiApplication::setApplicationDisplayName(m_saved);
    }

private:
    QString m_saved;
    bool m_active;
};

}  // namespace

QStringList breakAtBlanks(const QString& text, int maxWidth,
                          const std::function<int(const QString&)>& widthOf)
{
    QStringList lines;
    for (const QString& paragraph : text.split(u'\n')) {
        QString line;
        bool started = false;
        for (QString word : paragraph.split(u' ')) {
            if (started) {
                QString longer = line + u' ' + word;
                if (widthOf(longer) <= maxWidth) {
                    line = std::move(longer);
                    continue;
                }
                lines.append(line);
            }
            while (widthOf(word) > maxWidth) {
                const int cut = fittingPrefix(word, maxWidth, widthOf);
                if (cut >= word.size())
                    break;  // one character wider than the box: a line of its own
                lines.append(word.left(cut));
                word.remove(0, cut);
            }
            line = word;
            started = true;
        }
        lines.append(line);
    }
    return lines;
}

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
        return descriptionOf(e);
    } catch (const std::bad_alloc& e) {
        return descriptionOf(EOutOfMemory(), e.what());
    } catch (const std::length_error& e) {
        return descriptionOf(EOutOfMemory(), e.what());  // a container asked to outgrow memory
    } catch (const std::system_error& e) {
        const std::error_condition condition = e.code().default_error_condition();
        if (condition == std::errc::not_enough_memory ||
            condition == std::errc::resource_unavailable_try_again)
            return descriptionOf(EOutOfMemory(), e.what());
        if (condition.category() == std::generic_category())
            return descriptionOf(EInOutError(fs::windowsErrorCode(condition.value())), e.what());
        return {"Exception", "Unknown error", e.what()};
    } catch (const std::exception& e) {
        return {"Exception", "Unknown error", e.what()};
    } catch (...) {
        return {"Exception", "Unknown error", {}};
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

    {
        const QString boxCaption = QString::fromStdString(caption);
        const ExactCaption exactCaption(boxCaption);
        ErrorBox box(boxCaption, QString::fromStdString(text), owner);
        box.setWindowModality(Qt::ApplicationModal);
        // A message box to the window manager: a dialog, transient for the main window, whose
        // Motif hints offer moving and closing only. xfwm4 and metacity then show a close button
        // alone; openbox gives every dialog its minimise button whatever the hints say.
        box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
        box.exec();
    }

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
        const ErrorDescription description = describe(error);
        logForeignText(description);
        present(title, errorBoxText(description.message));
    });
}

void showStartupError(std::exception_ptr error, std::string_view module, const void* address)
{
    const ErrorDescription description = describe(error);
    logForeignText(description);
    present("Application Error",
            startupErrorText(description.kind, module, address, description.message));
}

void enterPaint() { ++g_paintDepth; }
void leavePaint() { --g_paintDepth; }

}  // namespace app
