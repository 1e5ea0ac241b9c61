/*
 * Turns environment variables into values ready for use, a byte count or a folder path, and reads
 * the environment anew at each call. Neither function reports an error: text it cannot use leads
 * to a fallback, which for a folder ends in an empty string.
 */
#include "Settings.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include <pwd.h>
#include <unistd.h>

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
    // An overflowing digit only sets the flag and the loop reads on, so a later character that is
    // no digit still yields the fallback.
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return fallback;
        const auto digit = static_cast<std::uint64_t>(*c - '0');
        if (megabytes > (most - digit) / 10)
            tooLarge = true;
        else
            megabytes = megabytes * 10 + digit;
    }
    // The product must not wrap: 17592186044415 is the largest count that fits, and "512" gives
    // 536870912.
    if (tooLarge || megabytes > most / mebibyte)
        return most;
    return megabytes * mebibyte;
}

std::string XdgFolder(const char* variable, const char* underHome)
{
    const char* xdg = std::getenv(variable);
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    std::string home;
    if (const char* fromEnvironment = std::getenv("HOME"); fromEnvironment != nullptr && fromEnvironment[0] == '/') {
        home = fromEnvironment;
    } else {
        std::vector<char> buffer(16384);
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty())
        return "";
    // "/home/a//" becomes "/home/a"; a home of "/" counts as empty below, so the result starts
    // with one slash.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return (home == "/" ? "" : home) + "/" + underHome;
}

}  // namespace qv
