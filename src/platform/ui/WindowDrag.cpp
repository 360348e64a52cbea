#include "WindowDrag.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace ui {
namespace {

/// Follows the pointer from a press on a free spot until its release. On X11 the window moves
/// itself, with or without a window manager: handing the move to the window manager
/// (_NET_WM_MOVERESIZE) races the release, and a click shorter than the window manager takes to
/// grab the pointer left openbox moving the window after the button was up. Only under Wayland,
/// where a client cannot place its window, is the compositor asked, and it refuses a move for a
/// button no longer held.
class WindowDrag : public QObject {
public:
    explicit WindowDrag(QWidget* area) : QObject(area), m_area(area) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_area)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            return press(static_cast<QMouseEvent&>(*event));
        case QEvent::MouseMove:
            if (!m_following)
                return false;
            m_area->window()->move(static_cast<QMouseEvent&>(*event).globalPosition().toPoint() -
                                   m_grabOffset);
            return true;
        case QEvent::MouseButtonRelease:
            if (!m_following || static_cast<QMouseEvent&>(*event).button() != Qt::LeftButton)
                return false;
            m_following = false;
            return true;
        default:
            return false;
        }
    }

private:
    bool press(const QMouseEvent& event)
    {
        // A child that ignores the press (a label, a preview) passes it on to us: not a free spot.
        if (event.button() != Qt::LeftButton || m_area->childAt(event.position().toPoint()))
            return false;
        QWidget* window = m_area->window();
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            if (QWindow* handle = window->windowHandle())
                handle->startSystemMove();
            return true;
        }
        m_following = true;
        m_grabOffset = event.globalPosition().toPoint() - window->pos();
        return true;
    }

    QWidget* m_area;
    bool m_following = false;
    QPoint m_grabOffset;
};

}  // namespace

void moveWindowByDragging(QWidget* area)
{
    area->installEventFilter(new WindowDrag(area));
}

}  // namespace ui
