/*
 * Builds HEIC files in memory from a bitmap, decodes HEIC files with external programs and
 * measures how far two bitmaps differ. MakeHeic copies the pixels into a libheif image, attaches
 * the colour profile, encodes, adds EXIF and writes through a callback into a byte vector. The
 * order matters: the profile must be set before encoding, and EXIF needs the handle that encoding
 * returns. Since coding is lossy, a decoded picture is compared by Psnr and not byte by byte.
 */
#include "HeifFixtures.h"

#include "Tools.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <libheif/heif.h>

namespace qvtest {

namespace {

// Turns libheif's returned error structs into exceptions; `what` names the step that failed.
void Check(const heif_error& error, const char* what)
{
    if (error.code != heif_error_Ok)
        throw std::runtime_error(std::string(what) + ": " + error.message);
}

// libheif's write callback. It may be called with the file in pieces, so it adds to the end of the
// vector passed as userdata.
heif_error Append(heif_context*, const void* data, std::size_t size, void* userdata)
{
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// Alpha of the fixtures: opaque at the left edge, clear at the right.
int AlphaAt(int x, int width) { return width > 1 ? 255 - (255 * x) / (width - 1) : 255; }

}  // namespace

Bytes MakeHeic(const qv::TBitmap& pixels, const HeicOptions& options)
{
    const int width = pixels.Width();
    const int height = pixels.Height();
    // A depth above 8 selects two bytes per channel, low byte first. The values written below fill
    // 10 bits, so options.BitDepth has to be 8 or 10.
    const bool deep = options.BitDepth > 8;
    const heif_chroma chroma = deep
        ? (options.Alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
        : (options.Alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* raw = nullptr;
    Check(heif_image_create(width, height, heif_colorspace_RGB, chroma, &raw), "heif_image_create");
    // Owns the image from here on, so a throwing Check further down still releases it; the same
    // pattern guards the context, encoder, options and handle.
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw, heif_image_release);
    Check(heif_image_add_plane(raw, heif_channel_interleaved, width, height, options.BitDepth), "add plane");
    // libheif may pad its rows, so each row is found through the stride it reports, not through
    // width times channels.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    const int channels = options.Alpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = pixels.ScanLine(y);
        std::uint8_t* out = plane + static_cast<std::ptrdiff_t>(stride) * y;
        for (int x = 0; x < width; ++x) {
            // The bitmap stores blue, green, red and libheif wants red first, hence the reversed
            // indexes. The alpha is computed even when unused; the channel count then leaves it
            // out. In a picture 5 wide, x = 1 gets 255 - 255 / 4 = 192.
            const int values[4] = {in[3 * x + 2], in[3 * x + 1], in[3 * x], AlphaAt(x, width)};
            for (int c = 0; c < channels; ++c) {
                if (deep) {
                    // 8-bit values spread over 10 bits, as a 10-bit camera would record them.
                    const int v = (values[c] << 2) | (values[c] >> 6);
                    // Repeating the top two bits at the bottom maps 0 to 0 and 255 to 1023, so
                    // full white stays full white. 200 becomes 800 | 3 = 803, or 0x323, stored as
                    // 0x23 then 0x03.
                    out[2 * (channels * x + c)] = static_cast<std::uint8_t>(v & 0xFF);
                    out[2 * (channels * x + c) + 1] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    out[channels * x + c] = static_cast<std::uint8_t>(values[c]);
                }
            }
        }
    }
    if (!options.Icc.empty())
        Check(heif_image_set_raw_color_profile(raw, "prof", options.Icc.data(), options.Icc.size()), "icc");

    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* encoderRaw = nullptr;
    Check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoderRaw), "x265 encoder");
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(encoderRaw, heif_encoder_release);
    Check(heif_encoder_set_lossy_quality(encoderRaw, options.Quality), "quality");
    const std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> encoding(
        heif_encoding_options_alloc(), heif_encoding_options_free);
    encoding->image_orientation = static_cast<heif_orientation>(options.Orientation);
    heif_color_profile_nclx* nclx = nullptr;
    // An ICC profile takes precedence: NclxPrimaries has no effect when both are given.
    if (options.Icc.empty() && options.NclxPrimaries != 0) {
        nclx = heif_nclx_color_profile_alloc();
        heif_nclx_color_profile_set_color_primaries(nclx, static_cast<std::uint16_t>(options.NclxPrimaries));
        heif_nclx_color_profile_set_transfer_characteristics(nclx, 13);
        heif_nclx_color_profile_set_matrix_coefficients(nclx, 6);
        nclx->full_range_flag = 1;
        encoding->output_nclx_profile = nclx;
        Check(heif_image_set_nclx_color_profile(raw, nclx), "nclx");
        // While this flag is set, libheif leaves the nclx box out of the file for the sake of
        // macOS, and the fixture would lack the colour information it is meant to carry.
        encoding->macOS_compatibility_workaround_no_nclx_profile = 0;
    }
    heif_image_handle* handle = nullptr;
    // The error is held back until the nclx profile is freed, because Check may throw and no smart
    // pointer owns that profile.
    const heif_error encoded = heif_context_encode_image(context.get(), raw, encoderRaw, encoding.get(), &handle);
    if (nclx)
        heif_nclx_color_profile_free(nclx);
    Check(encoded, "encode");
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> owned(handle,
                                                                                       heif_image_handle_release);
    // Must come before the write below, which serialises whatever the context holds at that
    // moment.
    if (!options.Exif.empty())
        Check(heif_context_add_exif_metadata(context.get(), handle, options.Exif.data(),
                                             static_cast<int>(options.Exif.size())),
              "exif");
    Bytes file;
    heif_writer writer{1, Append};
    Check(heif_context_write(context.get(), &writer, &file), "write");
    return file;
}

qv::TBitmap DecodeWithHeifConvert(const TempDir& dir, const std::string& heicPath)
{
    // The names are fixed, so two decodes must not run at once in the same folder. Both files are
    // deleted after reading, which keeps them out of later listings of it.
    const std::string png = dir.File("heif-convert-out.png");
    const std::string ppm = dir.File("heif-convert-out.ppm");
    RunTool({"heif-convert", "--quiet", heicPath, png}, "/dev/null");
    // A 16-bit PNG (from a 10-bit picture) comes down to 8 bits by ImageMagick's
    // rounding, alpha onto white.
    RunTool({"convert", png, "-background", "white", "-alpha", "remove", "-alpha", "off", "-depth", "8", ppm});
    qv::TBitmap bitmap = ReadPnm(ppm);
    std::remove(png.c_str());
    std::remove(ppm.c_str());
    return bitmap;
}

double Psnr(const qv::TBitmap& a, const qv::TBitmap& b)
{
    // Without this check the loops below would read past the smaller picture's rows.
    if (a.Width() != b.Width() || a.Height() != b.Height())
        throw std::runtime_error("Psnr: sizes differ");
    double squares = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int i = 0; i < 3 * a.Width(); ++i) {
            const double d = static_cast<double>(a.ScanLine(y)[i]) - static_cast<double>(b.ScanLine(y)[i]);
            squares += d * d;
        }
    // The mean runs over all channel values, three per pixel. If every value is off by 1 the mean
    // is 1 and the result about 48.1 dB; identical pictures give infinity, which passes any
    // minimum a test sets.
    const double mse = squares / (3.0 * a.Width() * a.Height());
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qvtest
