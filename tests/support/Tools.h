#pragma once
// libjpeg-turbo's own programs (cjpeg, djpeg, jpegtran) as independent references, and
// the PPM files they read and write.

#include "Bitmap.h"
#include "Files.h"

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

namespace qvtest {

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

// cjpeg of the pattern, with extra cjpeg arguments; returns the file path.
std::string MakeJpegWithCjpeg(const TempDir& dir, const std::string& name, const qv::TBitmap& pixels,
                              const std::vector<std::string>& cjpegArgs);

// djpeg's decoding of a file, as a bitmap; extra arguments before the file name.
qv::TBitmap DecodeWithDjpeg(const TempDir& dir, const std::string& jpegPath,
                            const std::vector<std::string>& djpegArgs = {});

}  // namespace qvtest
