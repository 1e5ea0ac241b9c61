/*
 * Builds the texts and exceptions for failures. The file error functions put the path into a
 * message or the subject and attach a reason, mostly through WithReason; they return the
 * exception, so throwing it is left to the caller.
 */
#include "Errors.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace qv {

std::string FormatMessage(const char* pattern, const std::string& arg)
{
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        // Looking at p[1] stays within the string, since after a final % it is the terminating
        // zero. Text that does not match is copied as it stands, and the inserted argument is not
        // scanned again, so a path that contains %s comes out unchanged.
        if (p[0] == '%' && p[1] == 's') {
            out += arg;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string FormatMessage(const char* pattern, int arg)
{
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 'd') {
            out += std::to_string(arg);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

EJPEG::EJPEG(int code) : EInvalidGraphic(FormatMessage("JPEG error #%d", code)), code_(code)
{
    // The code of a stream that does not begin as a JPEG stream does (a GIF, a text file).
    if (code == 52)
        SetWords("not a JPEG file");
}

std::string MessageInWords(const Exception& e)
{
    const std::string& words = e.Words();
    if (words.empty())
        return e.Message();
    // Drops the closing bracket and puts it back after the message, so brackets do not follow
    // brackets: words "a (b)" with message "c" give "a (b; c)".
    if (words.back() == ')')
        return words.substr(0, words.size() - 1) + "; " + e.Message() + ")";
    return words + " (" + e.Message() + ")";
}

EListError::EListError(int index) : Exception(FormatMessage("List index out of bounds (%d)", index)) {}

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

namespace {

EFileError WithReason(EFileError e, int error)
{
    // Zero stands for no errno. Looking it up would still yield a text, so the reason is left
    // empty instead.
    if (error != 0)
        e.SetReason(ErrorText(error));
    return e;
}

}  // namespace

EFileError CannotOpenFile(const std::string& path, int error)
{
    return WithReason(EFileError(FormatMessage("Cannot open file %s", path)), error);
}

EFileError CannotCreateFile(const std::string& path, int error)
{
    return WithReason(EFileError(FormatMessage("Cannot create file %s", path)), error);
}

std::string NotRegularFileReason(unsigned mode)
{
    if (S_ISDIR(mode))
        return ErrorText(EISDIR);
    if (S_ISFIFO(mode))
        return "Is a named pipe, not a regular file";
    if (S_ISSOCK(mode))
        return "Is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "Is a device, not a regular file";
    return "Is not a regular file";
}

EFileError CannotReplaceNonRegular(const std::string& path, unsigned mode)
{
    // No errno is passed because no system call failed here; the file's type supplies the reason.
    EFileError e = CannotCreateFile(path);
    e.SetReason(NotRegularFileReason(mode));
    return e;
}
EOutOfMemory OutOfMemory() { return EOutOfMemory("Out of memory"); }

EFileError StreamWriteError(const std::string& path, int error)
{
    EFileError e = WithReason(EFileError("Stream write error"), error);
    e.SetSubject(path);
    return e;
}

}  // namespace qv
