#pragma once

#include "ErrorSink.h"

#include <QWidget>

#include <functional>

/// What happens to a form once it agreed to close.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

/// A top-level window in the platform's colours, named after the application. On its first
/// activation the first control in tab order takes the focus, entered as by Tab. Assistive
/// technology sees a window named by its title. A form shown without WA_ShowWithoutActivating
/// asks for the input focus, which it gets also where no window manager gives it.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    ui::TNotifyEvent OnActivate;
    /// Asked before the window closes; caNone keeps it open. The form starts with caHide.
    std::function<void(TCloseAction&)> OnClose;

    /// The layout is stored for 96 pixels per inch; at another density every control's position
    /// and size, the client size and explicit font sizes grow with the form font's text height.
    void ScaleForDensity(int dpi);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_activated = false;
};

namespace ui {

/// The form font's text height at a density, in pixels: 13 at the stored 96 pixels per inch.
int textHeightAt(int dpi);
/// A stored length at a density: scaled by textHeightAt(dpi) / 13, rounded to the nearest pixel.
///   (462, 96) => 462    (462, 120) => 569    (8, 144) => 12
int scaleForDensity(int value, int dpi);
/// The primary screen's logical density in pixels per inch (96 where Qt scales by itself).
int screenDensity();

}  // namespace ui
