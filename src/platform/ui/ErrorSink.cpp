/*
 * Keeps one process-wide handler in a function-local static; handleException passes errors to it,
 * or with none set rethrows them and prints their message to stderr.
 */
#include "ErrorSink.h"

#include <cstdio>

namespace ui {
namespace {
ErrorHandler& installedHandler()
{
    static ErrorHandler handler;
    return handler;
}
}  // namespace

void setErrorHandler(ErrorHandler handler) { installedHandler() = std::move(handler); }

void handleException(std::exception_ptr error) noexcept
{
    // An exception thrown by the handler itself lands in the catches below, so nothing leaves this
    // noexcept function.
    try {
        if (installedHandler()) {
            installedHandler()(error);
            return;
        }
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unknown error\n");
    }
}

}  // namespace ui
