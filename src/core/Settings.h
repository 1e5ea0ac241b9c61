#pragma once
// The few settings read from the environment: memory budgets in whole mebibytes.

#include <cstdint>
#include <string>

namespace qv {

// The budget `name` gives in mebibytes (a whole number; 0 is a budget of nothing), in
// bytes; `fallback` (bytes) when it is unset, empty or anything but digits; the largest
// value when it is too large to count in bytes.
std::uint64_t MebibytesFromEnvironment(const char* name, std::uint64_t fallback);

// A folder of the desktop's base folders: the absolute path in the environment variable
// `variable` (XDG_CACHE_HOME, XDG_STATE_HOME; a relative one is ignored, as the desktop
// conventions ask), else `underHome` in the user's home folder ($HOME, else the
// password database's). "" when there is no home folder either.
std::string XdgFolder(const char* variable, const char* underHome);

}  // namespace qv
