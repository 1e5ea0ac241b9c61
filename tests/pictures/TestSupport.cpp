/*
 * Test images start as BGR bitmaps, go to disk as RGB PPM files for cjpeg, and come back from
 * djpeg as PNM files that are turned into BGR again, so pixels and streams can be compared with an
 * independent codec. External programs go through RunTool, which throws on an unexpected exit
 * code, and their files live in a TempDir that the caller must keep alive while it uses the
 * returned paths. The marker functions list or edit JPEG segments in memory. The libjpeg functions
 * at the end write two- and four-component streams directly; an error inside libjpeg ends the
 * process instead of throwing.
 */
#include "TestSupport.h"

#include "JPEGImage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvtest {

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
    // afterwards the pattern holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "qv-pictures-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overloads keep the filesystem calls from throwing, which in a destructor
    // would terminate the test program.
    std::error_code error;
    // Tests may leave folders without permissions behind; open them up first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // A folder is entered when the iterator advances past its entry, so giving back the
        // permissions here comes in time for the descent. Links are left out because is_directory
        // and chmod both follow them, and the change would hit a target that may lie outside the
        // temporary folder.
        if (it->is_directory(error) && !it->is_symlink(error))
            ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, error);
}

std::vector<std::string> TempDir::List() const { return qvtest::List(path_); }

bool Exists(const std::string& path)
{
    // With lstat a dangling link counts as existing. Any failure gives false, including a parent
    // folder that may not be searched.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> List(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator yields entries in an unspecified order; sorting lets tests compare the
    // result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators deliver the raw bytes, whereas formatted input would skip those that
    // look like whitespace. An empty file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state through the write, so this check covers
    // that case too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string Tool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the current folder: in "/bin::/usr/bin" the second
        // candidate is "./" plus the name.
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
    // The lookup happens before the fork, so a missing program throws Tool's message in the parent
    // rather than showing up as exit code 127.
    const std::string program = Tool(args.at(0));
    // The pointers refer to the strings in args, which outlive the exec call. The array must end
    // with a null pointer: {"djpeg", "-pnm", "a.jpg"} becomes four entries.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // From here the child leaves through _exit, not exit or an exception: it shares copies of
        // the parent's stdio buffers and test state, which must not be flushed or unwound twice.
        // Code 126 means that the output file could not be opened, 127 that exec failed.
        if (!stdoutPath.empty()) {
            const int fd = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                ::_exit(126);
            ::dup2(fd, 1);
            ::close(fd);
        }
        // Error output is discarded, so the exception in the parent carries just the command line
        // and the exit code.
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            ::dup2(devnull, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program killed by a signal has no exit code and is reported as -1, which fails unless the
    // caller lists -1 in okCodes.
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
    // The name is fixed, so a test must not keep a file of its own under it. It is removed after
    // reading and stays out of later folder listings; if RunTool throws, it remains until the
    // folder goes.
    const std::string out = dir.File("tool-output.txt");
    RunTool(args, out, okCodes);
    const Bytes bytes = ReadBytes(out);
    std::remove(out.c_str());
    return std::string(bytes.begin(), bytes.end());
}

void WritePpm(const std::string& path, const qv::TBitmap& bitmap)
{
    Bytes out;
    const std::string header =
        "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
    // The pixels follow the header with no separator. A 2 x 1 bitmap gives the 11 bytes of "P6\n2
    // 1\n255\n" and then 6 bytes of pixels.
    out.assign(header.begin(), header.end());
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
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
    // Skips leading whitespace and stops on the whitespace after the token without consuming it.
    // At the end of the data the token is empty, and std::stoi then throws. Header comments
    // starting with # are not understood.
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
    // Exactly one byte is skipped, because a first pixel byte such as 0x20 would itself pass for
    // whitespace.
    ++pos;  // the single whitespace after maxval
    if ((magic != "P6" && magic != "P5") || maxval != 255)
        throw std::runtime_error("unexpected PNM " + path);
    const int channels = magic == "P6" ? 3 : 1;
    // The size must match exactly, so surplus bytes are rejected as well; a 4 x 2 picture needs 24
    // bytes as P6 and 8 as P5. If the file ends right after maxval, pos is one past the size and
    // the unsigned difference wraps to a huge value, which fails here too. The indexing below
    // relies on this check.
    if (data.size() - pos != static_cast<std::size_t>(width) * height * channels)
        throw std::runtime_error("truncated PNM " + path);
    qv::TBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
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

qv::TBitmap MakePattern(int width, int height, unsigned seed)
{
    qv::TBitmap bitmap(width, height);
    // The generator runs on through all rows, so a pixel's noise depends on the seed, the width
    // and the visiting order. Changing any step here changes every fixture built from the pattern.
    // Unsigned arithmetic makes the overflow well defined.
    unsigned state = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            // Taken from the upper bits, since the low bits of such a generator repeat quickly.
            // The result lies between -20 and 20.
            const int noise = static_cast<int>((state >> 16) % 41) - 20;
            // Tiles of 37 x 23 pixels put their hard edges at varying offsets within JPEG's 8 x 8
            // blocks.
            const bool block = ((x / 37) + (y / 23)) % 3 == 0;
            // The ramp runs from 0 at the left to 255 at the right; max keeps a picture one pixel
            // wide from dividing by zero.
            const int b = (x * 255) / std::max(1, width - 1) + noise;
            const int g = (y * 255) / std::max(1, height - 1) - noise / 2;
            // Tiles get a red of 210 to 250, the rest a diagonal ramp that wraps. With seed 1, x =
            // 37 and y = 0 lie outside a tile and give 37 * 3 + 40 = 151.
            const int r = block ? 230 - noise : ((x + y) * 3 + static_cast<int>(seed) * 40) % 256;
            row[3 * x] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        }
    }
    return bitmap;
}

