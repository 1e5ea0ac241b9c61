// The picture record's life: loading keeps the file's bytes, saving gives them back,
// libjpeg's failures come out with their fixed numbers, and a decoded bitmap is a
// cache of the stream that can be dropped and made again.

#include "Errors.h"
#include "JPEGImage.h"
#include "JpegCodec.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include <sys/resource.h>

#include <jerror.h>
#include <jpeglib.h>

using namespace qv;
using namespace qvtest;

namespace {

void SetSize(Bytes& frame, int width, int height)
{
    frame[1] = static_cast<std::uint8_t>(height >> 8);
    frame[2] = static_cast<std::uint8_t>(height);
    frame[3] = static_cast<std::uint8_t>(width >> 8);
    frame[4] = static_cast<std::uint8_t>(width);
}

// A small, valid stream whose frame header claims another size. Decoding it for real
// would need width * height * 3 bytes.
Bytes ClaimingSize(int width, int height)
{
    return WithFrame(OwnJpeg(MakePattern(32, 24)), [&](Bytes& f) { SetSize(f, width, height); });
}

// The JPEG error a callable raises, or nullopt (with a test failure) when it raises none.
template <class F>
std::optional<int> JpegErrorOf(F&& f)
{
    try {
        f();
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message(), "JPEG error #" + std::to_string(e.Code()));
        return e.Code();
    }
    ADD_FAILURE() << "no JPEG error";
    return std::nullopt;
}

TBitmap DecodedFrom(TJPEGImage& picture)
{
    TBitmap bitmap;
    picture.AssignTo(bitmap);
    return bitmap;
}

}  // namespace

TEST(Picture, NewPictureAndRecord)
{
    TJPEGPic record;
    EXPECT_TRUE(record.Caption.empty());
    EXPECT_EQ(record.Width(), 0);
    EXPECT_EQ(record.Height(), 0);
    EXPECT_EQ(record.CompressionQuality(), 90);
    EXPECT_FALSE(record.HasEncodedBytes());
    EXPECT_FALSE(record.HasBitmap());
    // With no stream at all it decodes like an empty file.
    EXPECT_EQ(JpegErrorOf([&] { DecodedFrom(record); }), 41);
}

TEST(Picture, SavingALoadedPictureWritesTheFileByteForByte)
{
    TempDir dir;
    Bytes plain = OwnJpeg(MakePattern(90, 60, 4), 80);
    Bytes tail = plain;
    tail.insert(tail.end(), {0x00, 0xFF, 0xD8, 0xFF, 0xD9, 'e', 'n', 'd'});
    struct Case {
        const char* name;
        const Bytes& bytes;
        bool shownFirst;
    };
    const Case cases[] = {
        {"plain", plain, false},
        {"plain, shown first", plain, true},
        {"bytes after the end of image", tail, false},
        {"bytes after the end of image, shown first", tail, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File("in.jpg"), c.bytes);
        TJPEGPic record;
        record.LoadFromFile(dir.File("in.jpg"));
        EXPECT_EQ(record.Width(), 90);
        EXPECT_EQ(record.Height(), 60);
        if (c.shownFirst) {
            DecodedFrom(record);
            DecodedFrom(record);
        }
        WriteBytes(dir.File("copy.jpg"), Bytes(200000, 7));  // a longer old file is replaced whole
        record.SaveToFile(dir.File("copy.jpg"));
        EXPECT_EQ(ReadBytes(dir.File("copy.jpg")), c.bytes);
        // Over the very file it came from.
        record.SaveToFile(dir.File("in.jpg"));
        EXPECT_EQ(ReadBytes(dir.File("in.jpg")), c.bytes);
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"copy.jpg", "in.jpg"}));
}

