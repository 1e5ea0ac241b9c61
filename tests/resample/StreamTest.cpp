/*
 * Checks TStreamResampler, which takes a picture as batches of rows and gives its result in
 * Finish, against ResampleBitmap run on the whole picture. The order of calls is constructor,
 * PushRows until every source row is in, then Finish once for each destination. With an
 * orientation, rows go in as stored while destination sizes are upright, so the reference is made
 * by turning the picture first and resampling it afterwards. Failures are compared too: horizontal
 * ones belong to the constructor, vertical ones to Finish. Most comparisons repeat at each
 * resample level, with the reference made at the same level.
 */
#include "Bitmap.h"
#include "Errors.h"
#include "Kernels.h"
#include "Levels.h"
#include "Resample.h"
#include "ResampleLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Equal arguments give equal bytes, which the failure tests rely on: two destinations filled with
// seed 77 can differ only if a call wrote to one of them.
TBitmap Noise(int width, int height, unsigned seed)
{
    TBitmap bmp(width, height);
    std::mt19937 rng(seed);
    for (std::size_t k = 0; k < bmp.ByteSize(); ++k)
        bmp.Data()[k] = static_cast<std::uint8_t>(rng() % 256);
    return bmp;
}

// Feeds `src` to one stream resampler for all of `dests` in batches of the given sizes,
// cycling through them (0: the resampler's PreferredRows), and finishes every destination,
// the last one first with `lastFirst`.
std::vector<TBitmap> StreamedTo(const TBitmap& src, const std::vector<PictureSize>& dests,
                                const std::vector<int>& batches, Orientation orientation = Orientation::Normal,
                                FilterKernel kernel = HermiteKernel, float support = 3.0f, bool lastFirst = false)
{
    TStreamResampler resampler(src.Width(), src.Height(), dests, kernel, support, orientation);
    int y = 0;
    for (std::size_t b = 0; y < src.Height(); ++b) {
        const int batch = batches[b % batches.size()];
        // The last batch is cut to the rows that remain, since PushRows throws when given too
        // many. With batches of 7, 40, 1 and 16, a picture of 97 rows goes in as 7, 40, 1, 16, 7
        // and 26. PreferredRows has to be at least 1, or the loop would not advance.
        const int n = std::min(batch > 0 ? batch : resampler.PreferredRows(), src.Height() - y);
        std::vector<const std::uint8_t*> rows;
        // Only pointers are gathered, so `src` has to stay alive and unchanged while the batch is
        // pushed.
        for (int k = 0; k < n; ++k)
            rows.push_back(src.ScanLine(y + k));
        resampler.PushRows(rows.data(), n);
        y += n;
    }
    std::vector<TBitmap> made;
    for (const PictureSize& dest : dests)
        made.emplace_back(dest.Width, dest.Height);
    for (std::size_t k = 0; k < dests.size(); ++k) {
        // With three destinations and `lastFirst` the order is 2, 1, 0. Each result still lands at
        // its own index, so callers compare the same way in both orders.
        const std::size_t which = lastFirst ? dests.size() - 1 - k : k;
        resampler.Finish(made[which], static_cast<int>(which));
    }
    return made;
}

TBitmap Streamed(const TBitmap& src, int dw, int dh, const std::vector<int>& batches,
                 Orientation orientation = Orientation::Normal, FilterKernel kernel = HermiteKernel,
                 float support = 3.0f)
{
    return StreamedTo(src, {{dw, dh}}, batches, orientation, kernel, support).front();
}

}  // namespace

TEST(StreamResampler, AnyBatchingGivesResampleBitmapsBytes)
{
    // The batch of 100000 exceeds every height used here, so it stands for the whole picture in
    // one push. The mixed batching changes size from one call to the next.
    const std::vector<std::vector<int>> batchings = {{1}, {5}, {16}, {32}, {33}, {7, 40, 1, 16}, {100000}};
    struct Size {
        int Sw, Sh, Dw, Dh;
    };
    // Besides a reduction and an enlargement, these cover a source one column wide, a source one
    // row high and a destination without columns.
    const Size sizes[] = {{300, 97, 100, 32}, {61, 45, 185, 140}, {1, 40, 5, 20}, {40, 1, 20, 1}, {250, 70, 0, 20}};
    qvtest::ForEachResampleLevel([&](detail::ResampleLevel, const char* level) {
        for (const Size& s : sizes) {
            TBitmap src = Noise(s.Sw, s.Sh, static_cast<unsigned>(s.Sw * 7 + s.Sh));
            TBitmap whole(s.Dw, s.Dh);
            // The reference is made inside the level loop, so stream and whole-picture call run at
            // the same level. Results of different levels are not compared with each other.
            ResampleBitmap(src, whole, HermiteKernel, 3.0f);
            for (const auto& batches : batchings)
                EXPECT_EQ(Streamed(src, s.Dw, s.Dh, batches), whole)
                    << level << ", " << s.Sw << "x" << s.Sh << " in batches of " << batches[0];
        }
    });
}

