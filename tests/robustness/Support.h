#pragma once
// The robustness suite's own fixtures: the hostile pictures made at test time by
// scripts/make-hostile-fixtures, and the inputs the fuzzer once crashed on.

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

// Crashing inputs the fuzzer found, kept as regression files in tests/robustness/regressions
// (none yet); fails when that folder is not there.
std::vector<std::string> RegressionFiles();

using qvtest::Exists;
using qvtest::List;
using qvtest::ReadBytes;
using qvtest::TempDir;
using qvtest::WriteBytes;

using qvtest::PermissionsIgnored;
using qvtest::RunWithFileSizeLimit;

}  // namespace qvrobust
