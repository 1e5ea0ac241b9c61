#include "Errors.h"

namespace qv {

std::string FormatMessage(const char* pattern, const std::string& arg)
{
    std::string out;
    for (const char* p = pattern; *p; ++p) {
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

EJPEG::EJPEG(int code) : EInvalidGraphic(FormatMessage("JPEG error #%d", code)), code_(code) {}

EListError::EListError(int index) : Exception(FormatMessage("List index out of bounds (%d)", index)) {}

EFileError CannotOpenFile(const std::string& path) { return EFileError(FormatMessage("Cannot open file %s", path)); }
EFileError CannotCreateFile(const std::string& path)
{
    return EFileError(FormatMessage("Cannot create file %s", path));
}
EOutOfMemory OutOfMemory() { return EOutOfMemory("Out of memory"); }

EFileError StreamWriteError() { return EFileError("Stream write error"); }

}  // namespace qv