TEST(StreamResampler, FailuresComeWhereResampleBitmapHasThem)
{
    // Before the horizontal pass: in the constructor.
    EXPECT_THROW(TStreamResampler(0, 5, 10, 10, HermiteKernel, 3.0f), EBitmapError);
    // Six columns to one is a horizontal failure, so it has to come before any row is accepted.
    EXPECT_THROW(TStreamResampler(6, 4, 1, 4, HermiteKernel, 3.0f), EZeroDivide);
    // After it: in Finish, with the rows already filtered.
    const TBitmap src = Noise(6, 4, 1);
    std::vector<const std::uint8_t*> rows;
    for (int y = 0; y < 4; ++y)
        rows.push_back(src.ScanLine(y));
    {
        // The width, 6 to 3, is fine, and only the height, 4 to 1, fails. The constructor and
        // PushRows therefore have to succeed, and Finish has to throw before it writes a pixel.
        TStreamResampler r(6, 4, 3, 1, HermiteKernel, 3.0f);
        r.PushRows(rows.data(), 4);
        TBitmap dst = Noise(3, 1, 2);
        const TBitmap before = dst;
        EXPECT_THROW(r.Finish(dst), EZeroDivide);
        EXPECT_EQ(dst, before);
    }
    {
        TStreamResampler r(6, 4, 3, 0, HermiteKernel, 3.0f);
        r.PushRows(rows.data(), 4);
        TBitmap dst(3, 0);
        // EXPECT_THROW would check only the type, while the message is what tells this failure
        // from a source that is too small.
        try {
            r.Finish(dst);
            ADD_FAILURE() << "no failure";
        } catch (const EBitmapError& e) {
            EXPECT_STREQ(e.what(), "Scan line index out of range");
        }
    }
}

TEST(StreamResampler, RowCountsAndDestinationSizeAreChecked)
{
    const TBitmap src = Noise(8, 3, 3);
    // The fourth pointer repeats row 0 merely to make a batch one row longer than the picture's
    // height of 3.
    std::vector<const std::uint8_t*> rows = {src.ScanLine(0), src.ScanLine(1), src.ScanLine(2), src.ScanLine(0)};
    {
        TStreamResampler r(8, 3, 4, 2, HermiteKernel, 3.0f);
        // A refused batch must not count any of its rows, since the pushes of 2 and 1 below still
        // have to fit exactly.
        EXPECT_THROW(r.PushRows(rows.data(), 4), std::logic_error);
        r.PushRows(rows.data(), 2);
        TBitmap dst(4, 2);
        EXPECT_THROW(r.Finish(dst), std::logic_error);  // one row short
        r.PushRows(rows.data() + 2, 1);
        TBitmap wrong(4, 3);
        // Being called too early or with the wrong size must leave the resampler usable: the
        // Finish that follows still has to give the right bytes.
        EXPECT_THROW(r.Finish(wrong), std::logic_error);
        r.Finish(dst);
        TBitmap expected(4, 2);
        TBitmap copy = src;
        ResampleBitmap(copy, expected, HermiteKernel, 3.0f);
        EXPECT_EQ(dst, expected);
    }
}