// The five failures keep their numbers whatever this libjpeg calls them.
TEST(Picture, TheFiveFailuresHaveTheirFixedNumbers)
{
    TempDir dir;
    const Bytes good = OwnJpeg(MakePattern(40, 30), 75);
    Bytes elevenComponents = WithFrame(good, [](Bytes& f) {
        f.resize(6);
        f[5] = 11;
        for (std::uint8_t id = 1; id <= 11; ++id)
            f.insert(f.end(), {id, 0x11, 0});
    });
    Bytes prefixed(good.size() + 1, 0);
    std::copy(good.begin(), good.end(), prefixed.begin() + 1);
    struct Case {
        const char* name;
        Bytes bytes;
        int code;
    };
    const std::string text = "width,height\n40,30\n";
    const Case loadFailures[] = {
        {"GIF file", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, ';'}, 52},
        {"text file", Bytes(text.begin(), text.end()), 52},
        {"one byte", {0xFF}, 52},
        {"JPEG bytes after a prefix", prefixed, 52},
        {"65501 pixels wide", WithFrame(good, [](Bytes& f) { SetSize(f, 65501, 30); }), 40},
        {"65501 pixels high", WithFrame(good, [](Bytes& f) { SetSize(f, 40, 65501); }), 40},
        {"12-bit samples", WithFrame(good, [](Bytes& f) { f[0] = 12; }), 13},
        {"16-bit samples", WithFrame(good, [](Bytes& f) { f[0] = 16; }), 13},
        {"11 components", elevenComponents, 24},
    };
    for (const Case& c : loadFailures) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File("bad.jpg"), c.bytes);
        TJPEGPic record;
        EXPECT_EQ(JpegErrorOf([&] { record.LoadFromFile(dir.File("bad.jpg")); }), c.code);
        // Only a stream that is no JPEG stream at all is put in words for a person; the
        // number stays in them.
        try {
            TJPEGPic again;
            again.LoadFromFile(dir.File("bad.jpg"));
        } catch (const Exception& e) {
            EXPECT_EQ(MessageInWords(e),
                      c.code == 52 ? std::string("not a JPEG file (JPEG error #52)")
                                   : "JPEG error #" + std::to_string(c.code));
        }
        // The record keeps the bytes with a header size of 0.
        EXPECT_EQ(record.Width(), 0);
        EXPECT_EQ(record.Height(), 0);
        EXPECT_EQ(record.EncodedBytes(), c.bytes);
    }
}

TEST(Picture, EmptyFileLoadsButEveryDecodingFailsWith41)
{
    TempDir dir;
    WriteBytes(dir.File("empty.jpg"), {});
    TJPEGPic record;
    ASSERT_NO_THROW(record.LoadFromFile(dir.File("empty.jpg")));
    EXPECT_EQ(record.Width(), 0);
    EXPECT_EQ(record.Height(), 0);
    TBitmap shown(5, 5);
    EXPECT_EQ(JpegErrorOf([&] { record.AssignTo(shown); }), 41);
    // No half-made bitmap stays behind: the next use decodes, and fails, again.
    EXPECT_FALSE(record.HasBitmap());
    EXPECT_EQ(JpegErrorOf([&] { record.AssignTo(shown); }), 41);
    WriteBytes(dir.File("copy.jpg"), {1, 2, 3});
    record.SaveToFile(dir.File("copy.jpg"));
    EXPECT_TRUE(ReadBytes(dir.File("copy.jpg")).empty());
}

// This libjpeg numbers its messages differently from the release whose five numbers we
// keep: its own codes 13, 24, 40, 41 and 52 belong to other failures, which must not
// come out looking like the five.
TEST(Picture, NoOtherFailureComesOutWithOneOfTheFiveNumbers)
{
    const std::set<int> five = {13, 24, 40, 41, 52};
    EXPECT_EQ(JpegErrorNumber(JERR_NO_SOI), 52);
    EXPECT_EQ(JpegErrorNumber(JERR_INPUT_EMPTY), 41);
    EXPECT_EQ(JpegErrorNumber(JERR_IMAGE_TOO_BIG), 40);
    EXPECT_EQ(JpegErrorNumber(JERR_BAD_PRECISION), 13);
    EXPECT_EQ(JpegErrorNumber(JERR_COMPONENT_COUNT), 24);
    const std::set<int> named = {JERR_NO_SOI, JERR_INPUT_EMPTY, JERR_IMAGE_TOO_BIG, JERR_BAD_PRECISION,
                                 JERR_COMPONENT_COUNT};
    std::set<int> numbers;
    for (int code = 0; code <= JMSG_LASTMSGCODE; ++code) {
        const int number = JpegErrorNumber(code);
        EXPECT_TRUE(numbers.insert(number).second) << "two failures share number " << number;
        if (!named.count(code)) {
            EXPECT_FALSE(five.count(number)) << "library code " << code << " comes out as " << number;
        }
    }

    // A real failure whose library code is one of the five numbers here: a frame that
    // uses a quantisation table the stream never defines (this library's code 52).
    const Bytes noTables = WithoutSegment(WithoutSegment(OwnJpeg(MakePattern(40, 30)), 0xDB), 0xDB);
    TJPEGImage picture;
    ASSERT_NO_THROW(picture.LoadFromBytes(noTables));
    const std::optional<int> number = JpegErrorOf([&] { DecodedFrom(picture); });
    EXPECT_EQ(number, JpegErrorNumber(JERR_NO_QUANT_TABLE));
    EXPECT_FALSE(number && five.count(*number));
}

