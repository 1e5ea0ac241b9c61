// Decoding a picture a batch of rows at a time, as a generation run does to make its
// thumbnails without a full-size bitmap: the same pixels and errors as decoding it
// whole, and the same thumbnail bytes.

#include "Errors.h"
#include "JPEGImage.h"
#include "JpegCodec.h"
#include "TestSupport.h"
#include "Thumbnail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qv;
using namespace qvtest;

namespace {

// Collects the rows into a bitmap and checks that every batch but the last is full.
class CollectRows final : public JpegRowSink {
public:
    explicit CollectRows(int batch) : batch_(batch) {}

    // The returned number asks the decoder for that many rows in each call of Rows. The begins
    // counter lets a test tell one start from none or several.
    int Begin(int width, int height) override
    {
        ++begins;
        bitmap = TBitmap(width, height);
        return batch_;
    }
    void Rows(const std::uint8_t* const* rows, int count) override
    {
        // A short batch passes only if it ends exactly at the last row. With 173 rows and a batch
        // of 16, ten full batches reach row 160 and the last brings 13; with a batch of 100000 all
        // 173 rows come at once.
        EXPECT_GT(count, 0);
        EXPECT_TRUE(count == batch_ || next_ + count == bitmap.Height())
            << count << " rows at row " << next_ << " of " << bitmap.Height();
        // Unlike the EXPECT checks above, this one leaves the method when it fails, so the copy
        // below cannot write past the bitmap's last row.
        ASSERT_LE(next_ + count, bitmap.Height());
        for (int k = 0; k < count; ++k)
            std::memcpy(bitmap.ScanLine(next_ + k), rows[k], static_cast<std::size_t>(bitmap.Width()) * 3);
        // Serves both as the next row to fill and as the count of rows seen. It is never reset, so
        // each decoding needs a new sink.
        next_ += count;
    }
    int RowsSeen() const { return next_; }

    TBitmap bitmap;
    int begins = 0;

private:
    int batch_;
    int next_ = 0;
};

struct Fixture {
    std::string name;
    Bytes stream;
    // Off unless a fixture names it, so the entries with only a name and a stream are decoded with
    // the normal setting.
    bool eightBitScreen = false;
};

Bytes Cjpeg(const TempDir& dir, const std::string& name, int width, int height, unsigned seed,
            const std::vector<std::string>& args)
{
    return ReadBytes(MakeJpegWithCjpeg(dir, name, MakePattern(width, height, seed), args));
}

// Every kind of file the decoder treats differently, in sizes whose heights are not
// multiples of the batch sizes below.
std::vector<Fixture> Fixtures(const TempDir& dir)
{
    std::vector<Fixture> fixtures = {
        {"colour 4:2:0", Cjpeg(dir, "420", 301, 173, 1, {"-sample", "2x2"})},
        {"colour 4:4:4", Cjpeg(dir, "444", 250, 131, 2, {"-sample", "1x1"})},
        {"colour 4:2:2", Cjpeg(dir, "422", 217, 149, 3, {"-sample", "2x1"})},
        {"progressive", Cjpeg(dir, "prog", 320, 187, 4, {"-progressive"})},
        {"grayscale", Cjpeg(dir, "gray", 233, 161, 5, {"-grayscale"})},
        {"restart markers, 1 row high", Cjpeg(dir, "wide", 700, 1, 6, {"-restart", "1"})},
        {"Adobe CMYK",
         FourComponentJpeg(150, 97, FourComponentKind::AdobeCmyk,
                           [](int x, int y) {
                               // In a 150 x 97 picture y * 2 reaches 192 at most, so no ink value
                               // wraps round.
                               return Ink{std::uint8_t(x), std::uint8_t(y * 2), 40, std::uint8_t(x ^ y)};
                           })},
        {"Adobe YCCK",
         FourComponentJpeg(123, 77, FourComponentKind::AdobeYcck,
                           [](int x, int y) {
                               return Ink{90, std::uint8_t(x + y), std::uint8_t(y), std::uint8_t(x)};
                           })},
        {"plain CMYK",
         FourComponentJpeg(64, 45, FourComponentKind::PlainCmyk,
                           [](int x, int y) {
                               // Here 4 * x ends at 252 and 5 * y at 220: nearly the whole range
                               // of a byte, without wrapping.
                               return Ink{std::uint8_t(4 * x), 0, std::uint8_t(5 * y), 30};
                           })},
    };
    // Only the first three fifths of this file are kept. The headers stand at the front, so the
    // loss falls in the scan data. The first test decodes it with no error guard, so such a stream
    // has to give a bitmap and not an exception.
    const Bytes whole = Cjpeg(dir, "cut", 400, 301, 7, {});
    fixtures.push_back(
        {"cut short in the scan", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 3 / 5))});
    fixtures.push_back({"colour on an 8-bit screen", Cjpeg(dir, "pal", 190, 139, 8, {}), true});
    return fixtures;
}

