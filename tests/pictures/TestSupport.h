#pragma once
// Helpers shared by the picture and thumbnail tests: temporary folders, the reference
// tools of libjpeg-turbo-progs (cjpeg, djpeg, jpegtran), PPM files, test images and a
// small JPEG marker walker.

#include "Bitmap.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Cross-checks against libjpeg's own programs skip, with the reason, where they are
// not installed; everywhere else they run.
#define QV_REQUIRE_REFERENCE_TOOLS()                                                                                   \
    do {                                                                                                               \
        if (!::qvtest::HaveReferenceTools())                                                                           \
            GTEST_SKIP() << "cjpeg/djpeg/jpegtran not on PATH (package libjpeg-turbo-progs)";                          \
    } while (false)

// The same for exiftool, which reads and writes EXIF and XMP the way photo software does.
#define QV_REQUIRE_EXIFTOOL()                                                                                          \
    do {                                                                                                               \
        if (!::qvtest::HaveTool("exiftool"))                                                                           \
            GTEST_SKIP() << "exiftool not on PATH (package libimage-exiftool-perl)";                                   \
    } while (false)

// Sanitizers reserve far more address space than the limits some tests set in a
// child process to make allocations fail; those tests skip under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QV_SANITIZED_ADDRESS_SPACE 1
#endif
#endif

namespace qvtest {

using Bytes = std::vector<std::uint8_t>;

// Sets an environment variable for the scope and restores what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A fresh folder under $TMPDIR, removed with everything in it at destruction (after
// giving back any permission a test took away).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);  // without following a last symbolic link
// Names in a folder, sorted; "." and ".." left out, hidden names kept.
std::vector<std::string> List(const std::string& folder);

// Full path of a program on PATH; throws with a clear message when it is missing.
std::string Tool(const std::string& name);
bool HaveTool(const std::string& name);
// Whether cjpeg, djpeg and jpegtran (libjpeg-turbo-progs) are all on PATH.
bool HaveReferenceTools();

// Runs a program with the given arguments (argv[0] is looked up with Tool), standard
// output into `stdoutPath` when not empty. Throws unless it exits with one of `okCodes`.
void RunTool(const std::vector<std::string>& args, const std::string& stdoutPath = "",
             const std::vector<int>& okCodes = {0});
// RunTool's standard output as text.
std::string ToolOutput(const TempDir& dir, const std::vector<std::string>& args, const std::vector<int>& okCodes = {0});

// PPM (P6, RGB) from / to our BGR bitmaps. Reading also takes PGM (P5) as three equal bytes.
void WritePpm(const std::string& path, const qv::TBitmap& bitmap);
qv::TBitmap ReadPnm(const std::string& path);

// A deterministic photo-like image: smooth gradients, a few hard edges and noise.
qv::TBitmap MakePattern(int width, int height, unsigned seed = 1);
qv::TBitmap MakeUniform(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r);

// cjpeg of the pattern, with extra cjpeg arguments; returns the file path.
std::string MakeJpegWithCjpeg(const TempDir& dir, const std::string& name, const qv::TBitmap& pixels,
                              const std::vector<std::string>& cjpegArgs);

// djpeg's decoding of a file, as a bitmap; extra arguments before the file name.
qv::TBitmap DecodeWithDjpeg(const TempDir& dir, const std::string& jpegPath,
                            const std::vector<std::string>& djpegArgs = {});

struct Segment {
    std::uint8_t Marker;  // the byte after FF
    Bytes Payload;        // without the length field; empty for SOI, EOI, RSTn
};
// The markers of a stream in order; the entropy-coded data after SOS is skipped.
std::vector<Segment> Segments(const Bytes& stream);

// Index of the first byte of the first segment with `marker` (the FF), or -1.
long FindMarker(const Bytes& stream, std::uint8_t marker);

// The stream our own encoder writes for these pixels (a fixture that needs no tool).
Bytes OwnJpeg(const qv::TBitmap& pixels, int quality = 90);

// The stream with its baseline frame header (SOF0) rewritten: `rewrite` gets the
// segment's payload (precision, height, width, component count, components) and
// may change it, its length included.
Bytes WithFrame(const Bytes& stream, const std::function<void(Bytes&)>& rewrite);
// The stream without its first segment of the given marker.
Bytes WithoutSegment(const Bytes& stream, std::uint8_t marker);

// Four-component files, written with the libjpeg API because cjpeg cannot make them.
// `ink` gives the C, M, Y, K amounts (255 = full ink) of each pixel; Adobe files store
// them inverted, as Adobe's applications do.
enum class FourComponentKind { AdobeCmyk, AdobeYcck, PlainCmyk };
using Ink = std::array<std::uint8_t, 4>;
Bytes FourComponentJpeg(int width, int height, FourComponentKind kind, const std::function<Ink(int x, int y)>& ink);
// A stream of two components of no known colour space (libjpeg writes it; no camera does).
Bytes TwoComponentJpeg(int width, int height);

}  // namespace qvtest
