#include "JpegCodec.h"

#include "Errors.h"
#include "JPEGImage.h"
#include "JpegMemory.h"
#include "LargeBlocks.h"
#include "YccRows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg leaves a failing call by longjmp. A longjmp is only sound when no C++
// object with a destructor lives in the frames it skips, so each libjpeg call sequence
// runs inside RunGuarded() with nothing but plain data on the stack, and the
// exception is thrown by the caller once RunGuarded() has returned the failure code.
// The jpeg objects themselves live in RAII holders in the caller's frame, which the
// jump never skips.

namespace qv {

namespace {

constexpr std::size_t IOBufferSize = 4096;
constexpr int GrayAndPaletteColours = 236;

struct ErrorManager : jpeg_error_mgr {
    std::jmp_buf jump;
    // The first warning's text, kept in plain memory while libjpeg is running: its
    // callbacks must neither allocate nor throw.
    char firstWarning[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr cinfo)
{
    auto* err = static_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings (damaged or missing data among them) do not stop libjpeg, which goes on and
// reconstructs what it can; they are counted and the first one's text is kept for
// callers that tell the user. Trace messages are dropped.
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto* err = static_cast<ErrorManager*>(cinfo->err);
    if (err->num_warnings++ == 0)
        err->format_message(cinfo, err->firstWarning);
}
void OutputMessage(j_common_ptr) {}

void InstallErrorManager(jpeg_common_struct* cinfo, ErrorManager& err)
{
    cinfo->err = jpeg_std_error(&err);
    err.error_exit = ErrorExit;
    err.emit_message = EmitMessage;
    err.output_message = OutputMessage;
}

// What RunGuarded() reports: whether libjpeg failed, and with which message code.
// The code alone cannot say it, since JMSG_NOMESSAGE is 0.
struct Outcome {
    bool failed = false;
    int code = 0;
    explicit operator bool() const { return failed; }
};

// Runs `body` (which may call libjpeg) with `err` armed. Neither this frame nor `body`
// may hold objects with destructors: libjpeg's error exit jumps straight back here.
template <class Body>
Outcome RunGuarded(ErrorManager& err, Body&& body)
{
    if (setjmp(err.jump) != 0)
        return {true, err.msg_code};
    body();
    return {};
}

[[noreturn]] void ThrowJpegFailure(int libraryCode)
{
    // An allocation that failed inside libjpeg, or working memory beyond the limit
    // we gave it, is the same failure as a bitmap we cannot allocate.
    if (libraryCode == JERR_OUT_OF_MEMORY || libraryCode == JERR_NO_BACKING_STORE)
        throw OutOfMemory();
    throw EJPEG(JpegErrorNumber(libraryCode));
}

// ---- source: the held bytes, handed to libjpeg in one piece ----------------------------
// (libjpeg-turbo's fast Huffman path needs a few kilobytes buffered at every MCU, which
// small pieces rarely leave it.)

struct MemorySource : jpeg_source_mgr {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
    bool startOfFile = true;
    JOCTET fakeEOI[2] = {0xFF, JPEG_EOI};
};

void InitSource(j_decompress_ptr cinfo) { static_cast<MemorySource*>(cinfo->src)->startOfFile = true; }

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = static_cast<MemorySource*>(cinfo->src);
    const std::size_t n = src->size - src->offset;
    if (n == 0) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A stream that stops early is finished as if an end-of-image marker followed,
        // exactly as libjpeg's own file source does, with its warning.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->next_input_byte = src->fakeEOI;
        src->bytes_in_buffer = sizeof src->fakeEOI;
    } else {
        src->next_input_byte = src->data + src->offset;
        src->bytes_in_buffer = n;
        src->offset += n;
    }
    src->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    auto* src = static_cast<MemorySource*>(cinfo->src);
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void InstallSource(jpeg_decompress_struct& cinfo, MemorySource& src, const std::uint8_t* data, std::size_t size)
{
    src.data = data;
    src.size = data ? size : 0;
    src.offset = 0;
    src.init_source = InitSource;
    src.fill_input_buffer = FillInputBuffer;
    src.skip_input_data = SkipInputData;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = TermSource;
    src.next_input_byte = nullptr;
    src.bytes_in_buffer = 0;
    cinfo.src = &src;
}

// ---- destination: a 4096-byte buffer emptied into a growing block ---------------------

struct MemoryDestination : jpeg_destination_mgr {
    std::vector<std::uint8_t>* block = nullptr;
    JOCTET buffer[IOBufferSize];
};

// Appends without letting an exception out into libjpeg; false when memory ran out.
bool AppendToBlock(MemoryDestination* dest, std::size_t count)
{
    try {
        dest->block->insert(dest->block->end(), dest->buffer, dest->buffer + count);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void InitDestination(j_compress_ptr cinfo)
{
    auto* dest = static_cast<MemoryDestination*>(cinfo->dest);
    dest->next_output_byte = dest->buffer;
    dest->free_in_buffer = IOBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = static_cast<MemoryDestination*>(cinfo->dest);
    // libjpeg asks for the whole buffer to be taken, whatever free_in_buffer says.
    if (!AppendToBlock(dest, IOBufferSize))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest->next_output_byte = dest->buffer;
    dest->free_in_buffer = IOBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* dest = static_cast<MemoryDestination*>(cinfo->dest);
    if (!AppendToBlock(dest, IOBufferSize - dest->free_in_buffer))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
}

void InstallDestination(jpeg_compress_struct& cinfo, MemoryDestination& dest, std::vector<std::uint8_t>& block)
{
    dest.block = &block;
    dest.init_destination = InitDestination;
    dest.empty_output_buffer = EmptyOutputBuffer;
    dest.term_destination = TermDestination;
    cinfo.dest = &dest;
}

// ---- RAII holders ---------------------------------------------------------------------

struct Decompressor {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    MemorySource src;
    detail::JpegMemory memory;

    Decompressor()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        InstallErrorManager(reinterpret_cast<jpeg_common_struct*>(&cinfo), err);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }  // safe after a failed create too
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

struct Compressor {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    MemoryDestination dest;

    Compressor()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        InstallErrorManager(reinterpret_cast<jpeg_common_struct*>(&cinfo), err);
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

// Creates the decompressor on the held bytes and reads the header.
Outcome StartReading(Decompressor& d, const std::uint8_t* data, std::size_t size)
{
    return RunGuarded(d.err, [&] {
        jpeg_create_decompress(&d.cinfo);
        detail::UseLargeBlocks(reinterpret_cast<jpeg_common_struct*>(&d.cinfo), d.memory);
        InstallSource(d.cinfo, d.src, data, size);
        jpeg_read_header(&d.cinfo, TRUE);
    });
}

enum class RowKind { Colour, Gray, Palette, Cmyk };

// CMYK as photographs store it. Adobe's applications write the inks inverted (0 means
// full ink) and mark the file with their APP14 marker; files without it hold plain inks.
inline std::uint8_t InkToLight(int c, int k, bool inverted)
{
    const int light = inverted ? c * k : (255 - c) * (255 - k);
    return static_cast<std::uint8_t>((light + 127) / 255);
}

void ConvertRow(RowKind kind, const jpeg_decompress_struct& cinfo, const JSAMPLE* in, std::uint8_t* out, int width)
{
    switch (kind) {
    case RowKind::Colour:
        break;  // libjpeg wrote the bitmap row itself
    case RowKind::Gray: {
        const JSAMPLE* levels = cinfo.colormap[0];
        for (int x = 0; x < width; ++x) {
            const std::uint8_t v = levels[in[x]];
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
        }
        break;
    }
    case RowKind::Palette: {
        const JSAMPLE* red = cinfo.colormap[0];
        const JSAMPLE* green = cinfo.colormap[1];
        const JSAMPLE* blue = cinfo.colormap[2];
        for (int x = 0; x < width; ++x) {
            out[3 * x] = blue[in[x]];
            out[3 * x + 1] = green[in[x]];
            out[3 * x + 2] = red[in[x]];
        }
        break;
    }
    case RowKind::Cmyk: {
        const bool inverted = cinfo.saw_Adobe_marker;
        for (int x = 0; x < width; ++x) {
            const JSAMPLE* p = in + 4 * x;
            out[3 * x] = InkToLight(p[2], p[3], inverted);
            out[3 * x + 1] = InkToLight(p[1], p[3], inverted);
            out[3 * x + 2] = InkToLight(p[0], p[3], inverted);
        }
        break;
    }
    }
}

}  // namespace

int JpegErrorNumber(int libraryCode)
{
    // The numbers that libjpeg 6a gave these failures; users and tests know them.
    struct Fixed {
        int libraryCode;
        int number;
    };
    static constexpr Fixed fixed[] = {
        {JERR_BAD_PRECISION, 13}, {JERR_COMPONENT_COUNT, 24}, {JERR_IMAGE_TOO_BIG, 40},
        {JERR_INPUT_EMPTY, 41},   {JERR_NO_SOI, 52},
    };
    for (const Fixed& f : fixed)
        if (f.libraryCode == libraryCode)
            return f.number;
    for (int i = 0; i < static_cast<int>(std::size(fixed)); ++i)
        if (fixed[i].number == libraryCode)
            return JMSG_LASTMSGCODE + 1 + i;
    return libraryCode;
}

JpegHeader ReadJpegHeader(const std::uint8_t* data, std::size_t size)
{
    Decompressor d;
    if (const Outcome failure = StartReading(d, data, size))
        ThrowJpegFailure(failure.code);
    return {static_cast<int>(d.cinfo.image_width), static_cast<int>(d.cinfo.image_height)};
}

namespace {

// Reads the header and sets the decompression parameters both decoders use: only the
// output colour space and the colour reduction differ from libjpeg's defaults; scale,
// IDCT, upsampling, smoothing and dithering stay as they are. Checks the output size
// against the decoding limit before anything large is allocated.
RowKind PrepareDecoding(Decompressor& d, const std::uint8_t* data, std::size_t size, JpegColourReduction reduction)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (const Outcome failure = StartReading(d, data, size))
        ThrowJpegFailure(failure.code);

    RowKind kind = RowKind::Colour;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        kind = RowKind::Gray;
        cinfo.out_color_space = JCS_GRAYSCALE;
        cinfo.quantize_colors = TRUE;
        cinfo.two_pass_quantize = FALSE;  // libjpeg would pick one pass for one channel anyway
        cinfo.desired_number_of_colors = GrayAndPaletteColours;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        kind = RowKind::Cmyk;
        cinfo.out_color_space = JCS_CMYK;
        break;
    default:
        if (reduction == JpegColourReduction::TwoPassPalette) {
            kind = RowKind::Palette;
            cinfo.out_color_space = JCS_RGB;
            cinfo.quantize_colors = TRUE;
            cinfo.two_pass_quantize = TRUE;
            cinfo.desired_number_of_colors = GrayAndPaletteColours;
        } else {
            // Files with a component layout libjpeg cannot turn into colour fail in
            // jpeg_start_decompress with its conversion error.
            cinfo.out_color_space = JCS_EXT_BGR;
        }
        break;
    }
    if (const Outcome failure = RunGuarded(d.err, [&] { jpeg_calc_output_dimensions(&cinfo); }))
        ThrowJpegFailure(failure.code);

    // A small damaged file may declare a frame of 65500 x 65500: refuse before
    // allocating anything rather than let the process be killed or crawl.
    const std::uint64_t width = cinfo.output_width;
    const std::uint64_t height = cinfo.output_height;
    const std::size_t limit = MaxDecodedBitmapBytes();
    if (width * height * 3 > limit)
        throw OutOfMemory();
    // libjpeg's whole-image buffers (progressive coefficients, the two-pass quantiser's
    // image) stay within a few bitmaps' worth; beyond that it fails instead of growing.
    cinfo.mem->max_memory_to_use = static_cast<long>(
        std::min<std::uint64_t>(std::numeric_limits<long>::max(), 3 * static_cast<std::uint64_t>(limit) + (16u << 20)));
    return kind;
}

// ---- colour files: libjpeg's planes, our upsampling and colour conversion ----------------

// The sampling when a colour file can be decoded to planes and converted by us (YccRows.h)
// to exactly the bytes libjpeg's fancy upsampling and conversion would give; nothing for
// every layout we leave to libjpeg. Call after PrepareDecoding.
std::optional<detail::ChromaSampling> OwnColourSampling(const jpeg_decompress_struct& cinfo)
{
    using detail::ChromaSampling;
    if (detail::ResolvedYccRowsLevel() == detail::YccRowsLevel::Library)
        return std::nullopt;
    if (cinfo.out_color_space != JCS_EXT_BGR || cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3 ||
        cinfo.quantize_colors || !cinfo.do_fancy_upsampling || cinfo.CCIR601_sampling || cinfo.data_precision != 8 ||
        cinfo.min_DCT_scaled_size != DCTSIZE || cinfo.scale_num != cinfo.scale_denom)
        return std::nullopt;
    const jpeg_component_info* c = cinfo.comp_info;
    for (int k = 1; k < 3; ++k)
        if (c[k].h_samp_factor != 1 || c[k].v_samp_factor != 1)
            return std::nullopt;
    std::optional<ChromaSampling> sampling;
    if (c[0].h_samp_factor == 1 && c[0].v_samp_factor == 1)
        sampling = ChromaSampling::Full;
    else if (c[0].h_samp_factor == 2 && c[0].v_samp_factor == 1)
        sampling = ChromaSampling::Half;
    else if (c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2)
        sampling = ChromaSampling::Quarter;
    // libjpeg upsamples chroma of one or two samples across without its triangle filter.
    if (sampling && *sampling != ChromaSampling::Full && c[1].downsampled_width <= 2)
        return std::nullopt;
    return sampling;
}

// The planes of two iMCU rows (the one being turned into rows and the next, whose first
// chroma row the last rows of a 4:2:0 picture's iMCU need), and the rows made from them.
class OwnColourRows {
public:
    OwnColourRows(jpeg_decompress_struct& cinfo, detail::ChromaSampling sampling)
        : cinfo_(cinfo), sampling_(sampling), width_(static_cast<int>(cinfo.output_width)),
          height_(static_cast<int>(cinfo.output_height)), lumaRows_(8 * cinfo.comp_info[0].v_samp_factor),
          chromaWidth_(static_cast<int>(cinfo.comp_info[1].downsampled_width)),
          chromaHeight_(static_cast<int>(cinfo.comp_info[1].downsampled_height))
    {
        try {
            for (int k = 0; k < 3; ++k) {
                const jpeg_component_info& c = cinfo.comp_info[k];
                const int rows = 8 * c.v_samp_factor;
                // What the IDCT writes of a row, and some slack.
                stride_[k] = static_cast<std::size_t>(c.width_in_blocks) * DCTSIZE + 64;
                planes_[k] = HeldLargeBlock(stride_[k] * static_cast<std::size_t>(2 * rows));
                if (!planes_[k])
                    throw std::bad_alloc();
                pointers_[k].resize(static_cast<std::size_t>(2 * rows));
                for (int r = 0; r < 2 * rows; ++r)
                    pointers_[k][static_cast<std::size_t>(r)] =
                        planes_[k].Data() + stride_[k] * static_cast<std::size_t>(r);
            }
            for (auto& sums : sums_)
                sums.resize(static_cast<std::size_t>(detail::ColumnSumsRoom(chromaWidth_) + 32));
        } catch (const std::bad_alloc&) {
            throw OutOfMemory();
        }
    }

    // Reads the next iMCU row into its half of the planes; false if libjpeg read nothing
    // (cannot happen: our source never suspends). Calls libjpeg: only inside RunGuarded.
    bool ReadNext()
    {
        const int half = imcuRead_ % 2;
        JSAMPARRAY planes[3];
        for (int k = 0; k < 3; ++k)
            planes[k] = pointers_[k].data() + static_cast<std::ptrdiff_t>(half) * 8 * cinfo_.comp_info[k].v_samp_factor;
        if (jpeg_read_raw_data(&cinfo_, planes, static_cast<JDIMENSION>(lumaRows_)) == 0)
            return false;
        ++imcuRead_;
        return true;
    }

    bool Finished() const { return cinfo_.output_scanline >= cinfo_.output_height; }

    // Rows the planes read so far complete. As libjpeg does, a 4:2:0 picture holds back
    // the last two rows of each iMCU until the next is read.
    int RowsReady() const
    {
        if (Finished())
            return height_;
        const int read = imcuRead_ * lumaRows_;
        return std::min(height_, sampling_ == detail::ChromaSampling::Quarter ? read - 2 : read);
    }

    // Row y, which must be ready and not further back than the iMCU before the last read.
    void Convert(int y, std::uint8_t* out)
    {
        using detail::ChromaSampling;
        const int nearer = sampling_ == ChromaSampling::Quarter ? y / 2 : y;
        const int farther = sampling_ != ChromaSampling::Quarter ? nearer
            : y % 2 == 0                                         ? std::max(nearer - 1, 0)
                                                                 : std::min(nearer + 1, chromaHeight_ - 1);
        for (int k = 1; k < 3; ++k)
            detail::ColumnSums(sampling_, Row(k, nearer, 8), Row(k, farther, 8), chromaWidth_,
                               sums_[k - 1].data() + 32);
        detail::ConvertYccRow(sampling_, Row(0, y, lumaRows_), sums_[0].data() + 32, sums_[1].data() + 32, width_, out);
    }

private:
    const std::uint8_t* Row(int component, int row, int rowsPerImcu) const
    {
        const int half = (row / rowsPerImcu) % 2;
        return pointers_[component][static_cast<std::size_t>(half * rowsPerImcu + row % rowsPerImcu)];
    }

    jpeg_decompress_struct& cinfo_;
    detail::ChromaSampling sampling_;
    int width_, height_, lumaRows_, chromaWidth_, chromaHeight_;
    int imcuRead_ = 0;
    std::size_t stride_[3] = {};
    // Written by libjpeg before they are read: a picture before may have left its rows.
    HeldLargeBlock planes_[3];
    std::vector<JSAMPROW> pointers_[3];
    std::vector<std::int16_t> sums_[2];
};

// Decodes a started picture through OwnColourRows: each finished row is written where
// rowAt(y) says, top down, and rowDone(y) hears of it, before the next iMCU row is read.
template <class RowAt, class RowDone>
void DecodeOwnColour(Decompressor& d, detail::ChromaSampling sampling, RowAt rowAt, RowDone rowDone)
{
    OwnColourRows planes(d.cinfo, sampling);
    int done = 0;
    while (!planes.Finished()) {
        bool read = false;
        if (const Outcome failure = RunGuarded(d.err, [&] { read = planes.ReadNext(); }))
            ThrowJpegFailure(failure.code);
        if (!read)
            break;
        for (const int ready = planes.RowsReady(); done < ready; ++done) {
            planes.Convert(done, rowAt(done));
            rowDone(done);
        }
    }
}

}  // namespace

TBitmap DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction)
{
    Decompressor d;
    jpeg_decompress_struct& cinfo = d.cinfo;
    const RowKind kind = PrepareDecoding(d, data, size, reduction);
    const std::uint64_t width = cinfo.output_width;
    const std::uint64_t height = cinfo.output_height;

    TBitmap bitmap(static_cast<int>(width), static_cast<int>(height));
    std::vector<JSAMPLE> rowBuffer;
    if (kind != RowKind::Colour) {
        try {
            rowBuffer.resize(static_cast<std::size_t>(width) * (kind == RowKind::Cmyk ? 4 : 1));
        } catch (const std::bad_alloc&) {
            throw OutOfMemory();
        }
    }

    const int w = static_cast<int>(width);
    std::uint8_t* pixels = bitmap.Data();
    const std::ptrdiff_t stride = bitmap.Stride();
    if (const auto sampling = kind == RowKind::Colour ? OwnColourSampling(cinfo) : std::nullopt) {
        cinfo.raw_data_out = TRUE;
        if (const Outcome failure = RunGuarded(d.err, [&] { jpeg_start_decompress(&cinfo); }))
            ThrowJpegFailure(failure.code);
        DecodeOwnColour(
            d, *sampling, [&](int y) { return pixels + static_cast<std::ptrdiff_t>(y) * stride; }, [](int) {});
        if (const Outcome failure = RunGuarded(d.err, [&] { jpeg_finish_decompress(&cinfo); }))
            ThrowJpegFailure(failure.code);
        return bitmap;
    }
    JSAMPLE* scratch = rowBuffer.data();
    const Outcome failure = RunGuarded(d.err, [&] {
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(cinfo.output_scanline) * stride;
            JSAMPROW row = kind == RowKind::Colour ? out : scratch;
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
                break;  // cannot happen: our source never suspends
            ConvertRow(kind, cinfo, scratch, out, w);
        }
        // Damage after the last row is still noticed here, as libjpeg notices it.
        jpeg_finish_decompress(&cinfo);
    });
    if (failure)
        ThrowJpegFailure(failure.code);
    return bitmap;
}

