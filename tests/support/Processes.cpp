/*
 * Runs programs and callbacks in forked children and brings back their output and how they ended.
 * RunProgram prepares everything it can before the fork, redirects the three standard streams in
 * the child, optionally drops from root to the user nobody, and then executes the program; the
 * parent collects standard output from a file and standard error from a file or a pseudo-terminal.
 * A program that nobody cannot reach is first copied to a shared temporary folder, kept for the
 * life of this process. RunWithFileSizeLimit executes no program: its child calls the body and
 * sends the outcome back through a pipe.
 */
#include "Processes.h"

#include "Errors.h"
#include "Files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {

ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& workingFolder, bool stderrOnTerminal,
                         const std::function<bool(const std::string&)>& interruptWhen)
{
    RunOptions options;
    options.WorkingFolder = workingFolder;
    options.StderrOnTerminal = stderrOnTerminal;
    options.InterruptWhen = interruptWhen;
    return RunProgram(argv, options);
}

namespace {

using Nobody = UserIds;

std::optional<Nobody> FindNobody() { return NobodyIds(); }

bool BecomeNobody(const Nobody& nobody)
{
    // The user is switched last, since without root the group calls would be refused. Switching
    // the user as root cannot be undone, so this is called only in forked children.
    return ::setgroups(0, nullptr) == 0 && ::setgid(nobody.Gid) == 0 && ::setuid(nobody.Uid) == 0;
}

// A folder of copies of programs that the user "nobody" could not reach where they were
// built, open to every user, removed when this process ends.
class ReachableCopies {
public:
    // Runs when the static object is destroyed at normal exit. Children leave through _exit or
    // execv and so do not delete the folder under the parent.
    ~ReachableCopies()
    {
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    // `program` itself when nobody can run it there; else a copy nobody can run, or ""
    // when there is no place for one.
    std::string For(const std::string& program)
    {
        if (NobodyCanReach(program))
            return program;
        if (const auto known = copies_.find(program); known != copies_.end())
            return known->second;
        if (folder_.empty()) {
            // The system's own temporary folder, which every user may enter; not TMPDIR,
            // which may lie inside the folder that nobody cannot reach.
            std::string pattern = "/tmp/qv-programs-XXXXXX";
            // mkdtemp creates the folder for its owner only, so it must be opened up before nobody
            // can enter it. folder_ is set only once both steps have worked.
            if (!::mkdtemp(pattern.data()) || ::chmod(pattern.c_str(), 0755) != 0)
                return std::string();
            folder_ = pattern;
        }
        const std::string copy = folder_ + "/" + std::filesystem::path(program).filename().string();
        std::error_code error;
        std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error);
        // The copy is tested as nobody as well, since a temporary folder mounted without execute
        // permission would still refuse it. Only a copy that passes is remembered; after a failure
        // the next call tries again.
        if (error || ::chmod(copy.c_str(), 0755) != 0 || !NobodyCanReach(copy))
            return std::string();
        copies_[program] = copy;
        return copy;
    }

private:
    std::string folder_;
    std::map<std::string, std::string> copies_;
};

ReachableCopies& Copies()
{
    static ReachableCopies copies;
    return copies;
}

}  // namespace

std::optional<UserIds> NobodyIds()
{
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr)
        return std::nullopt;
    const group* nogroup = ::getgrnam("nogroup");
    // Systems differ in whether a group nogroup exists; where it does not, the user's own primary
    // group is taken.
    return UserIds{user->pw_uid, nogroup ? nogroup->gr_gid : user->pw_gid};
}

bool CanRunAsNobody() { return ::geteuid() == 0 && FindNobody().has_value(); }

