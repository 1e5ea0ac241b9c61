/*
 * Builds pixel patterns by arithmetic alone, encodes them to JPEG in memory, and cuts or patches
 * the resulting byte streams. Patterns feed OwnJpeg, which uses the engine's encoder; the four-
 * and two-component streams go through libjpeg's compressor directly. The editing functions find a
 * segment with FindMarker, take its extent from the two length bytes after the marker, and return
 * a new stream, leaving the one passed in unchanged. Fixture problems such as a segment that is
 * not there are reported by throwing std::runtime_error.
 */
#include "Pictures.h"

#include "JPEGImage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace qvtest {

qv::TBitmap MakePattern(int width, int height, unsigned seed)
{
    qv::TBitmap bitmap(width, height);
    unsigned state = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps by definition, so the same seed and size give the same
            // noise everywhere. The generator advances once per pixel in row order, which ties
            // each pixel's noise to the width too.
            state = state * 1103515245u + 12345u;
            // The remainder is 0 to 40, so the noise runs from -20 to 20.
            const int noise = static_cast<int>((state >> 16) % 41) - 20;
            // Cells of 37 by 23 pixels whose column and row numbers add up to a multiple of three
            // form the hard-edged blocks: the cell at x 37, y 46 is 1 + 2 = 3 and belongs to one,
            // its left neighbour is 0 + 2 and does not.
            const bool block = ((x / 37) + (y / 23)) % 3 == 0;
            // The divisor is at least 1, so a picture one pixel wide or high does not divide by
            // zero. The last column reaches 255 before noise, hence the clamping below.
            const int b = (x * 255) / std::max(1, width - 1) + noise;
            const int g = (y * 255) / std::max(1, height - 1) - noise / 2;
            const int r = block ? 230 - noise : ((x + y) * 3 + static_cast<int>(seed) * 40) % 256;
            row[3 * x] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        }
    }
    return bitmap;
}

qv::TBitmap MakeUniform(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    qv::TBitmap bitmap(width, height);
    std::uint8_t* p = bitmap.Data();
    // The buffer is walked as one run of triples and not row by row, so this relies on rows
    // following each other without padding.
    for (std::size_t i = 0; i + 2 < bitmap.ByteSize(); i += 3) {
        p[i] = b;
        p[i + 1] = g;
        p[i + 2] = r;
    }
    return bitmap;
}

std::vector<Segment> Segments(const Bytes& s)
{
    std::vector<Segment> segments;
    std::size_t pos = 0;
    while (pos + 1 < s.size()) {
        if (s[pos] != 0xFF)
            throw std::runtime_error("marker expected at " + std::to_string(pos));
        const std::uint8_t marker = s[pos + 1];
        pos += 2;
        // SOI, EOI and RSTn stand alone with no length field; reading one for them would take the
        // next marker's bytes as a length.
        if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7)) {
            segments.push_back({marker, {}});
            if (marker == 0xD9)
                break;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker: 00 43 is 67, which
        // gives a payload of 65 bytes and moves pos on by 67 to the next marker.
        const std::size_t length = (std::size_t{s.at(pos)} << 8) | s.at(pos + 1);
        segments.push_back({marker, Bytes(s.begin() + pos + 2, s.begin() + pos + length)});
        pos += length;
        // Afterwards pos rests on the FF of the next marker, so the later scans of a progressive
        // stream are walked as well. If no marker follows, pos ends on the last byte and the outer
        // loop stops.
        if (marker == 0xDA) {
            // Entropy-coded data: stop at the first FF that is neither stuffing nor RSTn.
            while (pos + 1 < s.size() &&
                   !(s[pos] == 0xFF && s[pos + 1] != 0 && !(s[pos + 1] >= 0xD0 && s[pos + 1] <= 0xD7)))
                ++pos;
        }
    }
    return segments;
}

long FindMarker(const Bytes& s, std::uint8_t marker)
{
    // Starts behind the two bytes of SOI and hops from segment to segment by length: an APP0 at 2
    // with length 16 leads to 20. Entropy-coded data is not skipped as in Segments, so the search
    // is meaningful only up to the first SOS.
    std::size_t pos = 2;
    while (pos + 3 < s.size() && s[pos] == 0xFF) {
        if (s[pos + 1] == marker)
            return static_cast<long>(pos);
        pos += 2 + ((std::size_t{s[pos + 2]} << 8) | s[pos + 3]);
    }
    return -1;
}

