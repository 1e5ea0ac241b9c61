#include "HeifCodec.h"

#include "Errors.h"
#include "Exif.h"
#include "JPEGImage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <lcms2.h>
#include <libheif/heif.h>

namespace qv {

namespace {

thread_local int decodingThreads = 0;

void StartLibrary()
{
    // Loads the decoder plugins once; never undone, since pictures are decoded until exit.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

void Check(const heif_error& error)
{
    if (error.code == heif_error_Ok)
        return;
    // A size past libheif's limit is the file's fault (a picture larger than it says), not
    // the machine's: it is reported as the file's.
    if (error.code == heif_error_Memory_allocation_error && error.subcode != heif_suberror_Security_limit_exceeded)
        throw OutOfMemory();
    std::string text = error.message && *error.message ? error.message : "the file cannot be read";
    // Some of libheif's texts end in a line break, which a message must not carry.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    throw EHEIF(text);
}

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<const heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<const heif_image, ImageRelease>;

// An open file and its primary image. libheif reads the caller's bytes in place, so they
// must stay while this lives.
struct Primary {
    Context File;
    Handle Picture;
};

Primary Open(const std::uint8_t* data, std::size_t size)
{
    StartLibrary();
    if (!LooksLikeHeif(data, size))
        throw EHEIF("not a HEIF file");
    Primary primary;
    primary.File.reset(heif_context_alloc());
    if (!primary.File)
        throw OutOfMemory();
    Check(heif_context_read_from_memory_without_copy(primary.File.get(), data, size, nullptr));
    heif_image_handle* handle = nullptr;
    Check(heif_context_get_primary_image_handle(primary.File.get(), &handle));
    primary.Picture.reset(handle);
    return primary;
}

// ---- metadata as JPEG segments ------------------------------------------------------

constexpr std::size_t MaxSegmentPayload = 65533;
constexpr std::string_view ExifSignature{"Exif\0\0", 6};
constexpr std::string_view XmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view IccSignature{"ICC_PROFILE\0", 12};

void AppendSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, std::string_view signature,
                   const std::uint8_t* payload, std::size_t size, std::string_view between = {})
{
    const std::size_t length = 2 + signature.size() + between.size() + size;
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), between.begin(), between.end());
    out.insert(out.end(), payload, payload + size);
}

// HEIF keeps the EXIF behind a 4-byte offset to its TIFF header.
void AppendExif(std::vector<std::uint8_t>& out, std::vector<std::uint8_t> block)
{
    if (block.size() < 4)
        return;
    const std::uint32_t skip =
        (std::uint32_t{block[0]} << 24) | (std::uint32_t{block[1]} << 16) | (std::uint32_t{block[2]} << 8) | block[3];
    if (skip > block.size() - 4)
        return;
    std::uint8_t* tiff = block.data() + 4 + skip;
    const std::size_t tiffSize = block.size() - 4 - skip;
    // A segment has room for 64 KiB; EXIF that does not fit (never seen from a phone)
    // is left out rather than cut.
    if (tiffSize < 8 || tiffSize > MaxSegmentPayload - ExifSignature.size())
        return;
    SetOrientationUpright(tiff, tiffSize);
    AppendSegment(out, 0xE1, ExifSignature, tiff, tiffSize);
}

void AppendMetadata(std::vector<std::uint8_t>& out, const heif_image_handle* handle)
{
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    bool exifSeen = false;
    bool xmpSeen = false;
    for (const heif_item_id id : ids) {
        const std::string_view type = heif_image_handle_get_metadata_type(handle, id);
        const std::string_view content = heif_image_handle_get_metadata_content_type(handle, id);
        const bool exif = type == "Exif" && !exifSeen;
        const bool xmp = type == "mime" && content == "application/rdf+xml" && !xmpSeen;
        if (!exif && !xmp)
            continue;
        std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle, id));
        // Metadata that cannot be read is left out: it must not stop the picture.
        if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
            continue;
        if (exif) {
            exifSeen = true;
            AppendExif(out, std::move(block));
        } else if (block.size() <= MaxSegmentPayload - XmpSignature.size()) {
            xmpSeen = true;
            AppendSegment(out, 0xE1, XmpSignature, block.data(), block.size());
        }
    }
}

