// Colour files decoded to planes and turned into rows by our own upsampling and colour
// conversion: byte for byte what libjpeg's own gives, whole and in batches of rows, for
// every sampling, at sizes around the vector loop's steps, and for every colour.

#include "Errors.h"
#include "JpegCodec.h"
#include "Levels.h"
#include "TestSupport.h"
#include "YccRows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace qv;
using namespace qvtest;
using detail::ChromaSampling;
using detail::YccRowsLevel;

namespace {

// Sets the level for the scope.
class Level {
public:
    explicit Level(YccRowsLevel level) { detail::SetYccRowsLevel(level); }
    ~Level() { detail::SetYccRowsLevel(YccRowsLevel::Auto); }
};

std::vector<YccRowsLevel> OwnLevels()
{
    std::vector<YccRowsLevel> levels = {YccRowsLevel::Scalar};
    if (qvtest::VariantRuns("colour rows vector", detail::YccRowsLevelSupported(YccRowsLevel::Vector),
                            "AVX-512 (F, BW, VBMI and VNNI)"))
        levels.push_back(YccRowsLevel::Vector);
    return levels;
}

const char* Name(YccRowsLevel level) { return level == YccRowsLevel::Scalar ? "scalar" : "vector"; }

class CollectRows final : public JpegRowSink {
public:
    explicit CollectRows(int batch) : batch_(batch) {}
    int Begin(int width, int height) override
    {
        bitmap = TBitmap(width, height);
        return batch_;
    }
    void Rows(const std::uint8_t* const* rows, int count) override
    {
        for (int k = 0; k < count; ++k)
            std::memcpy(bitmap.ScanLine(next_ + k), rows[k], static_cast<std::size_t>(bitmap.Width()) * 3);
        next_ += count;
    }
    int next_ = 0;
    TBitmap bitmap;

private:
    int batch_;
};

// Noise over saturated blocks and ramps: chroma over its whole range, and colours that
// leave 0..255 before clamping (more so where a low quality rings).
TBitmap Hostile(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    TBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            const int block = (x / 9 + y / 7) % 4;
            for (int c = 0; c < 3; ++c)
                p[c] = block == 0 ? static_cast<std::uint8_t>(random())
                    : block == 1  ? static_cast<std::uint8_t>(c == (x / 9) % 3 ? 255 : 0)
                    : block == 2  ? static_cast<std::uint8_t>((x * 7 + y * 3 * (c + 1)) & 255)
                                  : static_cast<std::uint8_t>(c == 1 ? 0 : 255 - (random() & 15));
        }
    return bitmap;
}

}  // namespace

// Every pixel of a file decodes the same whichever code turns its planes into rows. The
// sizes sit around 64 pixels (the vector loop's step) and the rows of an iMCU; widths of
// four pixels or fewer take libjpeg's path in every level, and are here to show it.
TEST(ColourRows, EveryLayoutDecodesAsLibjpegDecodesIt)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    struct Layout {
        const char* name;
        std::vector<std::string> args;
    };
    const Layout layouts[] = {
        {"4:2:0", {"-sample", "2x2"}},
        {"4:2:2", {"-sample", "2x1"}},
        {"4:4:4", {"-sample", "1x1"}},
        {"4:4:0 (libjpeg's)", {"-sample", "1x2"}},
        {"4:2:0 progressive", {"-sample", "2x2", "-progressive"}},
        {"4:2:2 restarts, arithmetic", {"-sample", "2x1", "-restart", "1", "-arithmetic"}},
        {"4:2:0 quality 20", {"-sample", "2x2", "-quality", "20"}},
        {"4:4:4 quality 100", {"-sample", "1x1", "-quality", "100"}},
    };
    const std::pair<int, int> sizes[] = {{1, 1},   {2, 3},   {4, 2},    {5, 1},   {6, 17},  {63, 16},
                                         {64, 15}, {65, 33}, {127, 31}, {128, 8}, {130, 9}, {301, 47}};
    unsigned seed = 1;
    for (const Layout& layout : layouts)
        for (const auto& [width, height] : sizes) {
            const std::string size = std::to_string(width) + "x" + std::to_string(height);
            SCOPED_TRACE(std::string(layout.name) + ", " + size);
            const Bytes file = ReadBytes(MakeJpegWithCjpeg(dir, "f", Hostile(width, height, seed++), layout.args));
            TBitmap expected;
            {
                Level library(YccRowsLevel::Library);
                expected = DecodeJpeg(file.data(), file.size(), JpegColourReduction::None);
            }
            for (const YccRowsLevel level : OwnLevels()) {
                SCOPED_TRACE(Name(level));
                Level own(level);
                EXPECT_TRUE(DecodeJpeg(file.data(), file.size(), JpegColourReduction::None) == expected);
                for (const int batch : {1, 7, 1000}) {
                    CollectRows rows(batch);
                    DecodeJpegRows(file.data(), file.size(), JpegColourReduction::None, rows);
                    EXPECT_EQ(rows.next_, height);
                    EXPECT_TRUE(rows.bitmap == expected) << "batches of " << batch;
                }
            }
        }
}