// Files whose components libjpeg cannot turn into colour (neither one, three nor four
// of them) are refused when decoded, with libjpeg's own conversion error.
TEST(Picture, TwoComponentFileIsRefusedWhenDecoded)
{
    TJPEGImage picture;
    ASSERT_NO_THROW(picture.LoadFromBytes(TwoComponentJpeg(24, 16)));
    EXPECT_EQ(picture.Width(), 24);
    EXPECT_EQ(JpegErrorOf([&] { DecodedFrom(picture); }), JpegErrorNumber(JERR_CONVERSION_NOTIMPL));
    EXPECT_FALSE(picture.HasBitmap());
}

TEST(Picture, FilesThatCannotBeOpened)
{
    TempDir dir;
    const std::string missing = dir.File("missing.jpg");
    const std::string folder = dir.Path();
    for (const std::string& path : {missing, folder}) {
        TJPEGPic record;
        try {
            record.LoadFromFile(path);
            ADD_FAILURE() << "loaded " << path;
        } catch (const EFileError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file " + path);
        }
    }
}

TEST(Picture, FailedDecodingKeepsNoBitmapAndFailsTheSameWayAgain)
{
    const Bytes noTables = WithoutSegment(WithoutSegment(OwnJpeg(MakePattern(40, 30)), 0xDB), 0xDB);
    TJPEGImage picture;
    picture.LoadFromBytes(noTables);
    const std::optional<int> first = JpegErrorOf([&] { DecodedFrom(picture); });
    EXPECT_FALSE(picture.HasBitmap());
    EXPECT_EQ(picture.Width(), 40);  // the header's, still
    EXPECT_EQ(JpegErrorOf([&] { DecodedFrom(picture); }), first);
    EXPECT_FALSE(picture.HasBitmap());
}

// A small damaged file may declare a frame that would need gigabytes: the decoding
// fails at once, before anything of that size is allocated.
TEST(Picture, OversizedFrameFailsAtOnceWithOutOfMemory)
{
    ScopedEnv env("QUILTVIEW_MAX_MEGAPIXELS", nullptr);
    TJPEGImage picture;
    picture.LoadFromBytes(ClaimingSize(60000, 60000));
    EXPECT_EQ(picture.Width(), 60000);
    EXPECT_EQ(picture.Height(), 60000);
    TBitmap bitmap(3, 3);
    try {
        picture.AssignTo(bitmap);
        ADD_FAILURE() << "decoded 60000 x 60000";
    } catch (const EOutOfMemory& e) {
        EXPECT_EQ(e.Message(), "Out of memory");
    }
    EXPECT_FALSE(picture.HasBitmap());
}

