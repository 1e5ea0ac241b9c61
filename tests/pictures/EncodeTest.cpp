// The JPEG stream a picture writes when it compresses its pixels.

#include "JPEGImage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace qv;
using namespace qvtest;

namespace {

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural (row by row) order.
constexpr std::array<int, 64> StandardLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,  //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,  //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Read through ZigZag like the luminance table: DQT entry 2 is natural position ZigZag[2] = 8,
// which holds 18 here.
constexpr std::array<int, 64> StandardChrominance = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,  //
                                                     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,  //
                                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,  //
                                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// DQT stores its entries in zigzag order; entry k is natural position ZigZag[k].
constexpr std::array<int, 64> ZigZag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Works out the expected table entry independently of the encoder, with libjpeg's percentage rule.
// The quality must be at least 1, since 0 would divide by zero. At quality 90 the scale is 20, so
// 16 gives (320 + 50) / 100 = 3.
int ScaledEntry(int entry, int quality)
{
    // The two branches meet at 50, where the scale is 100 and the table stays unchanged. Quality
    // 25 gives 200 and quality 75 gives 50.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    // Adding 50 rounds to the nearest whole number. The lower limit is needed because quality 100
    // has scale 0 and a zero divisor is not allowed; the upper one keeps entries in eight bits.
    return std::clamp((entry * scale + 50) / 100, 1, 255);
}

// Uses a fresh picture for each call, so no earlier stream or quality can affect the result. The
// quality has to be set before Compress, because setting it does not encode anything by itself.
Bytes Compressed(const TBitmap& pixels, int quality)
{
    TJPEGImage picture;
    picture.Assign(pixels);
    picture.SetCompressionQuality(quality);
    picture.Compress();
    return picture.EncodedBytes();
}

// The 64 entries of DQT segment `index` in zigzag order.
std::vector<int> QuantTable(const Bytes& stream, int index)
{
    // Counts DQT segments only, so the index is the position among them. The check on the first
    // payload byte then ties that position to the table number.
    int seen = 0;
    for (const Segment& s : Segments(stream)) {
        if (s.Marker != 0xDB)
            continue;
        if (seen++ == index) {
            // One byte for precision and table number plus 64 entries. This is an EXPECT because
            // gtest's ASSERT macros cannot be used in a function that returns a value.
            EXPECT_EQ(s.Payload.size(), 65u);
            EXPECT_EQ(s.Payload[0], index);  // 8-bit entries, table number = index
            return std::vector<int>(s.Payload.begin() + 1, s.Payload.end());
        }
    }
    // The failure is recorded but the run goes on, so callers that index the result assert its
    // size first or use at().
    ADD_FAILURE() << "no DQT " << index;
    return {};
}

}  // namespace

TEST(Encode, StreamBeginsWithJfifHeaderAndFirstQuantTable)
{
    const Bytes stream = Compressed(MakePattern(100, 75), 90);
    // SOI, then APP0 of length 16 with the JFIF header, then DQT of length 0x43 = 67: two length
    // bytes, one for the table number and 64 entries. The last byte is the first luminance entry
    // at quality 90, which is 3.
    const Bytes prefix = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01,
                          0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x03};
    // Must stop the test on failure, as the next line reads that many bytes from the stream.
    ASSERT_GE(stream.size(), prefix.size());
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + prefix.size()), prefix);
}

TEST(Encode, QuantTablesAreTheStandardTablesScaledByQuality)
{
    // Covers both branches of the scale, the turning point at 50 and the two ends, where the
    // limits 255 and 1 take effect.
    for (int quality : {1, 10, 25, 50, 75, 90, 99, 100}) {
        SCOPED_TRACE(quality);
        const Bytes stream = Compressed(MakePattern(16, 16), quality);
        const std::vector<int> luminance = QuantTable(stream, 0);
        const std::vector<int> chrominance = QuantTable(stream, 1);
        ASSERT_EQ(luminance.size(), 64u);
        ASSERT_EQ(chrominance.size(), 64u);
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(luminance[k], ScaledEntry(StandardLuminance[ZigZag[k]], quality)) << "luminance " << k;
            EXPECT_EQ(chrominance[k], ScaledEntry(StandardChrominance[ZigZag[k]], quality)) << "chrominance " << k;
        }
    }
}

