#include "Support.h"

#include "Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvrobust {

const std::string& FixtureDir()
{
    static const std::string dir = [] {
        const char* fromEnvironment = std::getenv("QV_HOSTILE_FIXTURES");
        std::string path = fromEnvironment && *fromEnvironment ? fromEnvironment : QV_HOSTILE_FIXTURES_DEFAULT;
        if (!Exists(path + "/.complete")) {
            const std::string command = std::string("'") + QV_FIXTURE_SCRIPT + "' '" + path + "'";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("cannot make the fixtures: " + command);
        }
        return path;
    }();
    return dir;
}

std::string Fixture(const std::string& name) { return FixtureDir() + "/" + name; }

std::vector<std::string> RegressionFiles()
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(QV_REGRESSIONS, error)) {
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool PermissionsIgnored() { return ::geteuid() == 0; }

std::string RunWithFileSizeLimit(std::size_t maxFileBytes, const std::function<void()>& body)
{
    int channel[2];
    if (::pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(channel[0]);
        std::signal(SIGXFSZ, SIG_IGN);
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
    if (WIFSIGNALED(status))
        return "<child killed by signal " + std::to_string(WTERMSIG(status)) + ">";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed>";
    return message;
}

}  // namespace qvrobust
