#pragma once
// Turning a colour JPEG's decoded planes (luma at full size, the two chroma planes at full,
// half or quarter size) into blue-green-red rows, byte for byte as libjpeg's own fancy
// upsampling and colour conversion make them. libjpeg does the same work a plane at a
// time through buffers of its own; done here in one vector pass per row, it takes about
// half the time, some 5 % of a photograph's whole decoding.

#include <cstdint>

namespace qv::detail {

// How the chroma planes are sampled against luma.
enum class ChromaSampling {
    Full,     // 4:4:4, one chroma sample per pixel
    Half,     // 4:2:2, one per two pixels across
    Quarter,  // 4:2:0, one per two pixels across and two down
};

// The column sums of one output row's chroma, which the row's conversion reads: for
// Quarter, 3 x the nearer chroma row + the farther (the one above for an even output row,
// below for an odd one; libjpeg's triangle filter down the picture); otherwise the
// nearer row itself. `chromaWidth` samples are made, and the one before the first and the
// one after the last repeat their neighbours, so `sums` needs room from sums[-1] to
// sums[chromaWidth] and beyond for the vector loop (ColumnSumsRoom).
void ColumnSums(ChromaSampling sampling, const std::uint8_t* nearer, const std::uint8_t* farther, int chromaWidth,
                std::int16_t* sums);

// How many int16 slots the loops may touch from sums[-1] on, for a row of `chromaWidth`
// chroma samples.
constexpr int ColumnSumsRoom(int chromaWidth) { return chromaWidth + 2 + 64; }

// One blue-green-red row of `width` pixels from its luma samples and the column sums of
// its two chroma planes.
void ConvertYccRow(ChromaSampling sampling, const std::uint8_t* luma, const std::int16_t* cbSums,
                   const std::int16_t* crSums, int width, std::uint8_t* out);

// Which code does the work: Library leaves it to libjpeg (and every caller should then
// decode as usual), Scalar and Vector are ours. Auto picks Vector where the processor has
// AVX-512 with byte permutes and VNNI, and Library elsewhere (where libjpeg's own vector
// code is faster than our scalar loop). Tests compare the three.
enum class YccRowsLevel { Auto, Library, Scalar, Vector };
bool YccRowsLevelSupported(YccRowsLevel level);
// Applies to later decodings in every thread; not meant to change while one is running.
void SetYccRowsLevel(YccRowsLevel level);
YccRowsLevel ResolvedYccRowsLevel();

// The vector loops (YccRowsAvx512.cpp): the same results as the scalar ones above, for
// the leading pixels (or chroma samples) they make; they return how many, and leave the
// rest (rows too short for a whole step, at most a pixel of a longer one) to the scalar
// loops.
int ColumnSumsAvx512(ChromaSampling sampling, const std::uint8_t* nearer, const std::uint8_t* farther, int chromaWidth,
                     std::int16_t* sums);
int ConvertYccRowAvx512(ChromaSampling sampling, const std::uint8_t* luma, const std::int16_t* cbSums,
                        const std::int16_t* crSums, int width, std::uint8_t* out);

}  // namespace qv::detail
