#pragma once

#include <exception>
#include <functional>
#include <utility>

/// Where every error escaping a handler or a paint goes. The application installs the error
/// display; until then errors are written to stderr.
namespace ui {

using ErrorHandler = std::function<void(std::exception_ptr)>;
void setErrorHandler(ErrorHandler handler);

/// Shows the error. Safe inside a paint event: the display is free to show its box later.
void handleException(std::exception_ptr error) noexcept;

/// Every entry point from Qt runs its work through here, so no exception reaches the event loop.
template <class Work>
void guarded(Work&& work) noexcept
{
    try {
        std::forward<Work>(work)();
    } catch (...) {
        handleException(std::current_exception());
    }
}

/// A handler without arguments, named after the platform's event type.
using TNotifyEvent = std::function<void()>;

}  // namespace ui
