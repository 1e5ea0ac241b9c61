/*
 * Finds programs on PATH, runs them as child processes and converts between bitmaps and PNM files,
 * so that tests can compare against outside JPEG tools. RunTool is where a process is started;
 * ToolOutput, MakeJpegWithCjpeg and DecodeWithDjpeg build on it and pass data through files in the
 * caller's scratch folder. Intermediate files are deleted after use, and failures are reported as
 * exceptions.
 */
#include "Tools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {

std::string Tool(const std::string& name)
{
    // Without PATH in the environment the search falls back to the two usual system folders.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH means the current folder, so ":/bin" tries "./cjpeg" before
        // "/bin/cjpeg".
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error(name + " not found on PATH: scripts/install-deps installs the test tools");
}

bool HaveTool(const std::string& name)
{
    try {
        Tool(name);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool HaveReferenceTools() { return HaveTool("cjpeg") && HaveTool("djpeg") && HaveTool("jpegtran"); }

void RunTool(const std::vector<std::string>& args, const std::string& stdoutPath, const std::vector<int>& okCodes)
{
    // The lookup comes before the fork, so a missing program throws in the test itself instead of
    // ending a child. An empty argument list throws from at(0).
    const std::string program = Tool(args.at(0));
    std::vector<char*> argv;
    // The pointers borrow the strings of `args`, which must stay unchanged until execv has copied
    // them; execv takes non-const pointers but does not write through them.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child leaves by execv or _exit, so it never returns into the test program or flushes
    // output buffers copied from the parent.
    if (pid == 0) {
        if (!stdoutPath.empty()) {
            const int fd = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                ::_exit(126);
            ::dup2(fd, 1);
            ::close(fd);
        }
        // The tool's messages are dropped, which keeps expected warnings out of the test log.
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            ::dup2(devnull, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and counts as -1, which the default {0} refuses.
    // The child's own 126 (output not opened) and 127 (program not started) arrive here as
    // ordinary codes.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::find(okCodes.begin(), okCodes.end(), code) == okCodes.end()) {
        std::string line;
        for (const std::string& a : args)
            line += a + " ";
        throw std::runtime_error(line + "exited with " + std::to_string(code));
    }
}

std::string ToolOutput(const TempDir& dir, const std::vector<std::string>& args, const std::vector<int>& okCodes)
{
    // The name is fixed, so calls sharing a folder must follow one another.
    const std::string out = dir.File("tool-output.txt");
    RunTool(args, out, okCodes);
    const Bytes bytes = ReadBytes(out);
    std::remove(out.c_str());
    return std::string(bytes.begin(), bytes.end());
}

void WritePpm(const std::string& path, const qv::TBitmap& bitmap)
{
    Bytes out;
    // A 160 x 120 picture gets the 15 bytes "P6\n160 120\n255\n", followed by 57600 bytes of
    // pixels.
    const std::string header =
        "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
    out.assign(header.begin(), header.end());
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            // Bitmap rows hold blue, green, red and PPM wants red first. The bytes are appended
            // one by one, so row padding does not get into the file.
            out.push_back(row[3 * x + 2]);
            out.push_back(row[3 * x + 1]);
            out.push_back(row[3 * x]);
        }
    }
    WriteBytes(path, out);
}

qv::TBitmap ReadPnm(const std::string& path)
{
    const Bytes data = ReadBytes(path);
    std::size_t pos = 0;
    // Skips whitespace, then collects up to the next whitespace and leaves `pos` on it. The caller
    // has to step over that one byte before the pixels.
    auto token = [&] {
        while (pos < data.size() && std::isspace(data[pos]))
            ++pos;
        std::string t;
        while (pos < data.size() && !std::isspace(data[pos]))
            t += static_cast<char>(data[pos++]);
        return t;
    };
    const std::string magic = token();
    const int width = std::stoi(token());
    const int height = std::stoi(token());
    const int maxval = std::stoi(token());
    ++pos;  // the single whitespace after maxval
    if ((magic != "P6" && magic != "P5") || maxval != 255)
        throw std::runtime_error("unexpected PNM " + path);
    const int channels = magic == "P6" ? 3 : 1;
    // The length must match exactly, so surplus bytes are refused too. A 4 x 2 P6 picture needs 4
    // * 2 * 3 = 24 bytes after the header.
    if (data.size() - pos != static_cast<std::size_t>(width) * height * channels)
        throw std::runtime_error("truncated PNM " + path);
    qv::TBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // File rows are packed: for width 4 and three channels, pixel (1, 1) starts (1 * 4 +
            // 1) * 3 = 15 bytes after the header.
            const std::uint8_t* p = &data[pos + (static_cast<std::size_t>(y) * width + x) * channels];
            if (channels == 3) {
                row[3 * x] = p[2];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = p[0];
            } else {
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = p[0];
            }
        }
    }
    return bitmap;
}

std::string MakeJpegWithCjpeg(const TempDir& dir, const std::string& name, const qv::TBitmap& pixels,
                              const std::vector<std::string>& cjpegArgs)
{
    const std::string ppm = dir.File(name + ".ppm");
    const std::string jpg = dir.File(name + ".jpg");
    WritePpm(ppm, pixels);
    std::vector<std::string> args = {"cjpeg"};
    args.insert(args.end(), cjpegArgs.begin(), cjpegArgs.end());
    args.push_back(ppm);
    // No output file is named in the arguments, so cjpeg writes to standard output, which RunTool
    // sends into the .jpg file.
    RunTool(args, jpg);
    std::remove(ppm.c_str());
    return jpg;
}

qv::TBitmap DecodeWithDjpeg(const TempDir& dir, const std::string& jpegPath, const std::vector<std::string>& djpegArgs)
{
    const std::string out = dir.File("djpeg-output.pnm");
    // With -pnm a colour picture comes out as P6 and a grey one as P5, the two kinds ReadPnm
    // accepts.
    std::vector<std::string> args = {"djpeg", "-pnm"};
    args.insert(args.end(), djpegArgs.begin(), djpegArgs.end());
    args.push_back(jpegPath);
    // djpeg exits with 2 after warnings (a truncated file), with its output complete.
    RunTool(args, out, {0, 2});
    qv::TBitmap bitmap = ReadPnm(out);
    std::remove(out.c_str());
    return bitmap;
}

}  // namespace qvtest