namespace {

// The last four swap width and height, so for them a stored row becomes an upright column.
const Orientation kOrientations[] = {
    Orientation::Normal,    Orientation::MirrorLeftRight, Orientation::Turn180,    Orientation::MirrorTopBottom,
    Orientation::Transpose, Orientation::Turn90Clockwise, Orientation::Transverse, Orientation::Turn90CounterClockwise,
};

// Runs `body(level)` at every level this processor has, Auto again afterwards.
template <class F>
void AtEachLevel(F body)
{
    qvtest::ForEachResampleLevel([&](detail::ResampleLevel level, const char* name) {
        SCOPED_TRACE(name);
        body(level);
    });
}

// Destination sizes for an upright picture: the same size, enlarged, reduced, and a
// thumbnail 100 wide with the height in proportion. A side of more than one pixel never
// gets a destination side of 1, which is a failure case of its own.
enum class Sizing { Same, Enlarged, Reduced, Thumbnail };

PictureSize Destination(PictureSize upright, Sizing sizing)
{
    // Raises a computed side to 2 unless the upright side is 1. For example, 2 / 3 gives 0 and
    // becomes 2, while 1 / 3 gives 0 and becomes 1.
    const auto side = [](int u, int d) { return u == 1 ? std::max(d, 1) : std::max(d, 2); };
    switch (sizing) {
    case Sizing::Same:
        return upright;
    case Sizing::Enlarged:
        // In whole numbers, a side of 7 becomes 7 * 23 / 10 + 1 = 17.
        return {side(upright.Width, upright.Width * 23 / 10 + 1), side(upright.Height, upright.Height * 23 / 10 + 1)};
    case Sizing::Reduced:
        return {side(upright.Width, upright.Width / 3), side(upright.Height, upright.Height / 3)};
    case Sizing::Thumbnail:
        // The height rounds down: an upright 150x37 gives 100x24, and the same picture on its
        // side, 37x150, gives 100x405.
        return {100, side(upright.Height, upright.Height * 100 / upright.Width)};
    }
    return upright;
}

std::string Describe(int sw, int sh, Orientation o, PictureSize dest)
{
    return std::to_string(sw) + "x" + std::to_string(sh) + " turned " + std::to_string(static_cast<int>(o)) + " -> " +
        std::to_string(dest.Width) + "x" + std::to_string(dest.Height);
}

// ResampleBitmap of the upright picture.
TBitmap UprightResampled(const TBitmap& stored, Orientation o, PictureSize dest, FilterKernel kernel = HermiteKernel,
                         float support = 3.0f)
{
    TBitmap upright = Turned(stored, o);
    TBitmap expected(dest.Width, dest.Height);
    ResampleBitmap(upright, expected, kernel, support);
    return expected;
}

}  // namespace

TEST(StreamResampler, TurnedWhileStreamingGivesResampleBitmapOfTheUprightPicture)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 5}, {150, 37}, {61, 45}, {300, 97}};
    const std::vector<std::vector<int>> batchings = {{1}, {16}, {7, 40, 1, 16}, {100000}};
    AtEachLevel([&](detail::ResampleLevel) {
        for (const auto& [sw, sh] : sizes) {
            const TBitmap stored = Noise(sw, sh, static_cast<unsigned>(sw * 7 + sh));
            for (const Orientation o : kOrientations)
                for (const Sizing sizing : {Sizing::Same, Sizing::Enlarged, Sizing::Reduced, Sizing::Thumbnail}) {
                    // The size is worked out from the upright picture, because the resampler takes
                    // destination sizes upright whatever the stored shape.
                    const PictureSize dest = Destination(UprightSize(sw, sh, o), sizing);
                    SCOPED_TRACE(Describe(sw, sh, o, dest));
                    const TBitmap expected = UprightResampled(stored, o, dest);
                    // A failed ASSERT returns from the lambda, so the first mismatch ends the
                    // remaining cases of this level instead of printing thousands of them.
                    for (const auto& batches : batchings)
                        ASSERT_EQ(Streamed(stored, dest.Width, dest.Height, batches, o), expected)
                            << "in batches of " << batches[0];
                }
        }
    });
}

TEST(StreamResampler, TurnedPhotoToThumbnail)
{
    // Large enough that the rows kept for the vertical filter are a small part of them.
    const TBitmap stored = Noise(1200, 900, 12);
    AtEachLevel([&](detail::ResampleLevel) {
        for (const Orientation o : kOrientations) {
            // The thumbnail is 100x75 when the sides stay as stored and 100x133 when they are
            // swapped.
            const PictureSize dest = Destination(UprightSize(1200, 900, o), Sizing::Thumbnail);
            SCOPED_TRACE(Describe(1200, 900, o, dest));
            EXPECT_EQ(Streamed(stored, dest.Width, dest.Height, {16}, o), UprightResampled(stored, o, dest));
        }
    });
}

