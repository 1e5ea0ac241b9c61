#pragma once
// Every file is written to a hidden temporary file beside its target, ".NAME.PID-N.tmp",
// and renamed into place. Here is what removes such a file when the writer cannot: a
// signal that ends the process while the file exists, and, for a process that was killed
// outright (SIGKILL, a power cut), the next run that writes into the same folder.

#include <string>

namespace qv {

// The temporary path for `target`, written by process `pid` as its `counter`th: in the
// target's folder, "." + the first 200 bytes of its name + "." + pid + "-" + counter +
// ".tmp". A name stays within the 255 bytes a file name may have.
std::string TemporaryPathFor(const std::string& target, long pid, unsigned long counter);

// Keeps a temporary file's path, for as long as it lives, where a signal handler can find
// it. Registered before the file is created and released after it was renamed or removed.
// At most a few dozen at once; paths beyond that (or longer than PATH_MAX) are not kept.
class TemporaryFileRegistration {
public:
    explicit TemporaryFileRegistration(const std::string& path) noexcept;
    ~TemporaryFileRegistration();
    TemporaryFileRegistration(const TemporaryFileRegistration&) = delete;
    TemporaryFileRegistration& operator=(const TemporaryFileRegistration&) = delete;

private:
    int slot_;
};

// Removes every registered temporary file. Async-signal-safe: for signal handlers.
void RemoveRegisteredTemporaryFiles() noexcept;

// For SIGINT, SIGTERM and SIGHUP: removes the registered temporary files, then lets the
// signal end the process as it would without the handler. For a program with no handler
// of its own for these signals (the window).
void RemoveTemporaryFilesOnSignals();

// Removes from `folder` ("" for the working folder) the temporary files of this naming
// that processes which no longer exist left behind: regular files owned by this user
// whose PID is no running process. Anything else (files of running processes, other
// users' files, names that only look alike) stays. Returns how many were removed.
int RemoveStaleTemporaryFiles(const std::string& folder);

}  // namespace qv
