/*
 * Builds fixtures and runs programs for the page tests. Folder contents are held as name-to-text
 * maps, so a test can take one before and one after a run and compare them. Pictures start as a
 * seeded bitmap, are encoded to a JPEG stream, and can then be damaged in the scan header.
 * Programs run in a forked child whose output is collected through files in a private folder, or
 * through a pseudo-terminal for standard error.
 */
#include "PageTestSupport.h"

#include "JPEGImage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pagetest {

std::string ReadText(const std::string& path)
{
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, Bytes(text.begin(), text.end())); }

std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    // Looks at one level only. The iteration order is unspecified, but the map sorts by name, so
    // two snapshots compare the same way each time.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        entries[name] = entry.is_directory() ? "<dir>" : ReadText(entry.path().string());
    }
    return entries;
}

std::vector<std::string> Differences(const std::map<std::string, std::string>& actual,
                                     const std::map<std::string, std::string>& expected)
{
    // An empty result means equal snapshots. With a=1, b=2 against an expected b=3, c=4 it gives
    // "unexpected a", "changed b", "missing c": the missing names come last.
    std::vector<std::string> names;
    for (const auto& [name, content] : actual) {
        const auto it = expected.find(name);
        if (it == expected.end())
            names.push_back("unexpected " + name);
        else if (it->second != content)
            names.push_back("changed " + name);
    }
    for (const auto& [name, content] : expected) {
        if (!actual.count(name))
            names.push_back("missing " + name);
    }
    return names;
}

qv::TBitmap Pattern(int width, int height, unsigned seed)
{
    qv::TBitmap bitmap(width, height);
    std::mt19937 random(seed);
    // Shifts the blue ramp by seed; seed 7 gives 259 % 256 = 3.
    const int phase = static_cast<int>(seed * 37 % 256);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // Noise runs from -8 to 8, one draw per pixel shared by all three channels, so the
            // same seed and size repeat the same picture.
            const int noise = static_cast<int>(random() % 17) - 8;
            // The mask wraps out-of-range values, -3 becoming 253. The max keeps a picture one
            // pixel wide from dividing by zero.
            const int b = (x * 255 / std::max(1, width - 1) + phase + noise) & 0xFF;
            const int g = (y * 255 / std::max(1, height - 1) + noise) & 0xFF;
            const int r = ((x / 7 + y / 5) % 2 ? 200 : 40) + noise;
            row[3 * x] = static_cast<std::uint8_t>(b);
            row[3 * x + 1] = static_cast<std::uint8_t>(g);
            row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        }
    }
    return bitmap;
}

Bytes MakeJpeg(int width, int height, unsigned seed, int quality)
{
    qv::TJPEGImage image;
    image.Assign(Pattern(width, height, seed));
    // The quality must be set before Compress, which produces the bytes returned below.
    image.SetCompressionQuality(quality);
    image.Compress();
    return image.EncodedBytes();
}

Bytes MakeUndecodableJpeg(int width, int height, unsigned seed)
{
    Bytes bytes = MakeJpeg(width, height, seed);
    // The scan header names Huffman table 3, which the stream never defines: the
    // header reads fine, and decoding the scan fails.
    for (std::size_t i = 0; i + 6 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
            bytes[i + 6] = 0x33;  // FF DA, length (2), component count, first component id, its tables
            return bytes;
        }
    }
    throw std::runtime_error("no start of scan");
}

ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& workingFolder, bool stderrOnTerminal,
                         const std::function<bool(const std::string&)>& interruptWhen)
{
    TempFolder capture;
    const std::string outPath = capture.File("out");
    const std::string errPath = capture.File("err");
    int master = -1;
    std::string slaveName;
    if (stderrOnTerminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slaveName = ::ptsname(master);
    }
    // These pointers borrow the strings in argv, which outlive the call to execv. That call
    // searches no PATH, so argv[0] must be a path, and a relative one is resolved after the change
    // to workingFolder.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0)
            ::_exit(126);
        const int devnull = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = -1;
        // A new session has no controlling terminal, so on Linux opening the slave makes it the
        // child's.
        if (stderrOnTerminal) {
            ::setsid();
            err = ::open(slaveName.c_str(), O_RDWR);
        } else {
            err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (devnull < 0 || out < 0 || err < 0)
            ::_exit(126);
        ::dup2(devnull, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    ProcessResult result;
    int status = 0;
    if (master >= 0) {
        // Read while the child runs, so that it never blocks on a full terminal.
        bool interrupted = false;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            // The 50 ms limit lets the loop notice an exit even when the program writes nothing.
            if (::poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) {
                    result.err.append(buffer, static_cast<std::size_t>(n));
                    // The predicate sees all the text so far, with its carriage returns still in.
                    if (interruptWhen && !interrupted && interruptWhen(result.err)) {
                        ::kill(child, SIGINT);
                        interrupted = true;
                    }
                    continue;
                }
            }
            // Reached only when no data was read, so pending output is taken before the child is
            // reaped.
            if (::waitpid(child, &status, WNOHANG) == child)
                break;
        }
        for (;;) {  // what is still buffered
            pollfd p{master, POLLIN, 0};
            char buffer[4096];
            if (::poll(&p, 1, 0) <= 0)
                break;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            result.err.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(master);
        std::string plain;
        for (const char c : result.err) {
            if (c != '\r')
                plain += c;
        }
        result.err = plain;
    } else {
        ::waitpid(child, &status, 0);
        result.err = ReadText(errPath);
    }
    result.out = ReadText(outPath);
    // Besides the program's own statuses, 126 means the child's setup failed and 127 that execv
    // did.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace pagetest
