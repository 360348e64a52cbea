#pragma once

#include <stdexcept>
#include <string>

/// Every error the program raises carries the text the error display shows.
/// The class name is what the start-up error box calls the error's kind.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* className() const noexcept { return "Exception"; }
};

/// A file system failure with its Windows error code; the text follows the code.
///   2 => "File not found", 3 => "Invalid filename", 77 => "I/O error 77"
class EInOutError : public Exception {
public:
    explicit EInOutError(int code) : Exception(messageFor(code)), m_code(code) {}
    int errorCode() const noexcept { return m_code; }
    const char* className() const noexcept override { return "EInOutError"; }
    static std::string messageFor(int code);

private:
    int m_code;
};

class EFOpenError : public Exception {
public:
    explicit EFOpenError(const std::string& path) : Exception("Cannot open file " + path) {}
    const char* className() const noexcept override { return "EFOpenError"; }
};

class EFCreateError : public Exception {
public:
    explicit EFCreateError(const std::string& path) : Exception("Cannot create file " + path) {}
    const char* className() const noexcept override { return "EFCreateError"; }
};

class EReadError : public Exception {
public:
    EReadError() : Exception("Stream read error") {}
    const char* className() const noexcept override { return "EReadError"; }
};

class EWriteError : public Exception {
public:
    EWriteError() : Exception("Stream write error") {}
    const char* className() const noexcept override { return "EWriteError"; }
};

/// Raised wherever an allocation would fail or a size is beyond what the machine holds.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
    const char* className() const noexcept override { return "EOutOfMemory"; }
};
