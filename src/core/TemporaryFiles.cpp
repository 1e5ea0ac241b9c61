/*
 * Names temporary files after the process that writes them and cleans up those left behind, in two
 * ways. Registrations put paths into a fixed table of slots, which the signal handler walks to
 * unlink files before the process dies. For files no handler could remove, a folder scan reads the
 * PID back out of each name and deletes the file when that process is gone. The format built here
 * and the parser must therefore change together.
 */
#include "TemporaryFiles.h"

#include "FileIO.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// Only the writer of a run creates temporary files, one at a time; the window's preview
// adds one more. A few dozen slots leave room for anything else.
constexpr int Slots = 32;

// A slot goes from Free to Filling to Ready and back to Free; its path may be read only while it
// is Ready.
enum SlotState : int { Free = 0, Filling = 1, Ready = 2 };

// Plain arrays and lock-free atomics: all a signal handler may touch.
std::array<std::atomic<int>, Slots> slotStates{};
char slotPaths[Slots][PATH_MAX];

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slot states");

bool AllDigits(const std::string& text)
{
    // Eighteen digits fit a 64-bit long, so std::stol on such text does not overflow there.
    if (text.empty() || text.size() > 18)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The PID in a name of the form ".NAME.PID-N.tmp", or 0 when the name is not of it.
long WriterOf(const std::string& name)
{
    static const std::string suffix = ".tmp";
    // The shortest match has ten bytes: a dot, one byte of name, a dot, "P-N" and ".tmp".
    if (name.size() < 1 + 1 + 1 + 3 + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string middle = name.substr(1, name.size() - 1 - suffix.size());  // NAME.PID-N
    // NAME may hold dots itself, so the last one counts: ".a.b.jpg.123-4.tmp" leaves
    // "a.b.jpg.123-4" and gives 123.
    const std::size_t dot = middle.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return 0;
    const std::string tail = middle.substr(dot + 1);  // PID-N
    const std::size_t dash = tail.find('-');
    if (dash == std::string::npos || !AllDigits(tail.substr(0, dash)) || !AllDigits(tail.substr(dash + 1)))
        return 0;
    const long pid = std::stol(tail.substr(0, dash));
    // The bound keeps the later cast to pid_t from changing the number, and kill() gives zero and
    // negative PIDs a meaning other than one process.
    return pid > 0 && pid <= INT_MAX ? pid : 0;
}

bool ProcessExists(long pid)
{
    // EPERM: it exists and belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Restoring the default action before raising the signal again makes the process die of the signal
// itself, which is what a waiting parent then sees.
extern "C" void RemoveAndDie(int number)
{
    const int savedErrno = errno;
    RemoveRegisteredTemporaryFiles();
    ::signal(number, SIG_DFL);
    ::raise(number);  // delivered once this handler returns
    errno = savedErrno;
}

}  // namespace

std::string TemporaryPathFor(const std::string& target, long pid, unsigned long counter)
{
    // The cut may fall inside a UTF-8 character; the dots, dash, numbers and ".tmp" have to fit in
    // the 55 bytes that remain of 255.
    return FolderOf(target) + "." + NameOf(target).substr(0, 200) + "." + std::to_string(pid) + "-" +
        std::to_string(counter) + ".tmp";
}

TemporaryFileRegistration::TemporaryFileRegistration(const std::string& path) noexcept : slot_(-1)
{
    if (path.size() >= PATH_MAX)
        return;
    for (int i = 0; i < Slots; ++i) {
        int expected = Free;
        // The exchange claims the slot for one thread alone. Ready is stored only after the whole
        // path is copied, so a signal arriving in between skips the slot instead of unlinking half
        // a path.
        if (slotStates[static_cast<std::size_t>(i)].compare_exchange_strong(expected, Filling)) {
            std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
            slotStates[static_cast<std::size_t>(i)].store(Ready);
            slot_ = i;
            return;
        }
    }
}

TemporaryFileRegistration::~TemporaryFileRegistration()
{
    // A path that was not kept has slot -1 and nothing to free.
    if (slot_ >= 0)
        slotStates[static_cast<std::size_t>(slot_)].store(Free);
}

void RemoveRegisteredTemporaryFiles() noexcept
{
    for (int i = 0; i < Slots; ++i)
        if (slotStates[static_cast<std::size_t>(i)].load() == Ready)
            ::unlink(slotPaths[i]);
}

void RemoveTemporaryFilesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = RemoveAndDie;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
}

int RemoveStaleTemporaryFiles(const std::string& folder)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return 0;
    const int dirFd = ::dirfd(dir);
    const long self = static_cast<long>(::getpid());
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const long pid = WriterOf(name);
        // This process's own files may still be in use, so they stay, as do those of running ones.
        if (pid == 0 || pid == self || ProcessExists(pid))
            continue;
        struct stat st {};
        // Not following links makes a symbolic link fail the regular file test, whatever it points
        // to.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::unlinkat(dirFd, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace qv
