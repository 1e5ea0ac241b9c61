#include "Settings.h"

#include <cstdlib>
#include <limits>

namespace qv {

std::uint64_t MebibytesFromEnvironment(const char* name, std::uint64_t fallback)
{
    constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    std::uint64_t megabytes = 0;
    bool tooLarge = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return fallback;
        const auto digit = static_cast<std::uint64_t>(*c - '0');
        if (megabytes > (most - digit) / 10)
            tooLarge = true;
        else
            megabytes = megabytes * 10 + digit;
    }
    if (tooLarge || megabytes > most / mebibyte)
        return most;
    return megabytes * mebibyte;
}

}  // namespace qv