TEST(Encode, QuantTablesAtTheNamedQualities)
{
    const TBitmap pixels = MakePattern(16, 16);
    // Quality 50: the standard tables unchanged.
    {
        const Bytes s = Compressed(pixels, 50);
        const std::vector<int> lum = QuantTable(s, 0), chr = QuantTable(s, 1);
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(lum[k], StandardLuminance[ZigZag[k]]);
            EXPECT_EQ(chr[k], StandardChrominance[ZigZag[k]]);
        }
    }
    // Quality 100: every entry 1.
    {
        const Bytes s = Compressed(pixels, 100);
        for (int t = 0; t < 2; ++t)
            for (int v : QuantTable(s, t))
                EXPECT_EQ(v, 1);
    }
    // Quality 10: chrominance 99 becomes 255 (495 clipped to baseline).
    {
        const Bytes s = Compressed(pixels, 10);
        const std::vector<int> chr = QuantTable(s, 1);
        for (int k = 0; k < 64; ++k) {
            // Smaller entries are left out because not all of them reach the limit: 47 becomes
            // 235.
            if (StandardChrominance[ZigZag[k]] == 99) {
                EXPECT_EQ(chr[k], 255);
            }
        }
    }
    // Quality 90: the first luminance entry is 3.
    EXPECT_EQ(QuantTable(Compressed(pixels, 90), 0).at(0), 3);
}

