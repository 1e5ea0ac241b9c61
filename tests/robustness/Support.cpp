/*
 * Finds the input files for the robustness sweeps in two folders: generated fixtures, which a
 * script makes on first use, and regression inputs kept in the source tree. A fixture script that
 * fails and a missing regression folder both throw std::runtime_error, so a sweep stops instead of
 * running on nothing.
 */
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
    // Runs once per process; if it throws, the static stays uninitialised and the next call tries
    // again.
    static const std::string dir = [] {
        const char* fromEnvironment = std::getenv("QV_HOSTILE_FIXTURES");
        // A variable that is set but empty counts as unset.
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
    // The folder is part of the source tree: a sweep that cannot find it would pass
    // without running a single kept input.
    if (!fs::is_directory(QV_REGRESSIONS))
        throw std::runtime_error(std::string("the regression inputs' folder is missing: ") + QV_REGRESSIONS);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(QV_REGRESSIONS)) {
        if (entry.is_regular_file() && entry.path().filename() != "README.md")
            files.push_back(entry.path().string());
    }
    // Directory iteration has no specified order; sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace qvrobust