// The tone curve of an nclx transfer characteristic as lcms's parametric type 4, or
// nothing for those an 8-bit ICC profile cannot stand for (PQ, HLG).
std::optional<std::array<double, 5>> TransferCurve(heif_transfer_characteristics transfer)
{
    switch (transfer) {
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
        return std::array<double, 5>{1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        return std::array<double, 5>{2.2, 1, 0, 0, 0};
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        return std::array<double, 5>{2.8, 1, 0, 0, 0};
    case heif_transfer_characteristic_linear:
        return std::array<double, 5>{1, 1, 0, 0, 0};
    case heif_transfer_characteristic_unspecified:
    case heif_transfer_characteristic_IEC_61966_2_1:
        return std::array<double, 5>{2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    default:
        return std::nullopt;
    }
}

// Red, green, blue and white x, y of the colour primaries of H.273 that photographs use.
using Chromaticities = std::array<double, 8>;
std::optional<Chromaticities> ChromaticitiesOf(heif_color_primaries primaries)
{
    switch (primaries) {
    case heif_color_primaries_ITU_R_BT_709_5:
        return Chromaticities{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
    case heif_color_primaries_ITU_R_BT_470_6_System_B_G:
        return Chromaticities{0.64, 0.33, 0.29, 0.60, 0.15, 0.06, 0.3127, 0.3290};
    case heif_color_primaries_ITU_R_BT_601_6:
    case heif_color_primaries_SMPTE_240M:
        return Chromaticities{0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290};
    case heif_color_primaries_ITU_R_BT_2020_2_and_2100_0:
        return Chromaticities{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
    case heif_color_primaries_SMPTE_RP_431_2:  // DCI-P3, its own white
        return Chromaticities{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351};
    case heif_color_primaries_SMPTE_EG_432_1:  // Display P3
        return Chromaticities{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};
    default:
        return std::nullopt;
    }
}

// The ICC profile that says what an nclx description says; empty for sRGB, which is
// what a browser assumes without a profile, and for what ICC cannot describe.
std::vector<std::uint8_t> IccFromNclx(const heif_color_profile_nclx& nclx)
{
    const bool srgbPrimaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
        nclx.color_primaries == heif_color_primaries_unspecified;
    const bool srgbTransfer = nclx.transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1 ||
        nclx.transfer_characteristics == heif_transfer_characteristic_unspecified;
    if (srgbPrimaries && srgbTransfer)
        return {};
    const std::optional<std::array<double, 5>> params = TransferCurve(nclx.transfer_characteristics);
    const std::optional<Chromaticities> xy = ChromaticitiesOf(nclx.color_primaries);
    if (!params || !xy)
        return {};
    const cmsCIExyY white{(*xy)[6], (*xy)[7], 1.0};
    const cmsCIExyYTRIPLE primaries{{(*xy)[0], (*xy)[1], 1.0}, {(*xy)[2], (*xy)[3], 1.0}, {(*xy)[4], (*xy)[5], 1.0}};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params->data());
    if (!curve)
        return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    const char* name = nclx.color_primaries == heif_color_primaries_SMPTE_EG_432_1 ? "Display P3"
        : nclx.color_primaries == heif_color_primaries_ITU_R_BT_2020_2_and_2100_0  ? "BT.2020"
                                                                                   : "HEIF nclx colours";
    if (cmsMLU* description = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(description, "en", "US", name);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    std::vector<std::uint8_t> icc;
    cmsUInt32Number length = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &length) && length > 0) {
        icc.resize(length);
        if (!cmsSaveProfileToMem(profile, icc.data(), &length))
            icc.clear();
    }
    // lcms stamps the profile with the time it was made; the same picture must give the
    // same JPEG in every run, or an unchanged page would be written again. A fixed date
    // instead: 2000-01-01 00:00:00.
    if (icc.size() >= 36) {
        constexpr std::array<std::uint8_t, 12> fixedDate{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
        std::copy(fixedDate.begin(), fixedDate.end(), icc.begin() + 24);
    }
    cmsCloseProfile(profile);
    return icc;
}

std::vector<std::uint8_t> ColourProfile(const heif_image_handle* handle)
{
    switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        std::vector<std::uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
        if (icc.empty() || heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
            return {};
        return icc;
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* raw = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok || !raw)
            return {};
        const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
        return IccFromNclx(*nclx);
    }
    default:
        return {};
    }
}

// An ICC profile goes into APP2 segments of at most 65519 bytes each, numbered from 1.
void AppendIcc(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& icc)
{
    constexpr std::size_t chunk = MaxSegmentPayload - IccSignature.size() - 2;
    const std::size_t chunks = (icc.size() + chunk - 1) / chunk;
    if (chunks == 0 || chunks > 255)
        return;
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t begin = i * chunk;
        const std::size_t size = std::min(chunk, icc.size() - begin);
        const char numbers[2] = {static_cast<char>(i + 1), static_cast<char>(chunks)};
        AppendSegment(out, 0xE2, IccSignature, icc.data() + begin, size, std::string_view(numbers, 2));
    }
}

// White under the alpha, as a browser lays a picture with transparency on a white page.
std::uint8_t OnWhite(std::uint8_t colour, std::uint8_t alpha)
{
    return static_cast<std::uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

}  // namespace

bool LooksLikeHeif(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < 12 || std::memcmp(data + 4, "ftyp", 4) != 0)
        return false;
    // The major brand alone says so even when the rest of the file is damaged, so that
    // the damage is reported as a HEIF file's.
    const int length = static_cast<int>(std::min<std::size_t>(size, 4096));
    for (const char* brand : {"heic", "heix", "mif1", "msf1", "heim", "heis"})
        if (std::memcmp(data + 8, brand, 4) == 0 || heif_has_compatible_brand(data, length, brand) == 1)
            return true;
    return false;
}

