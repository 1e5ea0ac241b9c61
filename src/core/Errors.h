#pragma once
// Every failure in Quiltview is an exception that carries the text the user sees.
// The kinds let callers (and tests) tell failures apart without parsing messages.

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

namespace qv {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }

    // What the window's error box leaves out and a command line adds: the file or picture
    // the failure concerns, when the message does not name it ("b.jpg" for "JPEG error
    // #52"), and the system's reason ("No such file or directory"). Both may be empty.
    const std::string& Subject() const { return subject_; }
    const std::string& Reason() const { return reason_; }
    void SetSubject(std::string subject) { subject_ = std::move(subject); }
    void SetReason(std::string reason) { reason_ = std::move(reason); }
    // A reason that is the program's own explanation of a refusal, and what to do about
    // it, rather than the system's: the window's error box shows it too.
    bool ReasonForTheWindow() const { return reasonForTheWindow_; }
    void SetExplanation(std::string explanation)
    {
        reason_ = std::move(explanation);
        reasonForTheWindow_ = true;
    }
    // What a terse message means to a person ("not a JPEG file" for "JPEG error #52");
    // empty when the message says it. The window and the command line show the words
    // with the message kept in brackets (MessageInWords).
    const std::string& Words() const { return words_; }
    void SetWords(std::string words) { words_ = std::move(words); }

private:
    std::string subject_;
    std::string reason_;
    std::string words_;
    bool reasonForTheWindow_ = false;
};

// The message as a person reads it: the words, with the message in their brackets
// ("not a JPEG file (JPEG error #52)"; "too wide for a 100-pixel thumbnail (2560 x 40;
// Floating point division by zero)"), or the message alone when there are no words.
std::string MessageInWords(const Exception& e);

// The system's text for an errno value ("Permission denied").
std::string ErrorText(int error);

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

// A HEIC/HEIF picture libheif cannot read: "HEIF error: " and libheif's own text.
class EHEIF : public EInvalidGraphic {
public:
    explicit EHEIF(const std::string& detail) : EInvalidGraphic("HEIF error: " + detail) {}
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
// The message names the path; `error` (an errno value, 0 for none) becomes the reason.
EFileError CannotOpenFile(const std::string& path, int error = 0);
EFileError CannotCreateFile(const std::string& path, int error = 0);
// Why a file of this type (st_mode) is not a regular file: "Is a directory", "Is a named
// pipe, not a regular file", ...
std::string NotRegularFileReason(unsigned mode);
// "Cannot create file %s" for a target that is there but is no regular file (a folder,
// a device, a named pipe, a socket): never written, whoever runs the program.
EFileError CannotReplaceNonRegular(const std::string& path, unsigned mode);
// "Stream write error": the bytes of `path` could not all be written (a full disk, a
// quota, an I/O error). The path is the error's subject, which the command line and the
// window's error box show with the message; `error` becomes the reason.
EFileError StreamWriteError(const std::string& path = "", int error = 0);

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

// EAbort once `cancel` (when there is one) is set: long work on another thread looks at
// it between steps.
inline void StopWhenCancelled(const std::atomic<bool>* cancel)
{
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw EAbort();
}

// printf-style formatting of a message with one string or integer argument.
std::string FormatMessage(const char* pattern, const std::string& arg);
std::string FormatMessage(const char* pattern, int arg);

}  // namespace qv