TEST(Picture, DecodedSizeLimitComesFromTheEnvironment)
{
    const std::size_t gib = std::size_t{1} << 30;
    const std::pair<const char*, std::size_t> settings[] = {
        {nullptr, gib}, {"", gib},      {"abc", gib},    {"-5", gib},         {"0", gib},
        {"12x", gib},   {"1", 3000000}, {"0.01", 30000}, {"400", 1200000000},
    };
    for (auto [text, bytes] : settings) {
        SCOPED_TRACE(text ? text : "(unset)");
        ScopedEnv env("QUILTVIEW_MAX_MEGAPIXELS", text);
        EXPECT_EQ(MaxDecodedBitmapBytes(), bytes);
    }

    // 0.01 megapixels: 100 x 100 decodes, one pixel more does not.
    ScopedEnv env("QUILTVIEW_MAX_MEGAPIXELS", "0.01");
    for (auto [width, height, fits] : {std::tuple{100, 100, true}, std::tuple{101, 100, false},
                                       std::tuple{100, 101, false}, std::tuple{10000, 1, true}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        TJPEGImage picture;
        picture.LoadFromBytes(OwnJpeg(MakeUniform(width, height, 10, 20, 30)));
        if (fits) {
            EXPECT_EQ(DecodedFrom(picture).Width(), width);
        } else {
            EXPECT_THROW(DecodedFrom(picture), EOutOfMemory);
            EXPECT_FALSE(picture.HasBitmap());
        }
    }
}

// Address space in use by this process, in bytes.
static std::uint64_t AddressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// An allocation that fails is the same failure as a size we refuse. In a child process
// the address space is limited to a little more than it uses, so that allocations
// really fail (the decoding limit itself is raised out of the way).
TEST(Picture, FailedAllocationIsOutOfMemory)
{
#ifdef QV_SANITIZED_ADDRESS_SPACE
    GTEST_SKIP() << "sanitizers reserve more address space than the limit this test sets";
#else
    Bytes progressive = WithFrame(ClaimingSize(8000, 8000), [](Bytes& f) { f[7] = 0x11; });  // 4:4:4
    progressive[static_cast<std::size_t>(FindMarker(progressive, 0xC0)) + 1] = 0xC2;         // SOF2
    struct Case {
        const char* name;
        Bytes stream;
        unsigned headroomMB;
        bool keepsDecodedBitmap;
    };
    const Case cases[] = {
        // 20000 x 20000: 1.2 GB of bitmap.
        {"the bitmap", ClaimingSize(20000, 20000), 300, false},
        // 8000 x 8000, progressive, 4:4:4: the bitmap (192 MB) is had, but libjpeg's
        // whole-image coefficient buffer (384 MB) is not.
        {"libjpeg's coefficient buffer", progressive, 300, false},
        // 6000 x 6000: the decoding (108 MB) succeeds and is kept, its copy for the
        // caller's bitmap does not fit beside it.
        {"the caller's copy", OwnJpeg(MakeUniform(6000, 6000, 1, 2, 3)), 160, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = [&c] {
            ::setenv("QUILTVIEW_MAX_MEGAPIXELS", "100000", 1);
            const rlim_t limit = AddressSpaceInUse() + (rlim_t{c.headroomMB} << 20);
            const rlimit rl = {limit, limit};
            ::setrlimit(RLIMIT_AS, &rl);
            TJPEGImage picture;
            picture.LoadFromBytes(c.stream);
            TBitmap bitmap(2, 2);
            try {
                picture.AssignTo(bitmap);
            } catch (const EOutOfMemory& e) {
                std::fprintf(stderr, "[%s]", e.Message().c_str());
                if (picture.HasBitmap() != c.keepsDecodedBitmap)
                    std::_Exit(2);
                // The caller's bitmap is either untouched or empty, never half made.
                const bool untouched = bitmap.Width() == 2 && bitmap.Height() == 2;
                const bool empty = bitmap.Width() == 0 && bitmap.Height() == 0 && bitmap.ByteSize() == 0;
                std::_Exit(untouched || empty ? 0 : 5);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "other error: %s", e.what());
                std::_Exit(3);
            }
            std::_Exit(4);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "\\[Out of memory\\]");
    }
#endif
}

TEST(Picture, DecodedBitmapIsACacheOfTheStream)
{
    TJPEGImage picture;
    picture.LoadFromBytes(OwnJpeg(MakePattern(120, 80, 6), 85));
    const TBitmap first = DecodedFrom(picture);
    EXPECT_TRUE(picture.HasBitmap());
    EXPECT_EQ(picture.BitmapBytes(), 120u * 80u * 3u);
    EXPECT_EQ(picture.DropDecodedBitmap(), 120u * 80u * 3u);
    EXPECT_FALSE(picture.HasBitmap());
    EXPECT_EQ(picture.Width(), 120);  // from the header again
    EXPECT_EQ(DecodedFrom(picture), first);

    // DecodeTo gives the same pixels without keeping them.
    picture.DropDecodedBitmap();
    TBitmap copy;
    picture.DecodeTo(copy);
    EXPECT_EQ(copy, first);
    EXPECT_FALSE(picture.HasBitmap());

    // Once the decoded pixels have been compressed into a new stream, they are the
    // source of that stream and can no longer be dropped.
    DecodedFrom(picture);
    picture.SetCompressionQuality(20);
    picture.Compress();
    EXPECT_EQ(picture.DropDecodedBitmap(), 0u);
    EXPECT_EQ(DecodedFrom(picture), first);
}

TEST(Picture, AssigningABitmapDropsTheStreamAndKeepsTheSettings)
{
    TempDir dir;
    TJPEGPic record;
    record.LoadFromBytes(OwnJpeg(MakePattern(64, 48)));
    record.SetCompressionQuality(40);
    TBitmap pixels = MakePattern(30, 20, 9);
    record.Assign(pixels);
    EXPECT_FALSE(record.HasEncodedBytes());
    EXPECT_EQ(record.Width(), 30);
    EXPECT_EQ(record.Height(), 20);
    EXPECT_EQ(record.DropDecodedBitmap(), 0u);  // the only copy of these pixels

    const TBitmap assigned = pixels;
    pixels.ScanLine(0)[0] ^= 0xFF;  // later changes do not reach the picture
    EXPECT_EQ(DecodedFrom(record), assigned);

    // Saving compresses at the quality set before the assignment.
    record.SaveToFile(dir.File("out.jpg"));
    EXPECT_EQ(ReadBytes(dir.File("out.jpg")), OwnJpeg(assigned, 40));
    EXPECT_EQ(record.Width(), 30);
}
