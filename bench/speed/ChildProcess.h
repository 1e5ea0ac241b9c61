#pragma once
// Runs one measured thing as a child process: wall time from fork to reaping, and the
// child's peak resident memory as the kernel reports it to wait4().

#include <string>
#include <utility>
#include <vector>

namespace qvbench {

struct ChildResult {
    bool Ok = false;         // exited with status 0
    std::string Failure;     // why not, with the end of its error output
    double WallSeconds = 0;  // fork to reaping
    double CpuSeconds = 0;   // user + system
    double PeakMiB = 0;      // ru_maxrss
    long MinorFaults = 0;    // ru_minflt: pages first touched, each a trip into the kernel
    std::string Output;      // what it wrote on standard output
};

// `argv[0]` is looked up in PATH. `environment` entries are set in the child only.
// The caller's own resident memory at the moment of the fork counts toward the child's
// ru_maxrss (the kernel carries the high-water mark across exec), so the harness makes
// big things in children only, and before each fork gives back freed memory and resets
// its own high-water mark to what it holds then.
ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment = {});

// The first executable of these names found in PATH, or "".
std::string FindProgram(const std::vector<std::string>& names);

}  // namespace qvbench
