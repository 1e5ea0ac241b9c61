#pragma once
// Every failure in Quiltview is an exception that carries the text the user sees.
// The kinds let callers (and tests) tell failures apart without parsing messages.

#include <stdexcept>
#include <string>

namespace qv {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A picture that cannot be read as what it claims to be.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// A libjpeg failure: "JPEG error #<code>".
class EJPEG : public EInvalidGraphic {
public:
    explicit EJPEG(int code);
    int Code() const { return code_; }

private:
    int code_;
};

// "Out of memory" and friends: a size we refuse to allocate, or an allocation that failed.
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};
// The plain "Out of memory" that every refused or failed allocation reports.
EOutOfMemory OutOfMemory();

// Files: "Cannot open file %s", "Cannot create file %s", "Stream write error", ...
class EFileError : public Exception {
public:
    using Exception::Exception;
};
EFileError CannotOpenFile(const std::string& path);
EFileError CannotCreateFile(const std::string& path);
EFileError StreamWriteError();

// "List index out of bounds (%d)"
class EListError : public Exception {
public:
    explicit EListError(int index);
};

// Arithmetic: "Floating point division by zero" (real) and "Division by zero" (integer).
class EZeroDivide : public Exception {
public:
    EZeroDivide() : Exception("Floating point division by zero") {}
};
class EDivByZero : public Exception {
public:
    EDivByZero() : Exception("Division by zero") {}
};

// A bitmap operation out of range: "Scan line index out of range", "Source bitmap too small".
class EBitmapError : public Exception {
public:
    using Exception::Exception;
};

// The user stopped a long operation. Handlers let it pass without an error box.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// printf-style formatting of a message with one string or integer argument.
std::string FormatMessage(const char* pattern, const std::string& arg);
std::string FormatMessage(const char* pattern, int arg);

}  // namespace qv