// Switches the 8-bit screen rule on for pictures created in the scope, when asked.
class Screen {
public:
    // The setting is a shared default, so a Screen has to be constructed before the picture it is
    // meant for. The destructor puts back false and not the earlier value, so these scopes must
    // not be nested.
    explicit Screen(bool eightBit) { DefaultJPEGSettings().PixelFormat8Bit = eightBit; }
    ~Screen() { DefaultJPEGSettings().PixelFormat8Bit = false; }
};

}  // namespace

TEST(StreamDecode, RowsEqualTheWholeDecodingInAnyBatching)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    for (const Fixture& f : Fixtures(dir)) {
        Screen screen(f.eightBitScreen);
        TJPEGPic picture;
        picture.LoadFromBytes(f.stream);
        TBitmap whole;
        // DecodeTo leaves no bitmap in the picture, so each DecodeRows in the loop below has to
        // work from the stream.
        picture.DecodeTo(whole);
        for (const int batch : {1, 7, 16, 64, 100000}) {
            SCOPED_TRACE(f.name + ", batches of " + std::to_string(batch));
            CollectRows rows(batch);
            picture.DecodeRows(rows);
            EXPECT_EQ(rows.begins, 1);
            EXPECT_EQ(rows.RowsSeen(), whole.Height());
            EXPECT_TRUE(rows.bitmap == whole);
            EXPECT_FALSE(picture.HasBitmap());
        }
        // A picture that holds its bitmap hands over those rows.
        TBitmap assigned;
        // AssignTo does keep the decoded bitmap, so it has to come after the loop, which checks
        // that the picture holds none.
        picture.AssignTo(assigned);
        CollectRows held(5);
        picture.DecodeRows(held);
        EXPECT_TRUE(held.bitmap == whole) << f.name;
    }
}

TEST(StreamDecode, ThumbnailBytesEqualTheWholeBitmapsThumbnail)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    for (const Fixture& f : Fixtures(dir)) {
        SCOPED_TRACE(f.name);
        Screen screen(f.eightBitScreen);
        TJPEGPic picture;
        picture.LoadFromBytes(f.stream);
        TBitmap thumb;
        Thumbnailer thumbnailer;
        Bytes streamed;
        const std::string streamedError = ErrorOf([&] {
            thumbnailer.Scale(picture, thumb);
            streamed = thumbnailer.Encode(thumb, 80);
        });
        // Checked before MakeThumbnail gets the same picture, so that the result speaks for the
        // streamed way alone.
        EXPECT_FALSE(picture.HasBitmap());

        TBitmap source2, thumb2;
        TJPEGImage thumbPicture2;
        const std::string wholeError = ErrorOf([&] {
            MakeThumbnail(picture, source2, thumb2, thumbPicture2);
            EncodeThumbnail(thumbPicture2, 80);
        });
        EXPECT_EQ(streamedError, wholeError);
        EXPECT_TRUE(thumb == thumb2);
        // After an error there are no encoded bytes to compare; the equal messages and equal
        // bitmaps are then the whole result.
        if (wholeError.empty()) {
            EXPECT_TRUE(streamed == thumbPicture2.EncodedBytes());
        }
    }
}