TEST(StreamResampler, TurnedWithEveryCatalogueKernel)
{
    // Negative weights (Lanczos3, Mitchell) and supports that reach past the picture.
    const TBitmap stored = Noise(23, 17, 3);
    AtEachLevel([&](detail::ResampleLevel) {
        for (const KernelEntry& e : KernelTable)
            for (const float support : {e.Support, 3.0f, 12.0f})
                for (const Orientation o : kOrientations)
                    for (const Sizing sizing : {Sizing::Enlarged, Sizing::Reduced}) {
                        const PictureSize dest = Destination(UprightSize(23, 17, o), sizing);
                        SCOPED_TRACE(std::string(e.Name) + " " + std::to_string(support) + " " +
                                     Describe(23, 17, o, dest));
                        EXPECT_EQ(Streamed(stored, dest.Width, dest.Height, {5}, o, e.Kernel, support),
                                  UprightResampled(stored, o, dest, e.Kernel, support));
                    }
    });
}

namespace {

// How a call ended: the failure's kind and message ("" for none), whether the stream
// resampler's constructor failed (rather than Finish), and the destination afterwards.
struct Outcome {
    std::string Failure;
    bool InConstructor = false;
    TBitmap Destination;
};

// Puts kind and text into one string, so a single comparison covers both. An exception of neither
// type is marked "other" and still keeps its message.
std::string Failure(const Exception& e)
{
    const char* kind = dynamic_cast<const EZeroDivide*>(&e) ? "EZeroDivide"
        : dynamic_cast<const EBitmapError*>(&e)             ? "EBitmapError"
                                                            : "other";
    return std::string(kind) + ": " + e.what();
}

// Runs a whole stream one row at a time and records where it failed. The destination starts as
// noise, so a failure that had already written pixels would show. PushRows stands outside both try
// blocks: an exception from it is not an expected outcome and fails the test.
Outcome StreamOutcome(const TBitmap& src, int dw, int dh, Orientation o)
{
    Outcome outcome;
    outcome.Destination = Noise(dw, dh, 77);
    // The pointer lets construction sit in a try block of its own while the object lives on for
    // the pushes and Finish.
    std::unique_ptr<TStreamResampler> resampler;
    try {
        resampler = std::make_unique<TStreamResampler>(src.Width(), src.Height(), dw, dh, HermiteKernel, 3.0f, o);
    } catch (const Exception& e) {
        outcome.Failure = Failure(e);
        outcome.InConstructor = true;
        return outcome;
    }
    for (int y = 0; y < src.Height(); ++y) {
        const std::uint8_t* row = src.ScanLine(y);
        resampler->PushRows(&row, 1);
    }
    try {
        resampler->Finish(outcome.Destination);
    } catch (const Exception& e) {
        outcome.Failure = Failure(e);
    }
    return outcome;
}

}  // namespace

TEST(StreamResampler, TurnedFailuresAreThoseOfTheUprightPicture)
{
    // Source sizes as stored, destination sizes upright.
    struct Size {
        int Sw, Sh, Dw, Dh;
    };
    // Several sources appear in both shapes because a turn can change the outcome. A stored 1x6 to
    // 0x4 divides by zero as it is, but turned to 6x1 it has several columns and does not fail.
    // The cases without a failure check that the orientation adds none.
    const Size sizes[] = {{0, 5, 10, 10}, {5, 0, 10, 10}, {6, 2, 4, 1}, {2, 6, 4, 1}, {6, 4, 1, 4}, {4, 6, 1, 4},
                          {6, 1, 4, 0},   {1, 6, 4, 0},   {1, 6, 0, 4}, {6, 1, 0, 4}, {9, 6, 0, 4}, {9, 6, 0, 0},
                          {6, 2, 4, 0},   {1, 1, 0, 0},   {1, 1, 1, 0}, {1, 1, 0, 1}, {2, 2, 1, 1}};
    AtEachLevel([&](detail::ResampleLevel) {
        for (const Size& s : sizes) {
            const TBitmap stored = Noise(s.Sw, s.Sh, 5);
            for (const Orientation o : kOrientations) {
                SCOPED_TRACE(Describe(s.Sw, s.Sh, o, {s.Dw, s.Dh}));
                const TBitmap upright = Turned(stored, o);
                // Where a stream of the upright picture itself fails, and ResampleBitmap's failure.
                const Outcome expected = StreamOutcome(upright, s.Dw, s.Dh, Orientation::Normal);
                Outcome whole;
                whole.Destination = Noise(s.Dw, s.Dh, 77);
                try {
                    // `upright` is const and is used again for the other comparison, so
                    // ResampleBitmap gets a copy.
                    TBitmap source = upright;
                    ResampleBitmap(source, whole.Destination, HermiteKernel, 3.0f);
                } catch (const Exception& e) {
                    whole.Failure = Failure(e);
                }
                EXPECT_EQ(expected.Failure, whole.Failure);
                EXPECT_EQ(expected.Destination, whole.Destination);

                const Outcome got = StreamOutcome(stored, s.Dw, s.Dh, o);
                EXPECT_EQ(got.Failure, whole.Failure);
                EXPECT_EQ(got.InConstructor, expected.InConstructor);
                EXPECT_EQ(got.Destination, whole.Destination);
            }
        }
    });
}

