#pragma once
// Test pictures: photo-like patterns, JPEG streams made by our own encoder or by libjpeg
// directly, a marker walker and small edits of streams.

#include "Bitmap.h"
#include "Files.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvtest {

// A deterministic photo-like image: smooth gradients, a few hard edges and noise.
qv::TBitmap MakePattern(int width, int height, unsigned seed = 1);
qv::TBitmap MakeUniform(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r);

// The stream our own encoder writes for MakePattern(width, height, seed).
Bytes MakeJpeg(int width, int height, unsigned seed, int quality = 90);

// A stream whose header reads fine but whose scan cannot be decoded: it loads, and
// fails when decoded.
Bytes MakeUndecodableJpeg(int width, int height, unsigned seed);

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
