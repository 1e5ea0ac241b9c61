#pragma once
// The few settings read from the environment: memory budgets in whole mebibytes.

#include <cstdint>

namespace qv {

// The budget `name` gives in mebibytes (a whole number; 0 is a budget of nothing), in
// bytes; `fallback` (bytes) when it is unset, empty or anything but digits; the largest
// value when it is too large to count in bytes.
std::uint64_t MebibytesFromEnvironment(const char* name, std::uint64_t fallback);

}  // namespace qv