TEST(StreamResampler, TurnedDestinationIsUpright)
{
    const TBitmap stored = Noise(8, 3, 3);
    std::vector<const std::uint8_t*> rows = {stored.ScanLine(0), stored.ScanLine(1), stored.ScanLine(2)};
    // The stored 8x3 picture is 3x8 upright, and 2x5 is a size for that upright shape.
    TStreamResampler r(8, 3, 2, 5, HermiteKernel, 3.0f, Orientation::Turn90Clockwise);
    EXPECT_GE(r.PreferredRows(), 1);
    r.PushRows(rows.data(), 3);
    // The limit is the stored height of 3, not the upright height of 8.
    EXPECT_THROW(r.PushRows(rows.data(), 1), std::logic_error);
    // The same destination with its sides swapped, as it would lie in the stored orientation, has
    // to be refused.
    TBitmap stored_shape(5, 2);
    EXPECT_THROW(r.Finish(stored_shape), std::logic_error);
    TBitmap dst(2, 5);
    r.Finish(dst);
    EXPECT_EQ(dst, UprightResampled(stored, Orientation::Turn90Clockwise, {2, 5}));
}

// Several destinations from one resampler: each is what a resampler for it alone makes. The
// destinations differ in width and the content has no symmetry, so a slice of the shared
// horizontal pass taken from the wrong place, or at the wrong offset, shows.
TEST(StreamResampler, SeveralDestinationsEachGiveTheirOwnResamplersBytes)
{
    struct Case {
        const char* what;
        int Sw, Sh;
        std::vector<PictureSize> Dests;
    };
    const Case cases[] = {
        {"thumbnail and sharp", 300, 97, {{100, 32}, {200, 65}}},
        {"tall", 61, 245, {{30, 120}, {7, 3}}},
        {"tiny", 3, 2, {{2, 2}, {7, 5}}},
        {"narrower than the second", 150, 40, {{100, 27}, {200, 53}}},
        // The first keeps its whole intermediate image, the second streams it.
        {"one kept whole, one streamed", 120, 300, {{100, 400}, {200, 20}}},
        {"a destination without columns", 50, 40, {{0, 20}, {25, 20}}},
        {"three", 300, 97, {{100, 32}, {200, 65}, {37, 90}}},
    };
    // The 0 stands for the resampler's own PreferredRows.
    const std::vector<std::vector<int>> batchings = {{1}, {0}, {5}, {7, 40, 1, 16}};
    AtEachLevel([&](detail::ResampleLevel) {
        for (const Case& c : cases) {
            const TBitmap stored = Noise(c.Sw, c.Sh, static_cast<unsigned>(c.Sw * 11 + c.Sh));
            for (const Orientation o : kOrientations) {
                SCOPED_TRACE(std::string(c.what) + ", turned " + std::to_string(static_cast<int>(o)));
                std::vector<TBitmap> alone;
                for (const PictureSize& dest : c.Dests)
                    alone.push_back(Streamed(stored, dest.Width, dest.Height, {100000}, o));
                for (std::size_t b = 0; b < batchings.size(); ++b) {
                    const std::vector<TBitmap> together =
                        StreamedTo(stored, c.Dests, batchings[b], o, HermiteKernel, 3.0f, b % 2 == 1);
                    for (std::size_t k = 0; k < c.Dests.size(); ++k)
                        EXPECT_EQ(together[k], alone[k])
                            << "destination " << k << ", in batches of " << batchings[b][0];
                }
            }
        }
    });
}