qv::TBitmap MakeUniform(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    qv::TBitmap bitmap(width, height);
    std::uint8_t* p = bitmap.Data();
    // Fills the buffer as one run of BGR triples. Comparing i + 2 with the size keeps an empty
    // bitmap out of the loop.
    for (std::size_t i = 0; i + 2 < bitmap.ByteSize(); i += 3) {
        p[i] = b;
        p[i + 1] = g;
        p[i + 2] = r;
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
    // Without an output option cjpeg writes to standard output, which goes into the .jpg file.
    // Calling again with the same name overwrites the earlier picture.
    RunTool(args, jpg);
    std::remove(ppm.c_str());
    return jpg;
}

qv::TBitmap DecodeWithDjpeg(const TempDir& dir, const std::string& jpegPath, const std::vector<std::string>& djpegArgs)
{
    const std::string out = dir.File("djpeg-output.pnm");
    std::vector<std::string> args = {"djpeg", "-pnm"};
    args.insert(args.end(), djpegArgs.begin(), djpegArgs.end());
    args.push_back(jpegPath);
    // djpeg exits with 2 after warnings (a truncated file), with its output complete.
    RunTool(args, out, {0, 2});
    // For a grayscale JPEG djpeg writes P5, which ReadPnm widens to three equal channels.
    qv::TBitmap bitmap = ReadPnm(out);
    std::remove(out.c_str());
    return bitmap;
}

std::vector<Segment> Segments(const Bytes& s)
{
    std::vector<Segment> segments;
    std::size_t pos = 0;
    while (pos + 1 < s.size()) {
        if (s[pos] != 0xFF)
            throw std::runtime_error("marker expected at " + std::to_string(pos));
        const std::uint8_t marker = s[pos + 1];
        pos += 2;
        // SOI, EOI and RSTn stand alone, with no length field to read. The walk ends at EOI, so
        // bytes behind it are ignored.
        if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7)) {
            segments.push_back({marker, {}});
            if (marker == 0xD9)
                break;
            continue;
        }
        // The length counts its own two bytes but not the marker: FF C4 00 05 a b c has length 5
        // and a payload of 3 bytes, and adding 5 to pos lands on the next marker.
        const std::size_t length = (std::size_t{s.at(pos)} << 8) | s.at(pos + 1);
        segments.push_back({marker, Bytes(s.begin() + pos + 2, s.begin() + pos + length)});
        pos += length;
        // The outer loop then goes on with the marker found, so the later scans of a progressive
        // file are listed too.
        if (marker == 0xDA) {
            // Entropy-coded data: stop at the first FF that is neither stuffing nor RSTn.
            while (pos + 1 < s.size() &&
                   !(s[pos] == 0xFF && s[pos + 1] != 0 && !(s[pos + 1] >= 0xD0 && s[pos + 1] <= 0xD7)))
                ++pos;
        }
    }
    return segments;
}

