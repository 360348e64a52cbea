#include "WindowDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace ui {
namespace {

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
        if (QWindow* handle = window->windowHandle(); handle && handle->startSystemMove())
            return true;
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