Bytes OwnJpeg(const qv::TBitmap& pixels, int quality)
{
    qv::TJPEGImage picture;
    picture.Assign(pixels);
    picture.SetCompressionQuality(quality);
    picture.Compress();
    return picture.EncodedBytes();
}

Bytes WithFrame(const Bytes& stream, const std::function<void(Bytes&)>& rewrite)
{
    const long at = FindMarker(stream, 0xC0);
    if (at < 0)
        throw std::runtime_error("no baseline frame header");
    const std::size_t start = static_cast<std::size_t>(at);
    const std::size_t length = (std::size_t{stream[start + 2]} << 8) | stream[start + 3];
    Bytes payload(stream.begin() + static_cast<long>(start + 4),
                  stream.begin() + static_cast<long>(start + 2 + length));
    // The callback works on a copy of the payload without the length field, so it may grow or
    // shrink it freely up to 65533 bytes, the most that two length bytes can describe.
    rewrite(payload);
    Bytes out(stream.begin(), stream.begin() + static_cast<long>(start + 2));
    // Written anew from the payload's final size: a three-component frame has 15 bytes, so the
    // field becomes 00 11, that is 17.
    const std::size_t newLength = payload.size() + 2;
    out.push_back(static_cast<std::uint8_t>(newLength >> 8));
    out.push_back(static_cast<std::uint8_t>(newLength));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), stream.begin() + static_cast<long>(start + 2 + length), stream.end());
    return out;
}

Bytes WithoutSegment(const Bytes& stream, std::uint8_t marker)
{
    const long at = FindMarker(stream, marker);
    if (at < 0)
        throw std::runtime_error("no such segment");
    const std::size_t start = static_cast<std::size_t>(at);
    const std::size_t length = (std::size_t{stream[start + 2]} << 8) | stream[start + 3];
    Bytes out(stream.begin(), stream.begin() + static_cast<long>(start));
    // Copying resumes at start + 2 + length, past the marker and everything its length covers.
    // Further segments with the same marker stay in the stream.
    out.insert(out.end(), stream.begin() + static_cast<long>(start + 2 + length), stream.end());
    return out;
}

Bytes FourComponentJpeg(int width, int height, FourComponentKind kind, const std::function<Ink(int x, int y)>& ink)
{
    const bool adobe = kind != FourComponentKind::PlainCmyk;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);  // a fixture that fails ends the test program
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // The defaults depend on in_color_space, so that is set first; the colour space and quality
    // calls below must follow, since this call would overwrite their settings.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, kind == FourComponentKind::AdobeYcck ? JCS_YCCK : JCS_CMYK);
    // jpeg_set_colorspace turns this flag on by itself for CMYK and YCCK, so a plain file needs it
    // cleared after that call.
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) {
            Ink v = ink(x, static_cast<int>(cinfo.next_scanline));
            // Adobe files store 255 minus the ink, so full ink 255 becomes 0. This holds for YCCK
            // too, because libjpeg is still fed CMYK and converts it while compressing.
            for (std::uint8_t& b : v)
                b = adobe ? static_cast<std::uint8_t>(255 - b) : b;
            std::copy(v.begin(), v.end(), row.begin() + 4 * x);
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    // jpeg_mem_dest allocates the buffer, and its address and size are final only after
    // jpeg_finish_compress. Destroying the compressor does not release it, so it is copied here
    // and freed by hand below.
    Bytes bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

Bytes TwoComponentJpeg(int width, int height)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 2;
    // With an unknown colour space libjpeg stores the components as they come, without conversion.
    cinfo.in_color_space = JCS_UNKNOWN;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 2);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>(i * 5 + cinfo.next_scanline);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

Bytes MakeJpeg(int width, int height, unsigned seed, int quality)
{
    return OwnJpeg(MakePattern(width, height, seed), quality);
}

Bytes MakeUndecodableJpeg(int width, int height, unsigned seed)
{
    Bytes bytes = MakeJpeg(width, height, seed);
    // The scan header names Huffman table 3, which the stream never defines: the
    // header reads fine, and decoding the scan fails.
    for (std::size_t i = 0; i + 6 < bytes.size(); ++i) {
        // Only the first scan header is changed, and only one byte of it, so all lengths still
        // hold. The high half of that byte selects the DC table and the low half the AC table.
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
            bytes[i + 6] = 0x33;  // FF DA, length (2), component count, first component id, its tables
            return bytes;
        }
    }
    throw std::runtime_error("no start of scan");
}

}  // namespace qvtest
