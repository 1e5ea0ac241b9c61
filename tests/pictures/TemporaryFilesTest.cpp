// The hidden temporary files every write goes through: their names, their removal by a
// signal that ends the process, and the removal of those that killed processes left.

#include "TemporaryFiles.h"
#include "FileIO.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qvtest::TempDir;

// The PID of a process that has ended (and been reaped): no process has it for now.
long EndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(TemporaryFiles, NamesBesideTheirTargets)
{
    EXPECT_EQ(qv::TemporaryPathFor("/a/b/index.html", 42, 7), "/a/b/.index.html.42-7.tmp");
    EXPECT_EQ(qv::TemporaryPathFor("Thumba.jpg", 1, 0), ".Thumba.jpg.1-0.tmp");
    // Within the 255 bytes of a file name, whatever the target's.
    const std::string longName(255, 'x');
    EXPECT_LE(qv::NameOf(qv::TemporaryPathFor("/f/" + longName, 4194304, 4294967295ul)).size(), 255u);
}

// Only files of this naming, of processes that are gone, owned by this user, and
// regular files: everything else in the folder stays.
TEST(TemporaryFiles, StaleOnesOfEndedProcessesAreRemovedAndNothingElse)
{
    TempDir dir;
    const long ended = EndedProcess();
    const std::string dead = std::to_string(ended);
    const std::string alive = std::to_string(::getpid());
    const std::vector<std::string> stale = {
        ".Thumba.jpg." + dead + "-0.tmp",
        ".index.html." + dead + "-12.tmp",
        ".name.with.dots.jpg." + dead + "-3.tmp",
    };
    const std::vector<std::string> kept = {
        ".a.jpg." + alive + "-0.tmp",     // a running process's
        "Thumba.jpg." + dead + "-0.tmp",  // not hidden
        "." + dead + "-0.tmp",            // no target name
        ".a.jpg." + dead + "-x.tmp",      // not a counter
        ".a.jpg." + dead + "-0.temp",     // another ending
        ".a.jpg." + dead + ".tmp",        // no counter
        ".a.jpg.0-0.tmp",                 // no process has PID 0
        ".notes.txt.swp",
        "a.jpg",
    };
    for (const std::string& name : stale)
        qvtest::WriteText(dir.File(name), "half written");
    for (const std::string& name : kept)
        qvtest::WriteText(dir.File(name), "someone's");
    // Right names, wrong kinds: a folder, a link, a socket.
    fs::create_directory(dir.File(".folder.jpg." + dead + "-1.tmp"));
    fs::create_symlink("a.jpg", dir.File(".link.jpg." + dead + "-2.tmp"));
    const std::string socketPath = dir.File(".sock.jpg." + dead + "-4.tmp");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Another user's (root can make one): theirs to clean up.
    const std::string others = ".other.jpg." + dead + "-5.tmp";
    qvtest::WriteText(dir.File(others), "theirs");
    const bool haveOthers = ::geteuid() == 0 && ::chown(dir.File(others).c_str(), 65534, 65534) == 0;

    std::vector<std::string> expected = dir.List();
    for (const std::string& name : stale)
        expected.erase(std::find(expected.begin(), expected.end(), name));
    if (!haveOthers)
        expected.erase(std::find(expected.begin(), expected.end(), others));

    EXPECT_EQ(qv::RemoveStaleTemporaryFiles(dir.Path() + "/"), static_cast<int>(stale.size() + !haveOthers));
    EXPECT_EQ(dir.List(), expected);
    for (const std::string& name : kept)
        EXPECT_EQ(qvtest::ReadText(dir.File(name)), "someone's") << name;
    ::close(sock);
}

// A signal that ends the process takes the registered temporary files with it: the file
// being written, not the finished ones and not anyone else's.
TEST(TemporaryFiles, ASignalRemovesTheRegisteredOnes)
{
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        const std::string writing = qv::TemporaryPathFor(dir.File("page.html"), ::getpid(), 1);
        const std::string finished = qv::TemporaryPathFor(dir.File("a.jpg"), ::getpid(), 0);
        const std::string unrelated = dir.File("a.jpg");
        const pid_t child = ::fork();
        if (child == 0) {
            qv::RemoveTemporaryFilesOnSignals();
            {
                qv::TemporaryFileRegistration done(finished);
                qvtest::WriteText(finished, "renamed since");
            }
            qv::TemporaryFileRegistration registration(writing);
            qvtest::WriteText(writing, "half");
            qvtest::WriteText(unrelated, "a picture");
            ::raise(number);
            ::_exit(0);  // not reached: the signal ends the process
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the signal ends the process as it would without the handler";
        EXPECT_EQ(WTERMSIG(status), number);
        EXPECT_EQ(dir.List(), (std::vector<std::string>{qv::NameOf(finished), "a.jpg"})) << strsignal(number);
    }
}

}  // namespace
