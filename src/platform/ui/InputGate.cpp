#include "InputGate.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QInputEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <chrono>
#include <set>

namespace ui {

namespace {

/// How late an input event may be delivered and still be taken for the one that starts a command.
constexpr std::uint32_t kDeliveryLatency = 1000;

struct Hold {
    // The stamp of the last input let through: what starts a command.
    std::uint64_t lastDelivered = 0;
    int depth = 0;
    std::uint32_t opened = 0;
    // The last closed hold; empty until one closed.
    bool closed = false;
    std::uint32_t from = 0;
    std::uint32_t until = 0;
    // Input without a stamp is dropped from when a hold opens until the loop has gone idle
    // after the last one closed: by then all that was queued meanwhile has been delivered.
    bool unstampedDropped = false;
    // Buttons and keys whose last press went through: their release does too, whenever it comes.
    Qt::MouseButtons pressedButtons;
    std::set<int> pressedKeys;
};

Hold& hold()
{
    static Hold state;
    return state;
}

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

/// Input events that carry no stamp of their own: typed through an input method, dropped.
bool isUnstampedInput(QEvent::Type type) { return type == QEvent::InputMethod || type == QEvent::Drop; }

/// Notes whether a press went through; a repeat of a held key changes nothing.
void notePress(const QEvent* event, bool delivered)
{
    Hold& h = hold();
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        h.pressedButtons.setFlag(static_cast<const QMouseEvent*>(event)->button(), delivered);
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (delivered)
            h.pressedKeys.insert(key->key());
        else if (!key->isAutoRepeat())
            h.pressedKeys.erase(key->key());
    }
}

/// Whether this is the release of a button or key whose last press went through.
bool releasesDeliveredPress(const QEvent* event)
{
    const Hold& h = hold();
    if (event->type() == QEvent::MouseButtonRelease)
        return h.pressedButtons.testFlag(static_cast<const QMouseEvent*>(event)->button());
    if (event->type() == QEvent::KeyRelease)
        return h.pressedKeys.contains(static_cast<const QKeyEvent*>(event)->key());
    return false;
}

/// Sees every event of the application before its receiver does.
class Gate : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        Hold& h = hold();
        if (isUnstampedInput(event->type()) && h.unstampedDropped) {
            event->ignore();
            return true;
        }
        if (!isInput(event->type()))
            return QObject::eventFilter(watched, event);
        const std::uint64_t stamp = static_cast<QInputEvent*>(event)->timestamp();
        // A list pick is a command its press starts; the release comes during it or after and
        // belongs to the press, not to the input the command must not see.
        const bool passes = releasesDeliveredPress(event) || !givenDuringHold(stamp);
        notePress(event, passes);
        if (passes) {
            if (stamp != 0)
                h.lastDelivered = stamp;
            return QObject::eventFilter(watched, event);
        }
        // An accepted override keeps the key from being taken as a shortcut; the press that
        // follows is dropped as well.
        event->accept();
        return true;
    }
};

void installGate()
{
    static bool installed = false;
    if (installed || !QCoreApplication::instance())
        return;
    auto* gate = new Gate(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(gate);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, gate, [] {
        if (hold().depth == 0)
            hold().unstampedDropped = false;
    });
    installed = true;
}

}  // namespace

std::uint32_t inputClock()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void openInputHold()
{
    installGate();
    Hold& h = hold();
    if (h.depth++ > 0)
        return;
    h.unstampedDropped = true;
    // Input queued behind the click or key that started the command counts as given during it,
    // also when the window took a while to get to that click. A stamp far from now is no such
    // click (a test's made-up clock, or one that started nothing).
    const std::uint32_t now = inputClock();
    const auto trigger = std::uint32_t(h.lastDelivered);
    h.opened = h.lastDelivered != 0 && std::uint32_t(now - trigger) <= kDeliveryLatency ? trigger : now;
}

void closeInputHold()
{
    Hold& h = hold();
    if (h.depth == 0 || --h.depth > 0)
        return;
    h.closed = true;
    h.from = h.opened;
    h.until = inputClock();
}

bool givenDuringHold(std::uint64_t timestamp)
{
    const Hold& h = hold();
    if (timestamp == 0)
        return false;
    // Window systems stamp in 32 bits, so the clock wraps every 49.7 days; both ends are known,
    // so a stamp far from them (a test's made-up clock) never falls in between.
    const std::uint32_t stamp = std::uint32_t(timestamp);
    const auto within = [stamp](std::uint32_t from, std::uint32_t until) {
        return std::uint32_t(stamp - from) <= std::uint32_t(until - from);
    };
    return (h.depth > 0 && within(h.opened, inputClock())) || (h.closed && within(h.from, h.until));
}

}  // namespace ui
