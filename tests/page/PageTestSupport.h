#pragma once
// Small helpers for the page, batch tool and browser tests: private folders, whole
// files, and JPEG fixtures made with our own encoder.

#include "Bitmap.h"
#include "TestSupport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pagetest {

using Bytes = std::vector<std::uint8_t>;

using TempFolder = qvtest::TempDir;
using qvtest::Exists;
using qvtest::ReadBytes;
using qvtest::WriteBytes;
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// Every entry of a folder (hidden ones included) with its content; folders map to "<dir>".
std::map<std::string, std::string> Snapshot(const std::string& folder);

// Names whose content differs between two snapshots ("unexpected NAME", "changed NAME",
// "missing NAME"), so that a failure names files instead of printing JPEG streams.
std::vector<std::string> Differences(const std::map<std::string, std::string>& actual,
                                     const std::map<std::string, std::string>& expected);

// A smooth photo-like pattern with some noise, different for each seed.
qv::TBitmap Pattern(int width, int height, unsigned seed);

// The JPEG stream of Pattern(width, height, seed), encoded by our encoder.
Bytes MakeJpeg(int width, int height, unsigned seed, int quality = 90);

// A stream whose header reads fine but whose scan cannot be decoded: it loads, and
// fails when decoded.
Bytes MakeUndecodableJpeg(int width, int height, unsigned seed);

// A program run to its end: its exit status (-1 when a signal ended it) and what it
// wrote. With `stderrOnTerminal` its standard error is a pseudo-terminal, whose output
// is returned with CR LF turned back into LF.
struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// With a terminal, `interruptWhen` (when given) is shown the standard error read so far;
// the first time it returns true, the program gets SIGINT.
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& workingFolder = "",
                         bool stderrOnTerminal = false,
                         const std::function<bool(const std::string&)>& interruptWhen = {});

}  // namespace pagetest