// A file cut short decodes with libjpeg's warning and its grey rows after the cut, and a
// file whose scan cannot be decoded fails with the same error, in every level.
TEST(ColourRows, DamagedFilesDecodeAndFailAsWithLibjpeg)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    TempDir dir;
    const Bytes whole = ReadBytes(MakeJpegWithCjpeg(dir, "w", Hostile(200, 120, 5), {"-sample", "2x2"}));
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    const Bytes undecodable = MakeUndecodableJpeg(200, 120, 5);
    const auto outcome = [](const Bytes& file) {
        std::string text;
        TBitmap bitmap;
        try {
            bitmap = DecodeJpeg(file.data(), file.size(), JpegColourReduction::None);
        } catch (const Exception& e) {
            text = e.what();
        }
        return std::make_pair(bitmap, text);
    };
    for (const Bytes* file : {&cut, &undecodable}) {
        Level library(YccRowsLevel::Library);
        const auto expected = outcome(*file);
        for (const YccRowsLevel level : OwnLevels()) {
            SCOPED_TRACE(Name(level));
            Level own(level);
            const auto got = outcome(*file);
            EXPECT_EQ(got.second, expected.second);
            EXPECT_TRUE(got.first == expected.first);
        }
    }
    Level library(YccRowsLevel::Library);
    EXPECT_NE(outcome(undecodable).second, "");
    EXPECT_EQ(outcome(cut).second, "");
}

// The conversion of every (Y, Cb, Cr) and the upsampling of random column sums, vector
// against scalar (the scalar formulas are checked against libjpeg above).
TEST(ColourRows, VectorLoopsEqualTheScalarOnes)
{
    if (!detail::YccRowsLevelSupported(YccRowsLevel::Vector))
        GTEST_SKIP() << "no AVX-512 with byte permutes and VNNI on this processor";
    constexpr int width = 256;
    std::vector<std::uint8_t> luma(width), scalar(3 * width), vector(3 * width);
    std::vector<std::int16_t> cbRoom(detail::ColumnSumsRoom(width) + 1), crRoom(detail::ColumnSumsRoom(width) + 1);
    std::int16_t* cb = cbRoom.data() + 1;
    std::int16_t* cr = crRoom.data() + 1;
    for (int x = 0; x < width; ++x)
        luma[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x);
    for (int blue = 0; blue < 256; ++blue)
        for (int red = 0; red < 256; ++red) {
            for (int x = 0; x < width; ++x) {
                cb[x] = static_cast<std::int16_t>(blue);
                cr[x] = static_cast<std::int16_t>(red);
            }
            {
                Level level(YccRowsLevel::Scalar);
                detail::ConvertYccRow(ChromaSampling::Full, luma.data(), cb, cr, width, scalar.data());
            }
            Level level(YccRowsLevel::Vector);
            detail::ConvertYccRow(ChromaSampling::Full, luma.data(), cb, cr, width, vector.data());
            ASSERT_EQ(scalar, vector) << "Cb " << blue << ", Cr " << red;
        }

    std::mt19937 random(7);
    for (const ChromaSampling sampling : {ChromaSampling::Half, ChromaSampling::Quarter})
        for (const int pixels : {5, 64, 65, 127, 128, 129, 200, 255}) {
            SCOPED_TRACE(std::to_string(pixels) + " pixels");
            const int chroma = (pixels + 1) / 2;
            std::vector<std::uint8_t> nearer(static_cast<std::size_t>(chroma)), farther(nearer.size());
            for (int round = 0; round < 20; ++round) {
                for (std::size_t j = 0; j < nearer.size(); ++j) {
                    nearer[j] = static_cast<std::uint8_t>(random());
                    farther[j] = static_cast<std::uint8_t>(round % 4 == 0 ? 255 * (random() & 1) : random());
                }
                for (int x = 0; x < pixels; ++x)
                    luma[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(random());
                std::vector<std::uint8_t> outputs[2];
                const YccRowsLevel levels[2] = {YccRowsLevel::Scalar, YccRowsLevel::Vector};
                for (int k = 0; k < 2; ++k) {
                    Level level(levels[k]);
                    detail::ColumnSums(sampling, nearer.data(), farther.data(), chroma, cb);
                    detail::ColumnSums(sampling, farther.data(), nearer.data(), chroma, cr);
                    outputs[k].assign(3 * static_cast<std::size_t>(pixels), 0);
                    detail::ConvertYccRow(sampling, luma.data(), cb, cr, pixels, outputs[k].data());
                }
                ASSERT_EQ(outputs[0], outputs[1]) << (sampling == ChromaSampling::Half ? "4:2:2" : "4:2:0");
            }
        }
}
