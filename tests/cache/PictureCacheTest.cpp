// The window keeps decoded bitmaps of shown pictures under a memory budget, dropping
// the least recently shown first, without changing what a showing gives.

#include "PictureCache.h"

#include "Errors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using qv::PictureCache;
using qv::TBitmap;
using qv::TJPEGPic;
using qvtest::ScopedEnv;

// A small picture whose pixels depend on `seed`, encoded by our own encoder and loaded
// back from its bytes, as a picture read from a file is.
std::unique_ptr<TJPEGPic> MakePicture(int width, int height, int seed)
{
    TBitmap pixels(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x + 0] = static_cast<std::uint8_t>(x * 3 + seed * 7);
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 5 + seed * 11);
            row[3 * x + 2] = static_cast<std::uint8_t>((x + y) * 2 + seed * 13);
        }
    }
    qv::TJPEGImage encoder;
    encoder.Assign(pixels);
    encoder.SetCompressionQuality(90);
    std::vector<std::uint8_t> bytes = encoder.EncodedBytes();
    auto picture = std::make_unique<TJPEGPic>();
    picture->LoadFromBytes(std::move(bytes));
    return picture;
}

std::size_t DecodedBytes(int width, int height) { return static_cast<std::size_t>(width) * height * 3; }

TEST(PictureCache, ShowingEveryEntryOfAHundredPicturesStaysWithinTheBudget)
{
    constexpr int width = 160, height = 120, count = 100;
    // Room for exactly seven decoded pictures.
    const std::size_t budget = 7 * DecodedBytes(width, height) + DecodedBytes(width, height) / 2;
    PictureCache cache(budget);

    std::vector<std::unique_ptr<TJPEGPic>> selection;
    for (int i = 0; i < count; ++i)
        selection.push_back(MakePicture(width, height, i));

    TBitmap shown;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < count; ++i) {
            cache.AssignTo(*selection[i], shown);
            ASSERT_EQ(shown.Width(), width);
            ASSERT_EQ(shown.Height(), height);
            ASSERT_LE(cache.HeldBytes(), budget) << "after showing entry " << i;

            // Counted over the selection itself, not only what the cache believes.
            std::size_t held = 0;
            int withBitmap = 0;
            for (const auto& picture : selection) {
                held += picture->BitmapBytes();
                withBitmap += picture->HasBitmap() ? 1 : 0;
            }
            ASSERT_LE(held, budget);
            ASSERT_EQ(withBitmap, std::min(i + 1 + round * count, 7));
            ASSERT_EQ(cache.PicturesWithBitmap(), static_cast<std::size_t>(withBitmap));
        }
    }
    // The seven shown last keep their bitmaps; everything before them was dropped.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(selection[i]->HasBitmap(), i >= count - 7) << "entry " << i;
}

TEST(PictureCache, TheLeastRecentlyShownIsDroppedFirst)
{
    const std::size_t one = DecodedBytes(64, 48);
    PictureCache cache(3 * one);
    std::vector<std::unique_ptr<TJPEGPic>> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.push_back(MakePicture(64, 48, i));

    TBitmap shown;
    for (int i : {0, 1, 2, 0, 3})  // 0 is shown again before 3 arrives, so 1 is the oldest
        cache.AssignTo(*pictures[i], shown);

    EXPECT_TRUE(pictures[0]->HasBitmap());
    EXPECT_FALSE(pictures[1]->HasBitmap());
    EXPECT_TRUE(pictures[2]->HasBitmap());
    EXPECT_TRUE(pictures[3]->HasBitmap());
    EXPECT_EQ(cache.HeldBytes(), 3 * one);
}

TEST(PictureCache, ADroppedBitmapDecodesAgainToTheSamePixels)
{
    auto picture = MakePicture(90, 70, 5);
    auto other = MakePicture(90, 70, 6);
    PictureCache cache(DecodedBytes(90, 70));

    TBitmap first, second, unrelated;
    cache.AssignTo(*picture, first);
    cache.AssignTo(*other, unrelated);  // pushes the first picture's bitmap out
    ASSERT_FALSE(picture->HasBitmap());
    cache.AssignTo(*picture, second);
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first == unrelated);
}

TEST(PictureCache, APictureLargerThanTheBudgetIsShownButNotKept)
{
    auto picture = MakePicture(200, 100, 1);
    PictureCache cache(DecodedBytes(200, 100) - 1);
    TBitmap shown;
    cache.AssignTo(*picture, shown);
    EXPECT_EQ(shown.Width(), 200);
    EXPECT_FALSE(picture->HasBitmap());
    EXPECT_EQ(cache.HeldBytes(), 0u);
}

TEST(PictureCache, AForgottenPictureIsNoLongerCounted)
{
    PictureCache cache(DecodedBytes(50, 50) * 10);
    auto a = MakePicture(50, 50, 1);
    auto b = MakePicture(50, 50, 2);
    TBitmap shown;
    cache.AssignTo(*a, shown);
    cache.AssignTo(*b, shown);
    ASSERT_EQ(cache.HeldBytes(), 2 * DecodedBytes(50, 50));
    cache.Forget(a.get());
    a.reset();
    EXPECT_EQ(cache.HeldBytes(), DecodedBytes(50, 50));
    EXPECT_EQ(cache.PicturesWithBitmap(), 1u);
}

TEST(PictureCache, AFailedDecodingLeavesTheCacheAsItWas)
{
    PictureCache cache(DecodedBytes(50, 50) * 10);
    auto good = MakePicture(50, 50, 1);
    TJPEGPic empty;  // an empty stream never decodes
    TBitmap shown;
    cache.AssignTo(*good, shown);
    EXPECT_THROW(cache.AssignTo(empty, shown), qv::Exception);
    EXPECT_EQ(cache.HeldBytes(), DecodedBytes(50, 50));
    EXPECT_EQ(shown.Width(), 50);
}

struct BudgetCase {
    const char* value;  // nullptr: not set
    std::size_t expected;
};

class DefaultBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(DefaultBudget, ComesFromTheEnvironment)
{
    const ScopedEnv env("QUILTVIEW_CACHE_MB", GetParam().value);
    EXPECT_EQ(PictureCache::DefaultBudget(), GetParam().expected);
}

constexpr std::size_t MiB = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(Values, DefaultBudget,
                         testing::Values(BudgetCase{nullptr, 512 * MiB}, BudgetCase{"", 512 * MiB},
                                         BudgetCase{"64", 64 * MiB}, BudgetCase{"0", 0}, BudgetCase{"2048", 2048 * MiB},
                                         BudgetCase{"-5", 512 * MiB}, BudgetCase{"12abc", 512 * MiB},
                                         BudgetCase{"1.5", 512 * MiB}));

}  // namespace