HeifHeader ReadHeifHeader(const std::uint8_t* data, std::size_t size)
{
    const Primary primary = Open(data, size);
    HeifHeader header;
    header.Width = heif_image_handle_get_width(primary.Picture.get());
    header.Height = heif_image_handle_get_height(primary.Picture.get());
    if (header.Width <= 0 || header.Height <= 0)
        throw EHEIF("the primary image has no size");
    AppendMetadata(header.Segments, primary.Picture.get());
    AppendIcc(header.Segments, ColourProfile(primary.Picture.get()));
    return header;
}

void DecodeHeifRows(const std::uint8_t* data, std::size_t size, JpegRowSink& sink)
{
    const Primary primary = Open(data, size);
    const heif_image_handle* handle = primary.Picture.get();
    if (!FitsDecodedBitmapLimit(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)))
        throw OutOfMemory();
    // The limit judged the size the file declares; a grid's or an overlay's own output
    // size, and each coded tile's, are other numbers, which a damaged or hostile file can
    // make thousands of pixels on a side. libheif refuses any image or tile larger on a
    // side than its limit, so the decoding never needs much more than the declared
    // picture: its longer side with room for coding blocks past it, or a common tile.
    const int declaredSide =
        std::max({heif_image_handle_get_width(handle), heif_image_handle_get_height(handle),
                  heif_image_handle_get_ispe_width(handle), heif_image_handle_get_ispe_height(handle)});
    heif_context_set_maximum_image_size_limit(primary.File.get(), std::max(declaredSide, 1024) + 129);
    const int threads =
        decodingThreads > 0 ? decodingThreads : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    heif_context_set_max_decoding_threads(primary.File.get(), threads);

    const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        throw OutOfMemory();
    options->convert_hdr_to_8bit = 1;
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    heif_image* decoded = nullptr;
    Check(heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
    const Image image(decoded);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (!plane || width <= 0 || height <= 0 ||
        heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) != 8)
        throw EHEIF("the decoded image has no 8-bit colour");
    // Everything made of the picture (the page's layout, the thumbnail's height, the
    // JPEG a page links) takes the declared size.
    if (width != heif_image_handle_get_width(handle) || height != heif_image_handle_get_height(handle))
        throw EHEIF("the image decodes at " + std::to_string(width) + " x " + std::to_string(height) +
                    " but declares " + std::to_string(heif_image_handle_get_width(handle)) + " x " +
                    std::to_string(heif_image_handle_get_height(handle)));

    const int batch = std::clamp(sink.Begin(width, height), 1, height);
    const std::size_t rowBytes = std::size_t{3} * static_cast<std::size_t>(width);
    std::vector<std::uint8_t> buffer(rowBytes * static_cast<std::size_t>(batch));
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(batch));
    for (int i = 0; i < batch; ++i)
        rows[static_cast<std::size_t>(i)] = buffer.data() + rowBytes * static_cast<std::size_t>(i);
    const int channels = alpha ? 4 : 3;
    for (int top = 0; top < height; top += batch) {
        const int count = std::min(batch, height - top);
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* in = plane + static_cast<std::ptrdiff_t>(stride) * (top + i);
            std::uint8_t* out = buffer.data() + rowBytes * static_cast<std::size_t>(i);
            for (int x = 0; x < width; ++x, in += channels, out += 3) {
                if (alpha) {
                    out[0] = OnWhite(in[2], in[3]);
                    out[1] = OnWhite(in[1], in[3]);
                    out[2] = OnWhite(in[0], in[3]);
                } else {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                }
            }
        }
        sink.Rows(rows.data(), count);
    }
}

namespace {

class BitmapSink : public JpegRowSink {
public:
    explicit BitmapSink(TBitmap& bitmap) : bitmap_(bitmap) {}
    int Begin(int width, int height) override
    {
        bitmap_ = TBitmap(width, height);
        return 16;
    }
    void Rows(const std::uint8_t* const* rows, int count) override
    {
        for (int i = 0; i < count; ++i)
            std::memcpy(bitmap_.ScanLine(next_ + i), rows[i],
                        std::size_t{3} * static_cast<std::size_t>(bitmap_.Width()));
        next_ += count;
    }

private:
    TBitmap& bitmap_;
    int next_ = 0;
};

}  // namespace

TBitmap DecodeHeif(const std::uint8_t* data, std::size_t size)
{
    TBitmap bitmap;
    BitmapSink sink(bitmap);
    DecodeHeifRows(data, size, sink);
    return bitmap;
}

std::vector<std::uint8_t> EncodeHeifPageCopy(const TBitmap& pixels, const std::vector<std::uint8_t>& segments)
{
    std::vector<std::uint8_t> jpeg = EncodeJpeg(pixels, HeifCopyQuality);
    // Our encoder writes the start of image and a 16-byte JFIF marker first.
    constexpr std::size_t afterJfif = 2 + 2 + 16;
    if (!segments.empty() && jpeg.size() > afterJfif)
        jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(afterJfif), segments.begin(), segments.end());
    return jpeg;
}

void SetHeifDecodingThreadsForThisThread(int threads) { decodingThreads = std::max(threads, 0); }

std::string HeifLibraryVersion() { return heif_get_version(); }

}  // namespace qv