void DecodeJpegRows(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction, JpegRowSink& sink)
{
    Decompressor d;
    jpeg_decompress_struct& cinfo = d.cinfo;
    const RowKind kind = PrepareDecoding(d, data, size, reduction);
    const auto ownColour = kind == RowKind::Colour ? OwnColourSampling(cinfo) : std::nullopt;
    if (ownColour)
        cinfo.raw_data_out = TRUE;

    // Everything a damaged progressive file can fail on is read here, before the sink
    // hears of the picture at all.
    if (const Outcome failure = RunGuarded(d.err, [&] { jpeg_start_decompress(&cinfo); }))
        ThrowJpegFailure(failure.code);

    const int w = static_cast<int>(cinfo.output_width);
    const int h = static_cast<int>(cinfo.output_height);
    const int batch = std::max(1, std::min(sink.Begin(w, h), h));
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
    const std::size_t scratchBytes = static_cast<std::size_t>(w) * (kind == RowKind::Cmyk ? 4 : 1);
    // Every row is written before the sink sees it, so the buffers may hold an earlier
    // picture's rows: they are kept between pictures.
    HeldLargeBlock buffer(rowBytes * static_cast<std::size_t>(batch));
    HeldLargeBlock scratchBuffer(kind != RowKind::Colour ? scratchBytes * static_cast<std::size_t>(batch) : 0);
    std::vector<JSAMPROW> rows;
    std::vector<JSAMPROW> scratchRows;
    try {
        if (!buffer || (kind != RowKind::Colour && !scratchBuffer))
            throw std::bad_alloc();
        rows.resize(static_cast<std::size_t>(batch));
        scratchRows.resize(static_cast<std::size_t>(batch));
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
    for (int k = 0; k < batch; ++k) {
        rows[static_cast<std::size_t>(k)] = buffer.Data() + rowBytes * static_cast<std::size_t>(k);
        scratchRows[static_cast<std::size_t>(k)] = kind == RowKind::Colour
            ? rows[static_cast<std::size_t>(k)]
            : scratchBuffer.Data() + scratchBytes * static_cast<std::size_t>(k);
    }

    // Each batch is read under its own guard, and the sink (which may throw) is called
    // only once control is back out of libjpeg.
    JSAMPROW* const target = scratchRows.data();
    if (ownColour) {
        int filled = 0;
        DecodeOwnColour(
            d, *ownColour, [&](int) { return rows[static_cast<std::size_t>(filled)]; },
            [&](int y) {
                if (++filled == batch || y == h - 1) {
                    sink.Rows(rows.data(), filled);
                    filled = 0;
                }
            });
    }
    while (!ownColour && cinfo.output_scanline < cinfo.output_height) {
        int got = 0;
        const Outcome failure = RunGuarded(d.err, [&] {
            while (got < batch && cinfo.output_scanline < cinfo.output_height) {
                const JDIMENSION n = jpeg_read_scanlines(&cinfo, target + got, static_cast<JDIMENSION>(batch - got));
                if (n == 0)
                    break;  // cannot happen: our source never suspends
                got += static_cast<int>(n);
            }
        });
        if (failure)
            ThrowJpegFailure(failure.code);
        if (got == 0)
            break;
        if (kind != RowKind::Colour)
            for (int k = 0; k < got; ++k)
                ConvertRow(kind, cinfo, target[k], rows[static_cast<std::size_t>(k)], w);
        sink.Rows(rows.data(), got);
    }
    // Damage after the last row is still noticed here, as libjpeg notices it.
    if (const Outcome failure = RunGuarded(d.err, [&] { jpeg_finish_decompress(&cinfo); }))
        ThrowJpegFailure(failure.code);
    if (d.err.num_warnings > 0)
        sink.Warnings(static_cast<int>(d.err.num_warnings), d.err.firstWarning);
}

namespace {

// Where a rectangle lies in a picture, cut to it; empty when nothing is inside.
struct Span {
    int First = 0;
    int End = 0;  // one past the last
    bool Empty() const { return End <= First; }
};

Span Cut(int start, int length, int size)
{
    const std::int64_t first = std::clamp<std::int64_t>(start, 0, size);
    const std::int64_t end = std::clamp<std::int64_t>(std::int64_t{start} + std::max(length, 0), 0, size);
    return {static_cast<int>(first), static_cast<int>(end)};
}

// Fancy upsampling reaches one chroma sample past a pixel and block smoothing two blocks
// (in a subsampled picture a chroma block spans a whole iMCU); both may take the edge of
// a crop, or the first row after a skip, for the picture's edge. Three iMCUs of margin
// keep every pixel of the rectangle clear of that.
constexpr int MarginIMCUs = 3;

}  // namespace

TBitmap DecodeJpegRegion(const std::uint8_t* data, std::size_t size, JpegColourReduction reduction, int x, int y,
                         int width, int height)
{
    Decompressor d;
    jpeg_decompress_struct& cinfo = d.cinfo;
    const RowKind kind = PrepareDecoding(d, data, size, reduction);
    if (const Outcome failure = RunGuarded(d.err, [&] { jpeg_start_decompress(&cinfo); }))
        ThrowJpegFailure(failure.code);

    const Span columns = Cut(x, width, static_cast<int>(cinfo.output_width));
    const Span rows = Cut(y, height, static_cast<int>(cinfo.output_height));
    if (columns.Empty() || rows.Empty())
        return TBitmap();

    // Dithered output depends on every pixel before it, in both directions along a row.
    const bool dithered = kind == RowKind::Gray || kind == RowKind::Palette;
    JDIMENSION cropStart = 0;
    JDIMENSION cropWidth = cinfo.output_width;
    JDIMENSION skip = 0;
    if (!dithered) {
        const int imcuWidth = cinfo.max_h_samp_factor * cinfo.min_DCT_scaled_size;
        const int imcuHeight = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
        const Span crop =
            Cut(columns.First - MarginIMCUs * imcuWidth, columns.End - columns.First + 2 * MarginIMCUs * imcuWidth,
                static_cast<int>(cinfo.output_width));
        cropStart = static_cast<JDIMENSION>(crop.First);
        cropWidth = static_cast<JDIMENSION>(crop.End - crop.First);
        skip = static_cast<JDIMENSION>(std::max(0, rows.First - MarginIMCUs * imcuHeight));
    }
    // libjpeg widens the crop to whole iMCUs and says where it begins.
    if (const Outcome failure = RunGuarded(d.err, [&] {
            if (cropWidth < cinfo.output_width)
                jpeg_crop_scanline(&cinfo, &cropStart, &cropWidth);
            if (skip > 0)
                jpeg_skip_scanlines(&cinfo, skip);
        }))
        ThrowJpegFailure(failure.code);

    const int rowWidth = static_cast<int>(cinfo.output_width);
    const int keepFrom = columns.First - static_cast<int>(cropStart);
    const int keepWidth = columns.End - columns.First;
    TBitmap region(keepWidth, rows.End - rows.First);
    std::vector<std::uint8_t> row;
    std::vector<JSAMPLE> scratch;
    try {
        row.resize(static_cast<std::size_t>(rowWidth) * 3);
        if (kind != RowKind::Colour)
            scratch.resize(static_cast<std::size_t>(rowWidth) * (kind == RowKind::Cmyk ? 4 : 1));
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }

    std::uint8_t* pixels = region.Data();
    const std::ptrdiff_t stride = region.Stride();
    std::uint8_t* rowData = row.data();
    JSAMPLE* target = kind == RowKind::Colour ? rowData : scratch.data();
    const int firstRow = rows.First;
    const int endRow = rows.End;
    const Outcome failure = RunGuarded(d.err, [&] {
        while (static_cast<int>(cinfo.output_scanline) < endRow) {
            const int at = static_cast<int>(cinfo.output_scanline);
            JSAMPROW rowPointer = target;
            if (jpeg_read_scanlines(&cinfo, &rowPointer, 1) != 1)
                break;  // cannot happen: our source never suspends
            if (at < firstRow)
                continue;
            ConvertRow(kind, cinfo, target, rowData, rowWidth);
            std::memcpy(pixels + static_cast<std::ptrdiff_t>(at - firstRow) * stride, rowData + 3 * keepFrom,
                        static_cast<std::size_t>(keepWidth) * 3);
        }
    });
    if (failure)
        ThrowJpegFailure(failure.code);
    return region;
}

void PushBitmapRows(const TBitmap& bitmap, JpegRowSink& sink)
{
    const int height = bitmap.Height();
    const int batch = std::max(1, sink.Begin(bitmap.Width(), height));
    std::vector<const std::uint8_t*> rows;
    for (int y = 0; y < height; y += batch) {
        const int count = std::min(batch, height - y);
        rows.clear();
        for (int k = 0; k < count; ++k)
            rows.push_back(bitmap.ScanLine(y + k));
        sink.Rows(rows.data(), count);
    }
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality)
{
    std::vector<std::uint8_t> block;
    Compressor c;
    jpeg_compress_struct& cinfo = c.cinfo;
    const std::uint8_t* pixels = bitmap.Data();
    const std::ptrdiff_t stride = bitmap.Stride();
    const Outcome failure = RunGuarded(c.err, [&] {
        jpeg_create_compress(&cinfo);
        InstallDestination(cinfo, c.dest, block);
        cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
        cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
        cinfo.input_components = 3;
        // Defaults for RGB input (YCbCr, 4:2:0, JFIF 1.01, standard tables); the bytes
        // of each pixel are read in the bitmap's blue-green-red order.
        cinfo.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            // libjpeg never writes through its input rows.
            JSAMPROW row = const_cast<JSAMPLE*>(pixels + static_cast<std::ptrdiff_t>(cinfo.next_scanline) * stride);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
    });
    if (failure)
        ThrowJpegFailure(failure.code);
    return block;
}

}  // namespace qv

