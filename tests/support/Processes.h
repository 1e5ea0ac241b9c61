#pragma once
// Programs and code run in child processes: the batch tool with its output captured (on
// a terminal when asked), and engine code under a file size limit.

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Sanitizers reserve far more address space than the limits some tests set in a
// child process to make allocations fail; those tests skip under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QV_SANITIZED_ADDRESS_SPACE 1
#endif
#endif

namespace qvtest {

// Sets an environment variable for the scope and restores what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A program run to its end: its exit status (-1 when a signal ended it) and what it
// wrote. With `stderrOnTerminal` its standard error is a pseudo-terminal, whose output
// is returned with CR LF turned back into LF.
struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// With a terminal, `interruptWhen` (when given) is shown the standard error read so far;
// the first time it returns true, the program gets SIGINT.
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& workingFolder = "",
                         bool stderrOnTerminal = false,
                         const std::function<bool(const std::string&)>& interruptWhen = {});

// The same with everything that can be asked for: standard input from a file (else
// /dev/null), and the program run as the user "nobody" (group "nogroup", no other
// groups) when this process may switch to it, that is when it runs as root; variables
// set in its environment besides this process's own.
struct RunOptions {
    std::string WorkingFolder;
    bool StderrOnTerminal = false;
    std::function<bool(const std::string&)> InterruptWhen;
    int InterruptSignal = SIGINT;  // what InterruptWhen sends,
    int InterruptCount = 1;        // how many times (a few milliseconds apart)
    std::string StdinFile;
    bool AsNobody = false;
    std::map<std::string, std::string> Environment;
};
ProcessResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options);

// Whether RunOptions::AsNobody can be had here (root, and a user "nobody").
bool CanRunAsNobody();

// The ids that RunOptions::AsNobody runs with, as the system names them (user "nobody",
// group "nogroup" or else nobody's own group); nullopt without such a user.
struct UserIds {
    unsigned Uid;
    unsigned Gid;
};
std::optional<UserIds> NobodyIds();

// Whether the user "nobody" can enter the folder or run the program at `path`: every
// folder on the way must let that user through (a build in /root or in any folder only
// its owner may enter does not). Asked of the system as that user; false when this
// process cannot switch to it.
bool NobodyCanReach(const std::string& path);

// True when permission bits do not stop this process (root in CI containers).
bool PermissionsIgnored();

// Runs `body` in a forked child whose file size limit is `maxFileBytes` (SIGXFSZ
// ignored, so a write past it fails with EFBIG as on a full disk). Returns the message
// of the qv::Exception that ended `body`, "<no error>" when it ended normally, or a
// description of any other way the child ended.
std::string RunWithFileSizeLimit(std::size_t maxFileBytes, const std::function<void()>& body);

}  // namespace qvtest
