#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace app {

/// Turns SIGTERM and SIGHUP (the session ending, a terminal closing) into a call on the event
/// loop: the handler only writes a byte to a pipe, a socket notifier reads it.
class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(std::function<void()> onEnd, QObject* parent = nullptr);
    ~SessionEnd() override;

private:
    std::function<void()> m_onEnd;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace app