// A preview nobody waits for any more stops at its next batch of rows with EAbort, leaving
// the thumbnail as it was; the same thumbnailer then makes the next one whole.
TEST(StreamDecode, ACancelledThumbnailStopsAtItsNextRows)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    TJPEGPic picture;
    picture.LoadFromBytes(Cjpeg(dir, "c", 300, 200, 12, {}));
    TBitmap expected;
    Thumbnailer().Scale(picture, expected);

    // Set before scaling starts, so the first check of the flag already finds it true.
    std::atomic<bool> cancel{true};
    Thumbnailer thumbnailer;
    // The thumbnailer is given the flag's address. The flag must therefore outlive its use, and
    // clearing it below takes effect without a second SetCancel.
    thumbnailer.SetCancel(&cancel);
    // A size of its own makes it visible that the aborted call has not touched the bitmap.
    TBitmap thumb(3, 2);
    EXPECT_EQ(ErrorOf([&] { thumbnailer.Scale(picture, thumb); }), "Operation aborted");
    EXPECT_EQ(thumb.Width(), 3);
    EXPECT_EQ(thumb.Height(), 2);
    // The flag is still set, so a second call aborts too; this one checks the exception's type
    // where the first checked its text.
    EXPECT_THROW(thumbnailer.Scale(picture, thumb), EAbort);

    cancel = false;
    thumbnailer.Scale(picture, thumb);
    EXPECT_TRUE(thumb == expected);
}

TEST(StreamDecode, FailsAsTheWholeDecodingFails)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const Bytes colour = Cjpeg(dir, "c", 200, 150, 9, {});
    // A null maxMegapixels leaves the limit alone, and an empty message means that no fixed text
    // is expected, only the same one from every way of decoding.
    struct Case {
        std::string name;
        Bytes stream;
        const char* maxMegapixels;
        std::string message;
    };
    // The size limit case works because 200 x 150 is 30000 pixels, or 0.03 megapixels, just above
    // the 0.02 allowed.
    const Case cases[] = {
        {"no bytes", {}, nullptr, "JPEG error #41"},
        {"no quantisation tables", WithoutSegment(WithoutSegment(colour, 0xDB), 0xDB), nullptr, ""},
        {"two components", TwoComponentJpeg(40, 30), nullptr, ""},
        {"beyond the size limit", colour, "0.02", "Out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGPic picture;
        // The case without bytes skips loading altogether, so it tests a picture that never had a
        // stream.
        if (!c.stream.empty())
            picture.LoadFromBytes(c.stream);
        if (c.maxMegapixels)
            setenv("QUILTVIEW_MAX_MEGAPIXELS", c.maxMegapixels, 1);
        CollectRows rows(16);
        const std::string streamed = ErrorOf([&] { picture.DecodeRows(rows); });
        TBitmap whole;
        const std::string wholeError = ErrorOf([&] { picture.DecodeTo(whole); });
        const std::string thumbError = ErrorOf([&] { Thumbnailer().Encoded(picture, 90); });
        // Cleared before the checks, once all three decodings have run under the same limit, so
        // that it does not reach the next case.
        unsetenv("QUILTVIEW_MAX_MEGAPIXELS");

        // Without this, the comparisons below would also pass if every way of decoding succeeded.
        EXPECT_NE(streamed, "");
        if (!c.message.empty()) {
            EXPECT_EQ(streamed, c.message);
        }
        EXPECT_EQ(streamed, wholeError);
        EXPECT_EQ(thumbError, wholeError);
        // DecodeRows has to raise these errors before it calls Begin, so a sink that allocates
        // there does so only for a picture whose decoding has got under way.
        EXPECT_EQ(rows.begins, 0) << "the sink heard of a picture that cannot be decoded";
    }
}
