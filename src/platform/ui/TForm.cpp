#include "TForm.h"

#include "Colors.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include <cmath>

namespace ui {

int textHeightAt(int dpi)
{
    return int(std::lround(13.0 * dpi / 96.0));
}

int scaleForDensity(int value, int dpi)
{
    return int(std::lround(double(value) * textHeightAt(dpi) / 13.0));
}

int screenDensity()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? int(std::lround(screen->logicalDotsPerInchY())) : 96;
}

}  // namespace ui

namespace {

/// A form is a window to assistive technology, named by its title; as a plain widget it would
/// read as a filler.
QAccessibleInterface* formAccessible(const QString& className, QObject* object)
{
    if (className != QLatin1String("TForm") || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

}  // namespace

TForm::TForm(QWidget* parent) : QWidget(parent)
{
    static const bool accessible = (QAccessible::installFactory(formAccessible), true);
    Q_UNUSED(accessible);
    setPalette(ui::classicPalette());
    setAutoFillBackground(true);
    // The platform's title: the application's, never the form's own name.
    setWindowTitle(QGuiApplication::applicationDisplayName());
}

void TForm::ScaleForDensity(int dpi)
{
    if (dpi == 96)
        return;
    const auto scaled = [dpi](int value) { return ui::scaleForDensity(value, dpi); };
    const auto scaleFont = [&](QWidget& widget) {
        if (!widget.testAttribute(Qt::WA_SetFont) || widget.font().pixelSize() <= 0)
            return;
        QFont font = widget.font();
        font.setPixelSize(scaled(font.pixelSize()));
        widget.setFont(font);
    };
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->isWindow())
            continue;
        const QRect g = child->geometry();
        child->setGeometry(scaled(g.x()), scaled(g.y()), scaled(g.width()), scaled(g.height()));
        scaleFont(*child);
    }
    scaleFont(*this);
    const QSize client(scaled(width()), scaled(height()));
    if (minimumSize() == maximumSize())
        setFixedSize(client);
    else
        resize(client);
}

bool TForm::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        if (!m_activated) {
            m_activated = true;
            // Entered as by Tab, so a text field selects its whole text.
            for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
                if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible() &&
                    isAncestorOf(w)) {
                    w->setFocus(Qt::TabFocusReason);
                    break;
                }
            }
        }
        if (OnActivate)
            ui::guarded(OnActivate);
    }
    return QWidget::event(event);
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Without a window manager nothing activates a new window, and keys and tooltips go nowhere
    // until it is clicked; on X11 this gives it the input focus, and a window manager is asked to.
    if (!m_activated && !testAttribute(Qt::WA_ShowWithoutActivating))
        activateWindow();
}

void TForm::closeEvent(QCloseEvent* event)
{
    TCloseAction action = TCloseAction::caHide;
    if (OnClose)
        ui::guarded([&] { OnClose(action); });
    if (action == TCloseAction::caNone)
        event->ignore();
    else
        event->accept();
}
