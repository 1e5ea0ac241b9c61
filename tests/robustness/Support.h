#pragma once
// Shared by the robustness tests: the hostile fixtures (made at test time by
// scripts/make-hostile-fixtures), scratch folders and whole-file helpers.

#include "TestSupport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvrobust {

using Bytes = std::vector<std::uint8_t>;

// The folder the fixture script filled; made on first use when ctest's setup step did
// not run (the test program started by hand).
const std::string& FixtureDir();
std::string Fixture(const std::string& name);

// Crashing inputs the fuzzer found, kept as regression files (may be empty).
std::vector<std::string> RegressionFiles();

using qvtest::Exists;
using qvtest::List;
using qvtest::ReadBytes;
using qvtest::TempDir;
using qvtest::WriteBytes;

// True when permission bits do not stop this process (root in CI containers).
bool PermissionsIgnored();

// Runs `body` in a forked child whose file size limit is `maxFileBytes` (SIGXFSZ
// ignored, so a write past it fails with EFBIG as on a full disk). Returns the message
// of the qv::Exception that ended `body`, "<no error>" when it ended normally, or a
// description of any other way the child ended.
std::string RunWithFileSizeLimit(std::size_t maxFileBytes, const std::function<void()>& body);

}  // namespace qvrobust
