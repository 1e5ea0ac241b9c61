#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvbench {

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// A forked child starts with its parent's high-water mark of resident memory, and exec
// carries it into the child's ru_maxrss: a harness that once held a photograph would
// floor every peak after it at its own. Handing freed memory back and resetting the
// mark to what is resident now (Linux 4.0 and later) keeps that floor at the harness's
// few MiB of code and tables.
void LowerOwnPeak()
{
    malloc_trim(0);
    const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)!write(fd, "5", 1);
    close(fd);
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment)
{
    ChildResult result;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        result.Failure = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    // Everything the child needs is prepared before the fork: after it, only
    // async-signal-safe calls (plus setenv, harmless in a single-threaded parent).
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    LowerOwnPeak();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        result.Failure = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, STDIN_FILENO);
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        execvp(args[0], args.data());
        const char* why = "exec failed\n";
        (void)!write(STDERR_FILENO, why, std::strlen(why));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);

    std::string errors;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int openPipes = 2;
    char buffer[65536];
    while (openPipes > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                std::string& sink = i == 0 ? result.Output : errors;
                // Tools may chatter; keep only what a report can use.
                if (sink.size() < (1u << 20))
                    sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    const auto end = std::chrono::steady_clock::now();
    result.WallSeconds = std::chrono::duration<double>(end - start).count();
    result.CpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
    result.MinorFaults = usage.ru_minflt;
    result.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!result.Ok) {
        if (WIFSIGNALED(status))
            result.Failure = "killed by signal " + std::to_string(WTERMSIG(status));
        else
            result.Failure = "exit status " + std::to_string(WEXITSTATUS(status));
        if (!errors.empty())
            result.Failure += ": " + errors.substr(errors.size() > 400 ? errors.size() - 400 : 0);
        while (!result.Failure.empty() && result.Failure.back() == '\n')
            result.Failure.pop_back();
    }
    return result;
}

std::string FindProgram(const std::vector<std::string>& names)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    for (const std::string& name : names) {
        std::string dirs = path;
        std::size_t begin = 0;
        while (begin <= dirs.size()) {
            std::size_t end = dirs.find(':', begin);
            if (end == std::string::npos)
                end = dirs.size();
            const std::string dir = dirs.substr(begin, end - begin);
            const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
                return candidate;
            begin = end + 1;
        }
    }
    return {};
}

}  // namespace qvbench