namespace qv {

bool operator==(const JpegQuantTables& a, const JpegQuantTables& b)
{
    for (std::size_t slot = 0; slot < a.Present.size(); ++slot) {
        if (a.Present[slot] != b.Present[slot] || (a.Present[slot] && a.Values[slot] != b.Values[slot]))
            return false;
    }
    return true;
}

namespace {

JpegQuantTables TablesOf(JQUANT_TBL* const* slots)
{
    JpegQuantTables tables;
    for (std::size_t slot = 0; slot < tables.Present.size(); ++slot) {
        if (slots[slot] == nullptr)
            continue;
        tables.Present[slot] = true;
        std::copy(std::begin(slots[slot]->quantval), std::end(slots[slot]->quantval), tables.Values[slot].begin());
    }
    return tables;
}

}  // namespace

JpegQuantTables EncoderQuantTables(int quality)
{
    Compressor c;
    jpeg_compress_struct& cinfo = c.cinfo;
    // The same calls as EncodeJpeg up to its first row: the tables are all set by then.
    const Outcome failure = RunGuarded(c.err, [&] {
        jpeg_create_compress(&cinfo);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
    });
    if (failure)
        ThrowJpegFailure(failure.code);
    return TablesOf(cinfo.quant_tbl_ptrs);
}

JpegQuantTables ReadJpegQuantTables(const std::uint8_t* data, std::size_t size)
{
    Decompressor d;
    if (const Outcome failure = StartReading(d, data, size))
        ThrowJpegFailure(failure.code);
    return TablesOf(d.cinfo.quant_tbl_ptrs);
}

int JpegLibraryVersion()
{
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
    return LIBJPEG_TURBO_VERSION_NUMBER;
#else
    return JPEG_LIB_VERSION;
#endif
}

}  // namespace qv