long FindMarker(const Bytes& s, std::uint8_t marker)
{
    // Starts behind SOI and hops from segment to segment: an APP0 at 2 with length 16 leads to 2 +
    // 2 + 16 = 20. Unlike Segments it does not step over entropy-coded data, so it suits the
    // segments up to the first SOS.
    std::size_t pos = 2;
    while (pos + 3 < s.size() && s[pos] == 0xFF) {
        if (s[pos + 1] == marker)
            return static_cast<long>(pos);
        pos += 2 + ((std::size_t{s[pos + 2]} << 8) | s[pos + 3]);
    }
    return -1;
}

Bytes OwnJpeg(const qv::TBitmap& pixels, int quality)
{
    qv::TJPEGImage picture;
    picture.Assign(pixels);
    picture.SetCompressionQuality(quality);
    picture.Compress();
    return picture.EncodedBytes();
}

Bytes WithFrame(const Bytes& stream, const std::function<void(Bytes&)>& rewrite)
{
    // A progressive stream has SOF2 instead of SOF0 and throws here.
    const long at = FindMarker(stream, 0xC0);
    if (at < 0)
        throw std::runtime_error("no baseline frame header");
    const std::size_t start = static_cast<std::size_t>(at);
    // Does not count the two marker bytes, so the segment ends at start + 2 + length. With three
    // components the length is 17 and the payload 6 + 3 * 3 = 15 bytes.
    const std::size_t length = (std::size_t{stream[start + 2]} << 8) | stream[start + 3];
    Bytes payload(stream.begin() + static_cast<long>(start + 4),
                  stream.begin() + static_cast<long>(start + 2 + length));
    rewrite(payload);
    Bytes out(stream.begin(), stream.begin() + static_cast<long>(start + 2));
    // Recomputed because rewrite may resize the payload. The field has 16 bits, so the payload can
    // be at most 65533 bytes.
    const std::size_t newLength = payload.size() + 2;
    out.push_back(static_cast<std::uint8_t>(newLength >> 8));
    out.push_back(static_cast<std::uint8_t>(newLength));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), stream.begin() + static_cast<long>(start + 2 + length), stream.end());
    return out;
}

Bytes WithoutSegment(const Bytes& stream, std::uint8_t marker)
{
    const long at = FindMarker(stream, marker);
    if (at < 0)
        throw std::runtime_error("no such segment");
    const std::size_t start = static_cast<std::size_t>(at);
    const std::size_t length = (std::size_t{stream[start + 2]} << 8) | stream[start + 3];
    Bytes out(stream.begin(), stream.begin() + static_cast<long>(start));
    // Resumes behind the segment, with its two marker bytes and its length left out. Further
    // segments with the same marker stay.
    out.insert(out.end(), stream.begin() + static_cast<long>(start + 2 + length), stream.end());
    return out;
}

Bytes FourComponentJpeg(int width, int height, FourComponentKind kind, const std::function<Ink(int x, int y)>& ink)
{
    const bool adobe = kind != FourComponentKind::PlainCmyk;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);  // a fixture that fails ends the test program
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, libjpeg allocates the memory itself and the caller has to free
    // it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // The defaults depend on in_color_space, so that is set first; they also choose a file colour
    // space, which the next call overrides.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, kind == FourComponentKind::AdobeYcck ? JCS_YCCK : JCS_CMYK);
    // Must follow jpeg_set_colorspace, which turns this flag on for CMYK and YCCK; set earlier,
    // the plain file would still get the marker.
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) {
            Ink v = ink(x, static_cast<int>(cinfo.next_scanline));
            // Full magenta and yellow, {0, 255, 255, 0}, is stored as {255, 0, 0, 255} in the
            // Adobe kinds and unchanged in the plain one.
            for (std::uint8_t& b : v)
                b = adobe ? static_cast<std::uint8_t>(255 - b) : b;
            std::copy(v.begin(), v.end(), row.begin() + 4 * x);
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Buffer and size are final only after jpeg_finish_compress. The copy comes before the free,
    // as jpeg_destroy_compress does not release this memory.
    Bytes bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

Bytes TwoComponentJpeg(int width, int height)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 2;
    // With an unknown colour space libjpeg stores the components unconverted and writes neither a
    // JFIF nor an Adobe marker.
    cinfo.in_color_space = JCS_UNKNOWN;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 2);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Even indexes belong to the first component, odd ones to the second. Values wrap at 256:
        // index 52 in row 0 gives 260, stored as 4.
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>(i * 5 + cinfo.next_scanline);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

}  // namespace qvtest