// A destination's vertical failure comes at its own Finish, as it comes alone, and leaves
// the others to finish as they would alone; a horizontal failure of any fails the constructor.
TEST(StreamResampler, SeveralDestinationsFailEachAsItWouldAlone)
{
    const TBitmap stored = Noise(6, 4, 1);
    // A height of 1 divides by zero and a height of 0 runs out of scan lines. Both widths are 3,
    // which passes the horizontal stage for 6 columns as well as for 4.
    const std::vector<PictureSize> failing = {{3, 1}, {3, 0}};
    AtEachLevel([&](detail::ResampleLevel) {
        for (const Orientation o : kOrientations)
            for (const PictureSize bad : failing)
                for (const bool badFirst : {true, false}) {
                    const PictureSize good = {5, 3};
                    SCOPED_TRACE(Describe(6, 4, o, bad) + (badFirst ? " first" : " second"));
                    const Outcome expected = StreamOutcome(stored, bad.Width, bad.Height, o);
                    // These two checks make sure the case really is a vertical failure in this
                    // orientation; otherwise the comparisons below would prove nothing.
                    ASSERT_FALSE(expected.Failure.empty());
                    ASSERT_FALSE(expected.InConstructor);
                    const std::vector<PictureSize> dests = badFirst ? std::vector{bad, good} : std::vector{good, bad};
                    const int badAt = badFirst ? 0 : 1;
                    TStreamResampler r(6, 4, dests, HermiteKernel, 3.0f, o);
                    for (int y = 0; y < 4; ++y) {
                        const std::uint8_t* row = stored.ScanLine(y);
                        r.PushRows(&row, 1);
                    }
                    Outcome got;
                    // The same seed as in StreamOutcome, so that an untouched destination equals
                    // the expected one.
                    got.Destination = Noise(bad.Width, bad.Height, 77);
                    try {
                        r.Finish(got.Destination, badAt);
                    } catch (const Exception& e) {
                        got.Failure = Failure(e);
                    }
                    EXPECT_EQ(got.Failure, expected.Failure);
                    EXPECT_EQ(got.Destination, expected.Destination);
                    // A vertical failure uses up the destination, unlike a call refused for its
                    // size or for missing rows.
                    EXPECT_THROW(r.Finish(got.Destination, badAt), std::logic_error);  // once only
                    TBitmap made(good.Width, good.Height);
                    // The index is 0 or 1, so 1 - badAt is the good one. It is finished after the
                    // failure and must not have been disturbed by it.
                    r.Finish(made, 1 - badAt);
                    EXPECT_EQ(made, Streamed(stored, good.Width, good.Height, {1}, o));
                }
        for (const Orientation o : kOrientations) {
            SCOPED_TRACE(static_cast<int>(o));
            // Width 1 from more than one pixel: the horizontal axis's scale is 0.
            const PictureSize narrow = {1, 4};
            // The failing width stands once in each position, so a constructor that looked only at
            // the first destination would be caught.
            const std::vector<PictureSize> first = {narrow, {5, 3}}, second = {{5, 3}, narrow};
            EXPECT_THROW(TStreamResampler(6, 4, first, HermiteKernel, 3.0f, o), EZeroDivide);
            EXPECT_THROW(TStreamResampler(6, 4, second, HermiteKernel, 3.0f, o), EZeroDivide);
            // The list also holds the width of 1, yet the empty source has to be reported as
            // EBitmapError.
            EXPECT_THROW(TStreamResampler(0, 4, second, HermiteKernel, 3.0f, o), EBitmapError);
        }
    });
    const std::vector<PictureSize> dests = {{5, 3}, {2, 2}};
    TStreamResampler r(6, 4, dests, HermiteKernel, 3.0f);
    std::vector<const std::uint8_t*> rows = {stored.ScanLine(0), stored.ScanLine(1), stored.ScanLine(2),
                                             stored.ScanLine(3)};
    r.PushRows(rows.data(), 4);
    TBitmap second(2, 2);
    // The bitmap would fit destination 1, so the size has to be checked against the index given
    // and not against the whole list.
    EXPECT_THROW(r.Finish(second, 0), std::logic_error);  // the other's size
    EXPECT_THROW(r.Finish(second, 2), std::logic_error);  // no such destination
    // The refused calls must not use up destination 1. Destination 0 is never finished, and the
    // result of the other does not depend on it.
    r.Finish(second, 1);
    EXPECT_EQ(second, Streamed(stored, 2, 2, {4}));
}