bool NobodyCanReach(const std::string& path)
{
    const std::optional<Nobody> nobody = CanRunAsNobody() ? FindNobody() : std::nullopt;
    if (!nobody)
        return false;
    // The question is put in a child because the switch to nobody is permanent for the process
    // that makes it. access checks the real user id, which setuid changes along with the effective
    // one when root calls it. For a folder, X_OK means permission to enter.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ::_exit(BecomeNobody(*nobody) && ::access(path.c_str(), X_OK) == 0 ? 0 : 1);
    int status = 0;
    // A signal may interrupt the wait; without the retry, status would not yet hold the child's
    // result.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProcessResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options)
{
    const std::string& workingFolder = options.WorkingFolder;
    const bool stderrOnTerminal = options.StderrOnTerminal;
    const std::function<bool(const std::string&)>& interruptWhen = options.InterruptWhen;
    // Refused before anything is created or forked, so a caller that has not asked CanRunAsNobody
    // gets an exception and not a run as root.
    if (options.AsNobody && !CanRunAsNobody())
        throw std::runtime_error("cannot run as nobody: not root, or no such user");
    const std::optional<Nobody> nobody = options.AsNobody ? FindNobody() : std::nullopt;
    std::vector<std::string> program = argv;
    if (nobody && !program.empty()) {
        // The program as the ordinary user can run it: a build in a folder only its owner
        // may enter is run from a copy.
        program.front() = Copies().For(program.front());
        if (program.front().empty())
            throw std::runtime_error("the user nobody cannot reach " + argv.front() + ", nor a copy of it");
    }
    // Output goes to files and not pipes, so the child can write any amount while the parent
    // merely waits for it.
    TempDir capture;
    const std::string outPath = capture.File("out");
    const std::string errPath = capture.File("err");
    int master = -1;
    std::string slaveName;
    if (stderrOnTerminal) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process itself.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        // ptsname returns static storage, so the name is copied for the child to open later.
        slaveName = ::ptsname(master);
    }
    // These pointers refer to the strings in program, which must therefore stay unchanged until
    // execv. The list has to end with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : program)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // From here the child must never return into the test's code. It reports its own failures
        // as exit codes: 126 for folder or stream setup, 125 for the switch to nobody, 127 when
        // the program could not be executed. The caller sees them in exitCode like the program's
        // own.
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0)
            ::_exit(126);
        // Opened after the change of folder, so a relative StdinFile is looked up in the working
        // folder.
        const int devnull = ::open(options.StdinFile.empty() ? "/dev/null" : options.StdinFile.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = -1;
        // As leader of a new session without a terminal, the child gets the pseudo-terminal as its
        // controlling terminal on Linux when it opens it.
        if (stderrOnTerminal) {
            ::setsid();
            err = ::open(slaveName.c_str(), O_RDWR);
        } else {
            err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (devnull < 0 || out < 0 || err < 0)
            ::_exit(126);
        ::dup2(devnull, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Set in the child only, replacing inherited values of the same name; the test process
        // keeps its own environment.
        for (const auto& [name, value] : options.Environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        // The capture files were opened as root; the descriptors stay usable after the switch.
        if (nobody && !BecomeNobody(*nobody))
            ::_exit(125);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    ProcessResult result;
    int status = 0;
    if (master >= 0) {
        // Read while the child runs, so that it never blocks on a full terminal.
        bool interrupted = false;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            // The 50 ms limit lets the loop check on a child that has gone quiet. While data keeps
            // coming, the continue below reads on before asking whether the child has ended.
            if (::poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) {
                    result.err.append(buffer, static_cast<std::size_t>(n));
                    // The condition is shown all text so far, not just the last chunk, and that
                    // text still has its CR LF line ends, which are cleaned only after the run.
                    if (interruptWhen && !interrupted && interruptWhen(result.err)) {
                        for (int i = 0; i < options.InterruptCount; ++i) {
                            if (i > 0)
                                ::usleep(5000);  // signals sent at once would merge into one
                            ::kill(child, options.InterruptSignal);
                        }
                        // The condition is not asked again after this, however much output
                        // follows.
                        interrupted = true;
                    }
                    continue;
                }
            }
            if (::waitpid(child, &status, WNOHANG) == child)
                break;
        }
        // The child has ended, so poll does not wait here: it takes what is ready and stops at the
        // first empty answer.
        for (;;) {  // what is still buffered
            pollfd p{master, POLLIN, 0};
            char buffer[4096];
            if (::poll(&p, 1, 0) <= 0)
                break;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            result.err.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(master);
        // The terminal writes each LF as CR LF. Every CR is dropped, including those a program
        // sends alone to redraw a line: "a\r\nb\rc" becomes "a\nbc".
        std::string plain;
        for (const char c : result.err) {
            if (c != '\r')
                plain += c;
        }
        result.err = plain;
    } else {
        ::waitpid(child, &status, 0);
        result.err = ReadText(errPath);
    }
    // Read only after the child was waited for, so that its output is complete.
    result.out = ReadText(outPath);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool PermissionsIgnored() { return ::geteuid() == 0; }

std::string RunWithFileSizeLimit(std::size_t maxFileBytes, const std::function<void()>& body)
{
    int channel[2];
    if (::pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    // Pending stdio text would be duplicated by the fork and could appear twice if the body
    // flushes.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(channel[0]);
        // By default this signal kills the process; ignored, it lets the write fail with EFBIG,
        // which the body can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are lowered together in the child only, so the parent's own files
        // are not affected.
        const rlimit limit{maxFileBytes, maxFileBytes};
        std::string result = "<no error>";
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            result = "<setrlimit failed>";
        } else {
            try {
                body();
            } catch (const qv::Exception& e) {
                result = e.what();
            } catch (const std::exception& e) {
                result = std::string("<not a qv::Exception: ") + e.what() + ">";
            }
        }
        // The limit applies to files and not to pipes, so the message gets through even when
        // maxFileBytes is 0. A write may take only part of it, hence the loop.
        const char* p = result.data();
        std::size_t left = result.size();
        while (left > 0) {
            const ssize_t n = ::write(channel[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);  // no destructors, no gtest teardown in the child
    }
    ::close(channel[1]);
    // The pipe is read to its end before the wait: a child blocked on a full pipe would otherwise
    // never exit. The end is seen only because the parent has closed its own writing side.
    std::string message;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // How the child ended outranks what it sent, so a partial message is never returned as the
    // result.
    if (WIFSIGNALED(status))
        return "<child killed by signal " + std::to_string(WTERMSIG(status)) + ">";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed>";
    return message;
}

}  // namespace qvtest