TEST(Encode, MarkersFrameAndScanHeaders)
{
    const Bytes stream = Compressed(MakePattern(333, 249), 75);
    const std::vector<Segment> segments = Segments(stream);
    std::vector<int> markers;
    for (const Segment& s : segments)
        markers.push_back(s.Marker);
    // SOI, APP0, two DQT, SOF0, four DHT, SOS and EOI. The checks below address segments by these
    // positions, so the count is asserted next. In the frame header the width 333 is stored as 1,
    // 77, since 256 + 77 = 333.
    EXPECT_EQ(markers, (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
    ASSERT_EQ(segments.size(), 11u);

    // JFIF 1.01, density unit 0, density 1 x 1, no thumbnail.
    EXPECT_EQ(segments[1].Payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    // Baseline frame: 8 bits, 249 x 333, components 1 (2x2, table 0), 2 and 3 (1x1, table 1).
    EXPECT_EQ(segments[4].Payload, (Bytes{8, 0, 249, 1, 77, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    // Huffman tables: DC 0, AC 0, DC 1, AC 1 -- the typical tables of Annex K.3.
    EXPECT_EQ(segments[5].Payload, (Bytes{0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0,  0, 0, 0, 0, 0, 0,  //
                                          0,    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // The first 17 bytes are the table class and number and the sixteen counts of codes per
    // length. For both AC tables the counts add up to 162, which is the number of symbols after
    // them.
    EXPECT_EQ(Bytes(segments[6].Payload.begin(), segments[6].Payload.begin() + 17),
              (Bytes{0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}));
    EXPECT_EQ(segments[6].Payload.size(), 17u + 162u);
    EXPECT_EQ(segments[7].Payload, (Bytes{0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1,  1, 0, 0, 0, 0, 0,  //
                                          0,    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(Bytes(segments[8].Payload.begin(), segments[8].Payload.begin() + 17),
              (Bytes{0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}));
    EXPECT_EQ(segments[8].Payload.size(), 17u + 162u);
    // One interleaved sequential scan over the three components.
    EXPECT_EQ(segments[9].Payload, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

// cjpeg reads the same pixels from a PPM file and drives libjpeg the same way; the
// streams must agree byte for byte, odd sizes (partial MCUs) included.
TEST(Encode, SameStreamAsCjpegBaseline)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    struct Case {
        int width, height;
        std::vector<int> qualities;
    };
    // With 2x2 sampling an MCU covers 16 x 16 pixels. 16x16 fills exactly one, 1024x17 leaves a
    // single row for a second line of MCUs and 17x600 a single column. The lowest qualities need
    // -baseline, as their entries would otherwise exceed 255.
    const Case cases[] = {
        {1, 1, {90}},         {7, 5, {1, 100}}, {16, 16, {50}},  {100, 75, {10, 30, 90}},
        {333, 249, {75, 95}}, {1024, 17, {60}}, {17, 600, {90}}, {640, 480, {1, 25, 50, 90, 100}},
    };
    for (const Case& c : cases) {
        const TBitmap pixels = MakePattern(c.width, c.height, static_cast<unsigned>(c.width));
        WritePpm(dir.File("in.ppm"), pixels);
        for (int quality : c.qualities) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(quality));
            RunTool({"cjpeg", "-baseline", "-quality", std::to_string(quality), dir.File("in.ppm")},
                    dir.File("ref.jpg"));
            EXPECT_EQ(Compressed(pixels, quality), ReadBytes(dir.File("ref.jpg")));
        }
    }
}

// One picture is compressed at 30 and then at 90, and must match a fresh picture compressed at 90.
// Had the second run started from the decoded first stream, the losses of quality 30 would show in
// the bytes.
TEST(Encode, CompressingAgainStartsFromTheSamePixels)
{
    const TBitmap pixels = MakePattern(120, 90);
    TJPEGImage picture;
    picture.Assign(pixels);
    picture.SetCompressionQuality(30);
    picture.Compress();
    const Bytes at30 = picture.EncodedBytes();
    picture.SetCompressionQuality(90);
    picture.Compress();
    EXPECT_EQ(picture.EncodedBytes(), Compressed(pixels, 90));
    EXPECT_NE(picture.EncodedBytes(), at30);

    // The pixels stay the assigned ones, not a decoding of the stream.
    TBitmap held;
    picture.AssignTo(held);
    EXPECT_EQ(held, pixels);
    EXPECT_EQ(picture.Width(), 120);
    EXPECT_EQ(picture.Height(), 90);
}

// The getter reports the new quality at once, while the held stream stays the one made at 20 until
// Compress is called again.
TEST(Encode, SettingTheQualityAloneDoesNotReencode)
{
    TJPEGImage picture;
    picture.Assign(MakePattern(40, 30));
    picture.SetCompressionQuality(20);
    picture.Compress();
    const Bytes at20 = picture.EncodedBytes();
    picture.SetCompressionQuality(95);
    EXPECT_EQ(picture.CompressionQuality(), 95);
    EXPECT_EQ(picture.EncodedBytes(), at20);
}

// An empty stream still counts as encoded: HasEncodedBytes is true although there are no bytes.
TEST(Encode, EmptyBitmapGivesAnEmptyStreamWithoutError)
{
    TempDir dir;
    const std::pair<int, int> sizes[] = {{0, 0}, {0, 10}, {10, 0}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        TJPEGImage picture;
        picture.Assign(TBitmap(w, h));
        EXPECT_NO_THROW(picture.Compress());
        EXPECT_TRUE(picture.HasEncodedBytes());
        EXPECT_TRUE(picture.EncodedBytes().empty());
        // The file starts with three bytes, so finding it empty afterwards proves that saving
        // replaced the old content.
        WriteBytes(dir.File("out.jpg"), {1, 2, 3});
        picture.SaveToFile(dir.File("out.jpg"));
        EXPECT_TRUE(ReadBytes(dir.File("out.jpg")).empty());
    }
}

// Neither Assign nor Compress is called, so this fixes the defaults: quality 90, size 0 x 0 and a
// save that writes zero bytes.
TEST(Encode, NewPictureSavesAnEmptyFile)
{
    TempDir dir;
    TJPEGImage picture;
    EXPECT_EQ(picture.CompressionQuality(), 90);
    picture.SaveToFile(dir.File("new.jpg"));
    EXPECT_TRUE(ReadBytes(dir.File("new.jpg")).empty());
    EXPECT_EQ(picture.Width(), 0);
    EXPECT_EQ(picture.Height(), 0);
}

// The quality is a byte; values outside 1 to 100 are limited before the tables are scaled.
TEST(Encode, QualityIsLimitedTo1To100)
{
    const TBitmap pixels = MakePattern(24, 16);
    EXPECT_EQ(Compressed(pixels, 0), Compressed(pixels, 1));
    EXPECT_EQ(Compressed(pixels, 101), Compressed(pixels, 100));
    EXPECT_EQ(Compressed(pixels, 255), Compressed(pixels, 100));
    // Shows that the limit does not reach below 100. At 99 the scale is 2, so 121 gives 292 / 100
    // = 2 where quality 100 gives 1.
    EXPECT_NE(Compressed(pixels, 99), Compressed(pixels, 100));
}
