#pragma once
// One run of the batch tool, from checked arguments to the written page.

#include "Arguments.h"
#include "Messages.h"

#include <string>

namespace qvcli {

// A page path that cannot be used (exit status 2, nothing read or written): a folder,
// a path in a folder that is not there, one of the run's pictures, thumbnails or copies,
// or a file that is not a page Quiltview wrote (without --force).
struct PageRefused {
    std::string Reason;
};

// Checks everything it can before the first picture is read, then reads the pictures
// and writes the page. Returns the exit status; throws PageRefused, qv::EAbort (when
// interrupted) and the errors that end the run, with the picture concerned as their
// subject (qv::Exception::Subject) where the message does not name it.
int Run(const Arguments& args, Console& console);

}  // namespace qvcli
