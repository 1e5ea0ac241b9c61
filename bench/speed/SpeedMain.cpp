// quiltview-speed: how long a thumbnail and a whole page take next to the cost of
// decoding the pictures at all, next to the tools people use instead, and how much
// memory each needs. Every measured thing runs as its own child process, so its wall
// time and its peak resident memory (ru_maxrss from wait4) are its own; the table shows
// the median of a few repetitions, taken in turns so that a slow moment of the machine
// hits every row alike.
//
//   quiltview-speed [--reps N] [--set-size N] [--quality Q] [--jobs N] [--work DIR]
//                   [--cli PATH] [--no-tools] [--help]

#include "ChildProcess.h"
#include "SyntheticPhoto.h"

#include "JPEGImage.h"
#include "JpegCodec.h"
#include "Thumbnail.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qvbench;

namespace {

// Bump when the pictures' content changes, so cached pictures of an older kind are not
// measured by mistake.
constexpr const char* PhotoVersion = "photos-v1";

// Seconds on the steady clock, which never steps back when the system time is set. Its zero point
// is arbitrary, so only the difference of two calls means anything; every use here subtracts an
// earlier value.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU time of the whole process: on a machine that is busy with other work it still
// says what the measured code itself cost.
double CpuNow()
{
    timespec t{};
    // This clock adds up the CPU time of all threads of the process, so a measured part that used
    // two threads for a second each would show about 2 s here against 1 s on Now().
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One read of the whole file, as the pictures' own file reading does it; a byte-wise
// stream iterator would add tens of milliseconds to the floor and flatter every ratio.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot read " + path);
    // The vector gets its full size up front, so one fread fills it without any regrowth. An empty
    // file is no error: zero bytes are asked for, zero arrive, and the result is an empty vector.
    std::vector<std::uint8_t> bytes(fs::file_size(path));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // Fewer bytes than the file system reported means a read error or a file that shrank in
    // between. Throwing keeps a truncated picture from being timed as if it were whole.
    if (got != bytes.size())
        throw std::runtime_error("short read of " + path);
    return bytes;
}

// ---- the child modes ------------------------------------------------------------------

// A reference below the floor: libjpeg alone decoding the file at full size with the
// parameters our pictures use (libjpeg's defaults, blue-green-red output, the gray
// quantiser for gray files), but reading the whole file at once through its own memory
// source, each row dropped as soon as it is made.
void DecodeAlone(const std::string& path, std::uint64_t& pixels)
{
    // These bytes must stay alive until the decoder is destroyed: libjpeg's memory source reads
    // straight from the buffer and takes no copy of it.
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);  // a failure prints libjpeg's message and exits
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // The header has to be read before the switch below, because jpeg_color_space is filled here
    // and the output settings get libjpeg's defaults here. Choices made earlier would be
    // overwritten, and choices made after jpeg_start_decompress would come too late.
    jpeg_read_header(&cinfo, TRUE);
    int samples = 3;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        // A gray file yields one byte per pixel, an index into the quantiser's colour table, so
        // `samples` drops to 1 and the row buffer shrinks with it.
        cinfo.out_color_space = JCS_GRAYSCALE;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
        samples = 1;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // libjpeg turns YCCK into CMYK but offers no conversion from either to RGB, so both come
        // out as four samples per pixel and the row buffer has to allow for the fourth.
        cinfo.out_color_space = JCS_CMYK;
        samples = 4;
        break;
    default:
        // The blue-green-red order is an extension of libjpeg-turbo. It gives three samples per
        // pixel, which is the value `samples` starts with.
        cinfo.out_color_space = JCS_EXT_BGR;
        break;
    }
    jpeg_start_decompress(&cinfo);
    // output_width is settled only by jpeg_start_decompress, so the buffer is made after it. A
    // colour picture 6000 pixels wide needs 6000 x 3 = 18000 bytes, and the same width in CMYK
    // 24000.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(cinfo.output_width) * samples);
    JSAMPROW rows[1] = {row.data()};
    // jpeg_read_scanlines advances output_scanline by the number of rows it delivered, and that is
    // what ends the loop. Each call overwrites the one row buffer.
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows, 1);
    // Added to, not assigned: ChildMain passes the same counter for every file, and the harness
    // compares the total with the pixels it expects.
    pixels += static_cast<std::uint64_t>(cinfo.output_width) * cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// The floor: the file decoded at full size as a picture decodes it (its bytes handed to
// libjpeg in one piece through our own source manager, our parameters), one row at a
// time, each row dropped. No thumbnail can be exact and cost less.
class DropRows final : public qv::JpegRowSink {
public:
    // One row per batch, as against the batches of 16 that the decoding benchmark's sink of the
    // same name asks for.
    int Begin(int, int) override { return 1; }
    void Rows(const std::uint8_t* const*, int) override {}
};

// Makes whatever of the pictures is missing; the pictures are written under their final
// names only when complete, so what exists is whole.
int GeneratePhotos(const std::vector<std::pair<PhotoPlan, std::string>>& work)
{
    // The threads share this index and nothing else but the failure flag. Each `next++` hands out
    // a number exactly once, so no two threads write the same file. The index ends past
    // work.size(), since every thread takes one number too many before it stops.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        for (std::size_t i; (i = next++) < work.size();) {
            // The exception has to be caught inside the thread, because one that left the thread's
            // function would end the whole process. A failed picture is reported and the thread
            // goes on with the next, so one run makes as many as it can.
            try {
                WriteSyntheticPhoto(work[i].first, work[i].second);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", work[i].second.c_str(), e.what());
                failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency() may return 0 when the number is unknown; at least one thread must run
    // or nothing would be made.
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back(worker);
    // The threads refer to the counter, the flag and the work list by reference, so all of them
    // must have ended before this function returns.
    for (std::thread& t : threads)
        t.join();
    // Becomes the exit status of the "generate" child, through which PreparePictures learns that
    // pictures are missing.
    return failed ? 1 : 0;
}

// The version is a folder in the path, so a changed PhotoVersion finds none of the old pictures
// and has new ones made beside them.
std::string LargeDir(const std::string& work) { return work + "/" + PhotoVersion + "/large"; }
std::string SetDir(const std::string& work, int count)
{
    // The number of pictures is part of the folder's name, so sets of different sizes live side by
    // side and changing --set-size does not disturb a set made before.
    return work + "/" + PhotoVersion + "/set-" + std::to_string(count);
}

std::vector<std::pair<PhotoPlan, std::string>> PlannedFiles(const std::string& work, int setSize)
{
    // The large photograph comes first and the set follows in the plan's order; PreparePictures
    // tells the two apart by index 0 alone. The harness and the "generate" child both call this
    // with the same arguments and so arrive at the same paths without passing a list.
    std::vector<std::pair<PhotoPlan, std::string>> files;
    const PhotoPlan large = LargePhotoPlan();
    files.emplace_back(large, LargeDir(work) + "/" + large.Name);
    for (const PhotoPlan& p : PhotoSetPlan(setSize))
        files.emplace_back(p, SetDir(work, setSize) + "/" + p.Name);
    return files;
}

// Runs one measured job and reports it in a single line on standard output, which Self() parses.
// The exit status is 0 for success, 1 for an exception and 2 for an unknown mode; RunChild treats
// anything but 0 as a failure. main() calls this only with argc of at least 3, so argv[2] exists.
int ChildMain(int argc, char** argv)
{
    // argv: self --child MODE ARGS...
    const std::string mode = argv[2];
    // For "thumb" and "run-thumb" the first of these is the quality and the files begin at index
    // 1; for the other measuring modes every argument is a file. "generate" takes the work folder
    // and the size of the set.
    std::vector<std::string> args(argv + 3, argv + argc);
    try {
        if (mode == "generate") {
            std::vector<std::pair<PhotoPlan, std::string>> missing;
            // at() throws when an argument is missing and stoi when it is no number; both end in
            // the handler below with status 1.
            for (auto& f : PlannedFiles(args.at(0), std::stoi(args.at(1))))
                if (!fs::exists(f.second)) {
                    // The folders are made here, on one thread, before GeneratePhotos starts
                    // writing into them from several.
                    fs::create_directories(fs::path(f.second).parent_path());
                    missing.push_back(f);
                }
            return GeneratePhotos(missing);
        }
        // The clocks start once the process is up and its arguments are parsed, so the inner times
        // leave out fork, exec and exit, which the harness's wall time includes. Reading the files
        // is inside them for every mode, which keeps the modes comparable.
        const double start = Now();
        const double cpuStart = CpuNow();
        std::uint64_t pixels = 0;
        std::uint64_t check = 0;
        if (mode == "libjpeg-alone") {
            for (const std::string& f : args)
                DecodeAlone(f, pixels);
        } else if (mode == "floor") {
            for (const std::string& f : args) {
                // A new picture object for each file, so the encoded bytes of one photograph are
                // not held while the next is read.
                qv::TJPEGImage picture;
                picture.LoadFromFile(f);
                DropRows drop;
                picture.DecodeRows(drop);
                pixels += static_cast<std::uint64_t>(picture.Width()) * picture.Height();
            }
        } else if (mode == "bitmap") {
            // One bitmap serves all the files, as the source bitmap does in the "thumb" mode. What
            // this mode adds to the floor is therefore the storing of the pixels.
            qv::TBitmap bitmap;
            for (const std::string& f : args) {
                qv::TJPEGImage picture;
                picture.LoadFromFile(f);
                picture.DecodeTo(bitmap);
                pixels += static_cast<std::uint64_t>(bitmap.Width()) * bitmap.Height();
            }
        } else if (mode == "thumb") {
            // As a generation run does it: one source bitmap, thumbnail bitmap and
            // thumbnail picture for every picture.
            const int quality = std::stoi(args.at(0));
            qv::TBitmap source;
            qv::TBitmap thumb;
            qv::TJPEGImage thumbPicture;
            for (std::size_t i = 1; i < args.size(); ++i) {
                qv::TJPEGPic picture;
                picture.LoadFromFile(args[i]);
                // The pixels counted are those of the source picture, not of the thumbnail, so the
                // total can be checked against the subject's.
                pixels += static_cast<std::uint64_t>(picture.Width()) * picture.Height();
                qv::MakeThumbnail(picture, source, thumb, thumbPicture);
                qv::EncodeThumbnail(thumbPicture, quality);
                // The sum of the encoded sizes goes into the printed line, so the encoding has a
                // result that is used and two runs can be compared by it.
                check += thumbPicture.EncodedBytes().size();
            }
        } else if (mode == "run-thumb") {
            // The same thumbnail as a generation run's worker makes it: decoded rows go
            // straight into the resampler, the record left without a bitmap.
            const int quality = std::stoi(args.at(0));
            // One thumbnailer lives through all the files, so whatever it sets up once is spread
            // over the set, as it is for a worker that handles many pictures.
            qv::Thumbnailer thumbnailer;
            for (std::size_t i = 1; i < args.size(); ++i) {
                qv::TJPEGPic picture;
                picture.LoadFromFile(args[i]);
                pixels += static_cast<std::uint64_t>(picture.Width()) * picture.Height();
                check += thumbnailer.Encoded(picture, quality).size();
            }
        } else {
            std::fprintf(stderr, "unknown child mode %s\n", mode.c_str());
            return 2;
        }
        // Self() reads this line with sscanf, so the words and their order are an interface
        // between the two: changing one side alone leaves the inner times empty. A line looks like
        // "inner-seconds 0.250000 cpu 0.240000 pixels 24000000 check 0".
        std::printf("inner-seconds %.6f cpu %.6f pixels %llu check %llu\n", Now() - start, CpuNow() - cpuStart,
                    static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(check));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// ---- the harness ----------------------------------------------------------------------

struct Options {
    int Reps = 3;
    int Rounds = 21;  // paired rounds on the large photograph; the set gets a quarter
    int SetSize = 40;
    int Quality = 100;
    int Jobs = 0;  // the "many workers" column; 0: every core, at least 2
    std::string Work;
    std::string Cli;
    bool Tools = true;
    bool StylesOnly = false;  // only the responsive page against the classic one
};

void Usage()
{
    // The numbers in brackets are the defaults of Options, written out by hand; the two have to be
    // changed together.
    std::printf("usage: quiltview-speed [options]\n"
                "  --reps N       repetitions of every measurement; the table shows medians (3)\n"
                "  --rounds N     paired rounds of libjpeg alone, floor and thumbnail on the large\n"
                "                 photograph, for the ratios that carry the targets (21; the set\n"
                "                 gets N / 4, at least 3)\n"
                "  --set-size N   photographs in the set, 2 to 20 megapixels each (40)\n"
                "  --quality Q    thumbnail quality for ours and the tools (100)\n"
                "  --jobs N       workers of the parallel page run (every core, at least 2)\n"
                "  --work DIR     where the pictures are made and kept between runs\n"
                "                 ($QUILTVIEW_BENCH_DIR, else $TMPDIR or /tmp, + /quiltview-speed)\n"
                "  --cli PATH     the quiltview-cli to measure (the one built beside this program)\n"
                "  --no-tools     skip ImageMagick, GraphicsMagick and vipsthumbnail\n"
                "  --styles-only  only the responsive page's run against the classic one's\n");
}

// The key under which a Subject files its results, failures and round times. A new value also
// needs a case in Measure() and RowLabel() and a place in AllRows, or it is never run or printed.
enum class Row { LibjpegAlone, Floor, Bitmap, Thumb, RunThumb, Page1, PageN, Magick, GraphicsMagick, Vips };

// One repetition of one row. Inner and InnerCpu are filled only by Self(), whose child times
// itself; pages and outside tools leave them empty. Peak is in MiB. For a tool run once per
// picture the times and faults are sums over the files and Peak is the largest of them.
struct Measurement {
    double Wall = 0;
    std::optional<double> Inner;
    std::optional<double> InnerCpu;
    double Peak = 0;
    double Cpu = 0;
    double Faults = 0;  // minor page faults
};

// One thing to measure, together with what was measured on it. Files, Pixels and Bytes have to be
// filled before the first measurement: Self() refuses a run whose pixel count differs from Pixels.
// Results holds an entry per successful repetition, and an entry in Failures stops Measure() from
// trying that row again.
struct Subject {
    std::string Title;
    std::vector<std::string> Files;
    std::uint64_t Pixels = 0;
    std::uint64_t Bytes = 0;
    std::uint64_t LargestBitmap = 0;  // bytes, 3 per pixel
    std::map<Row, std::vector<Measurement>> Results;
    std::map<Row, std::string> Failures;
    // Paired rounds: per round, each of LibjpegAlone, Floor and RunThumb once, back to back
    // (inner times), and with PageInRounds the cli's page of the subject as well (wall
    // times in WallRounds, beside libjpeg alone's).
    std::vector<std::map<Row, double>> Rounds;
    // Filled in step with Rounds, one map per complete round. A round cut short by a failure goes
    // into neither.
    std::vector<std::map<Row, double>> WallRounds;
    bool PageInRounds = false;
};

struct Tool {
    // Empty means that the tool was not found or that the tools are switched off.
    std::string Path;
    std::string Version;
    std::optional<double> Startup;  // wall seconds of one call on a tiny picture
};

// Takes its own copy to sort, so the caller's order of repetitions survives. An even count gives
// the mean of the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and yields (2 + 3) / 2 = 2.5. An
// empty list yields 0, so callers that must tell "nothing measured" from zero test for that first.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Prepares the pictures, measures every row in child processes and prints the tables. Run() fixes
// the order: paths and tools, then pictures, then measurements, then reports. Measurements collect
// in the subjects and in the three result structs below, and the reports only read them. All runs
// that write files share the folder out_, so they must follow one another and never overlap.
class Harness {
public:
    explicit Harness(Options options) : opt_(std::move(options)) {}

    int Run();

private:
    void FindTools();
    bool PreparePictures();
    void MeasureOnce(Subject& subject, bool withParallel);
    void MeasureRounds(Subject& subject, int rounds);
    std::optional<Measurement> Measure(Subject& s, Row row, bool withParallel);
    std::optional<Measurement> Self(Subject& s, Row row, const std::string& mode, std::vector<std::string> extra);
    std::optional<Measurement> Page(Subject& s, Row row, int jobs);
    std::optional<Measurement> PerFileTool(Subject& s, Row row);
    std::vector<std::string> ToolCall(Row row, const std::string& file) const;
    void MeasureStartup();
    void ClearOut();
    void Report(const Subject& large, const Subject& set);
    void ReportScale() const;
    void MeasureRegeneration();
    void MeasureStyles();
    void ReportStyles() const;
    bool PrepareScaleSubjects();

    // Each of these three folds the repetitions of a row into one number and returns nothing when
    // no repetition succeeded, which the tables show as "-".
    std::optional<double> WallOf(const Subject& s, Row row) const;
    std::optional<double> InnerOf(const Subject& s, Row row, bool cpu = false) const;
    std::optional<double> PeakOf(const Subject& s, Row row) const;

    Options opt_;
    // Path of this very program, started again with --child for the measuring modes.
    std::string self_;
    // Scratch folder for pages and thumbnails. ClearOut() deletes everything in it, so nothing
    // worth keeping may be put there.
    std::string out_;
    std::string tiny_;
    int jobsN_ = 2;
    Tool magick_, gm_, vips_;
    Subject large_, set_;
    // The large photograph with an EXIF orientation: turned half round (3) and a quarter (6).
    Subject turned3_, turned6_;
    // The set under ten names each (hard links): memory must not grow with the pictures.
    Subject set10_;
    // Peaks (MiB) of the cli over the set and over set10_, with 1 worker and with every core,
    // measured in turns; a process of a dozen MiB moves by a MiB or two from run to run, so
    // the comparison takes the median of each.
    struct ScalePeaks {
        std::vector<double> Set, Set10;
    };
    ScalePeaks scale1_, scaleN_;
    // Regenerating the set's page: the first run, then again with nothing changed, with one
    // caption changed, and with one picture's bytes changed (wall seconds; thumbnails made).
    struct Regeneration {
        std::optional<double> First, Unchanged, Caption, Picture;
        // -1 stands for "not counted", as it does for MadeForPicture; a count of 0 is a real and
        // welcome result.
        long FilesRewritten = -1;  // by the run with nothing changed
        long MadeForPicture = -1;  // thumbnails made (cache entries added) with one picture changed
        bool SameAsFresh = false;  // that picture's thumbnail equals a run's without the cache
        std::string Failure;
    } regeneration_;
    // The set's page as a responsive page and as a classic one, 1 worker, in paired rounds
    // (the order alternating from round to round); what the sharp thumbnails add.
    struct Styles {
        std::vector<double> WallRatios, CpuRatios;  // responsive / classic, per round
        std::vector<double> ResponsiveCpu, ClassicCpu;
        // Both sums come from one responsive run, the first round's, and cover the whole set.
        // ReportStyles() divides them by Pictures.
        std::uint64_t SharpBytes = 0, ThumbnailBytes = 0;
        std::size_t SharpFiles = 0, Pictures = 0;
        std::string Failure;
    } styles_;
};

// The first line of a version report, without the labels and web addresses around it.
std::string FirstLine(const std::string& text)
{
    // With no line break in the text, find() gives npos and substr() then takes the whole of it;
    // an empty text stays empty.
    std::string line = text.substr(0, text.find('\n'));
    // rfind() with position 0 can match only at the very start, so this is a prefix test. The
    // label with its trailing blank is 9 characters long, which is what the erase removes.
    if (line.rfind("Version: ", 0) == 0)
        line.erase(0, 9);
    if (const auto web = line.find(" http"); web != std::string::npos)
        line.erase(web);
    return line;
}

void Harness::FindTools()
{
    // Returning here leaves all three paths empty, and MeasureOnce() and Report() leave out the
    // tools' rows by the same option.
    if (!opt_.Tools)
        return;
    // The plain ImageMagick binary first: a `convert` earlier in PATH may be a wrapper
    // script whose start-up would be charged to ImageMagick.
    magick_.Path = FindProgram({"convert-im6.q16", "magick", "convert"});
    gm_.Path = FindProgram({"gm"});
    vips_.Path = FindProgram({"vipsthumbnail"});
    // Only standard output is used, and the outcome of the call is not looked at: a tool that
    // prints no version still gets measured, with an empty version in the heading.
    if (!magick_.Path.empty())
        magick_.Version = FirstLine(RunChild({magick_.Path, "-version"}).Output);
    if (!gm_.Path.empty())
        gm_.Version = FirstLine(RunChild({gm_.Path, "version"}).Output);
    if (!vips_.Path.empty())
        vips_.Version = FirstLine(RunChild({vips_.Path, "--vips-version"}).Output);
}

bool Harness::PreparePictures()
{
    const auto planned = PlannedFiles(opt_.Work, opt_.SetSize);
    const bool complete =
        std::all_of(planned.begin(), planned.end(), [](const auto& f) { return fs::exists(f.second); });
    if (!complete) {
        std::fprintf(stderr, "Making the pictures in %s (kept for later runs) ...\n", opt_.Work.c_str());
        const double start = Now();
        // The pictures are made in a child because whatever memory the harness itself holds at a
        // fork becomes a floor under the peaks measured after it.
        const ChildResult r = RunChild({self_, "--child", "generate", opt_.Work, std::to_string(opt_.SetSize)});
        if (!r.Ok) {
            std::fprintf(stderr, "making the pictures failed: %s\n", r.Failure.c_str());
            return false;
        }
        std::fprintf(stderr, "  done in %.1f s\n", Now() - start);
    }
    tiny_ = opt_.Work + "/" + PhotoVersion + "/tiny-16x16.jpg";
    // Made in the harness itself, as a picture of 16 x 16 takes next to no memory.
    // MeasureStartup() uses it as input that leaves a tool almost nothing to do.
    if (!fs::exists(tiny_))
        WriteSyntheticPhoto({"tiny", 16, 16, 7}, tiny_);
    large_.Title = "Large photograph";
    set_.Title = "Set of " + std::to_string(opt_.SetSize) + " photographs";
    for (std::size_t i = 0; i < planned.size(); ++i) {
        // PlannedFiles() puts the large photograph at index 0 and the set after it.
        Subject& s = i == 0 ? large_ : set_;
        const auto& [plan, path] = planned[i];
        s.Files.push_back(path);
        // Taken from the plan, not from the file, so the comparison in Self() also catches a
        // cached file whose size is not the planned one.
        s.Pixels += static_cast<std::uint64_t>(plan.Width) * plan.Height;
        s.Bytes += fs::file_size(path);
        // The largest single picture counts here, not the sum: the memory bound in Report()
        // multiplies it by the number of workers, each busy with one picture at a time.
        s.LargestBitmap =
            std::max<std::uint64_t>(s.LargestBitmap, static_cast<std::uint64_t>(plan.Width) * plan.Height * 3);
        // Into the page cache before anything is timed: no row pays for the disk.
        ReadWholeFile(path);
    }
    return true;
}

namespace {

// The file with an EXIF segment that says how to turn it upright, right after its start.
void WriteWithOrientation(const std::string& from, const std::string& to, int orientation)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(from);
    const std::uint8_t app1[] = {
        0xFF, 0xE1, 0x00, 34,   'E',  'x',  'i',  'f',  0,    0,
        'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01,
        0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, static_cast<std::uint8_t>(orientation),
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The first two bytes are the marker that opens a JPEG file. All that follows them is copied
    // unaltered behind the new segment, so the coded picture is identical and its times can be set
    // against those of the upright one. The source must therefore hold at least those two bytes.
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + 2);
    out.insert(out.end(), std::begin(app1), std::end(app1));
    out.insert(out.end(), bytes.begin() + 2, bytes.end());
    std::FILE* f = std::fopen(to.c_str(), "wb");
    // The tests run left to right, so nothing is written or closed when the file could not be
    // opened. fclose() is checked as well, because buffered bytes may reach the disk only then and
    // a full disk shows itself there.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + to);
}

}  // namespace

// Needs large_ and set_ as PreparePictures() leaves them. Files and links made by an earlier run
// are used again.
bool Harness::PrepareScaleSubjects()
{
    const std::string large = large_.Files.at(0);
    for (auto [subject, orientation] : {std::pair{&turned3_, 3}, std::pair{&turned6_, 6}}) {
        const std::string path = LargeDir(opt_.Work) + "/large-orientation-" + std::to_string(orientation) + ".jpg";
        if (!fs::exists(path))
            WriteWithOrientation(large, path, orientation);
        subject->Title = "Large photograph, EXIF orientation " + std::to_string(orientation);
        subject->Files = {path};
        // Turning a picture moves pixels but adds none, and a quarter turn only swaps width and
        // height, so the product and the bitmap size stay those of the large photograph.
        subject->Pixels = large_.Pixels;
        subject->Bytes = fs::file_size(path);
        subject->LargestBitmap = large_.LargestBitmap;
    }
    // Ten names for each picture of the set, as hard links: the same files read ten times.
    const std::string dir = SetDir(opt_.Work, opt_.SetSize) + "-x10";
    fs::create_directories(dir);
    set10_ = Subject();
    set10_.Title = "The set under ten names each";
    for (int k = 0; k < 10; ++k) {
        for (const std::string& file : set_.Files) {
            // The leading digit keeps the ten names of a picture apart in one folder, and in the
            // page's output folder as well: a.jpg becomes 0-a.jpg to 9-a.jpg.
            const std::string link = dir + "/" + std::to_string(k) + "-" + fs::path(file).filename().string();
            // Fresh for every link, so it stays clear when the link is already there and the test
            // below then passes. Hard links work only within one file system; this folder lies
            // beside the set's own for that reason too.
            std::error_code ec;
            if (!fs::exists(link))
                fs::create_hard_link(file, link, ec);
            if (ec) {
                std::fprintf(stderr, "cannot link %s: %s\n", link.c_str(), ec.message().c_str());
                return false;
            }
            set10_.Files.push_back(link);
        }
    }
    // Ten names for each file, so ten times the work: a set of 40 pictures gives 400 files to
    // read. The largest bitmap is the same.
    set10_.Pixels = set_.Pixels * 10;
    set10_.Bytes = set_.Bytes * 10;
    set10_.LargestBitmap = set_.LargestBitmap;
    // Of the subjects only the large photograph gets the page as a fourth row in its rounds;
    // ReportScale() compares that page with libjpeg alone.
    large_.PageInRounds = true;
    return true;
}

void Harness::ClearOut()
{
    std::error_code ec;
    // With an error code a folder that is not there yet passes without complaint. If the folder
    // cannot be made again, the next call throws and main() ends the program with a message.
    fs::remove_all(out_, ec);
    fs::create_directories(out_);
}

// Measures one of this program's child modes on all files of a subject in one process. On failure
// the reason goes into Failures and the result is empty.
std::optional<Measurement> Harness::Self(Subject& s, Row row, const std::string& mode, std::vector<std::string> extra)
{
    std::vector<std::string> argv{self_, "--child", mode};
    // The extra arguments have to stand before the files, since the child takes the quality from
    // the first one.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), s.Files.begin(), s.Files.end());
    const ChildResult r = RunChild(argv);
    if (!r.Ok) {
        s.Failures[row] = r.Failure;
        return std::nullopt;
    }
    // The values follow the order of the struct's members: wall time, the two inner times, peak,
    // CPU time, faults. The inner times stay empty until the child's line has been read.
    Measurement m{r.WallSeconds, std::nullopt, std::nullopt,
                  r.PeakMiB,     r.CpuSeconds, static_cast<double>(r.MinorFaults)};
    double inner = 0;
    double innerCpu = 0;
    unsigned long long pixels = 0;
    // Three converted values mean that the line had the expected form. The trailing check value is
    // left unread. A line in another form leaves the inner times empty, and MeasureRounds() then
    // stops.
    if (std::sscanf(r.Output.c_str(), "inner-seconds %lf cpu %lf pixels %llu", &inner, &innerCpu, &pixels) == 3) {
        m.Inner = inner;
        m.InnerCpu = innerCpu;
        // A child that skipped a picture or decoded it at a reduced size would look fast; the
        // pixel count exposes it and the run is thrown away.
        if (pixels != s.Pixels) {
            s.Failures[row] = "decoded " + std::to_string(pixels) + " pixels, expected " + std::to_string(s.Pixels);
            return std::nullopt;
        }
    }
    return m;
}

// Measures a whole run of the command-line program over the subject's files with the given number
// of workers. It needs the program's path, and it empties the output folder before and after.
std::optional<Measurement> Harness::Page(Subject& s, Row row, int jobs)
{
    if (opt_.Cli.empty()) {
        s.Failures[row] = "quiltview-cli not found (give --cli PATH)";
        return std::nullopt;
    }
    // Anything left from an earlier run would satisfy the checks below, so the folder must be
    // empty before the program starts.
    ClearOut();
    std::vector<std::string> argv{opt_.Cli,
                                  "--jobs",
                                  std::to_string(jobs),
                                  "--quality",
                                  std::to_string(opt_.Quality),
                                  "-o",
                                  out_ + "/index.html"};
    argv.insert(argv.end(), s.Files.begin(), s.Files.end());
    // Every thumbnail made, never taken from the thumbnail cache of an earlier run.
    const ChildResult r = RunChild(argv, {{"QUILTVIEW_THUMBNAIL_CACHE_MB", "0"}});
    if (!r.Ok) {
        s.Failures[row] = r.Failure;
        return std::nullopt;
    }
    // A run that skipped work must not pass for a fast one: every copy is whole and
    // every thumbnail and the page are there.
    std::string problem;
    if (!fs::exists(out_ + "/index.html"))
        problem = "no page written";
    for (const std::string& f : s.Files) {
        const std::string name = fs::path(f).filename().string();
        std::error_code ec;
        // On a missing copy this form of file_size() sets the error code and returns the largest
        // possible value instead of throwing, so the missing copy is reported as a problem and
        // does not end the program.
        if (fs::file_size(out_ + "/" + name, ec) != fs::file_size(f) || ec)
            problem = "copy of " + name + " missing or incomplete";
        else if (!fs::exists(out_ + "/Thumb" + name))
            problem = "thumbnail of " + name + " missing";
    }
    // Cleared before the verdict is looked at, so a failed run leaves no copies behind. They
    // amount to the size of the whole set each time.
    ClearOut();
    if (!problem.empty()) {
        s.Failures[row] = problem;
        return std::nullopt;
    }
    return Measurement{r.WallSeconds, std::nullopt, std::nullopt,
                       r.PeakMiB,     r.CpuSeconds, static_cast<double>(r.MinorFaults)};
}

std::vector<std::string> Harness::ToolCall(Row row, const std::string& file) const
{
    // Builds the command that makes one thumbnail 100 pixels wide with its height in proportion.
    // All three write to the same target, so PerFileTool() can look for one name. Any row other
    // than the two tested falls through to vipsthumbnail, which takes the quality as a suffix of
    // the output name.
    const std::string q = std::to_string(opt_.Quality);
    const std::string target = out_ + "/thumb.jpg";
    if (row == Row::Magick)
        return {magick_.Path, file, "-thumbnail", "100x", "-quality", q, target};
    if (row == Row::GraphicsMagick)
        return {gm_.Path, "convert", file, "-thumbnail", "100x", "-quality", q, target};
    return {vips_.Path, file, "-s", "100x", "-o", target + "[Q=" + q + "]"};
}

// One process per picture, one after the other, as a shell loop over the files would
// run it; each tool keeps its own default threading.
std::optional<Measurement> Harness::PerFileTool(Subject& s, Row row)
{
    const Tool& tool = row == Row::Magick ? magick_ : row == Row::GraphicsMagick ? gm_ : vips_;
    if (tool.Path.empty()) {
        s.Failures[row] = "not installed";
        return std::nullopt;
    }
    ClearOut();
    // Two pictures that take 0.2 s and 0.3 s with peaks of 50 and 80 MiB give 0.5 s and 80 MiB:
    // the processes follow one another, so their times add up while their memory never coexists.
    Measurement total;
    const std::string target = out_ + "/thumb.jpg";
    for (const std::string& f : s.Files) {
        const ChildResult r = RunChild(ToolCall(row, f));
        // Exit status 0 alone is not trusted; the thumbnail has to be there as well. One failure
        // drops the whole subject for this tool, as a sum over some of the files would look too
        // good.
        if (!r.Ok || !fs::exists(target)) {
            s.Failures[row] = r.Ok ? "wrote no thumbnail" : r.Failure;
            return std::nullopt;
        }
        // Removed after each picture, or the next one's check would find this file and pass
        // without a thumbnail of its own.
        fs::remove(target);
        total.Wall += r.WallSeconds;
        total.Cpu += r.CpuSeconds;
        total.Peak = std::max(total.Peak, r.PeakMiB);
        total.Faults += static_cast<double>(r.MinorFaults);
    }
    return total;
}

// What a tool costs before it touches a pixel, so that a reader can judge how much of
// its time on the set is the 40 start-ups rather than the work.
void Harness::MeasureStartup()
{
    ClearOut();
    for (auto [row, tool] :
         {std::pair{Row::Magick, &magick_}, std::pair{Row::GraphicsMagick, &gm_}, std::pair{Row::Vips, &vips_}}) {
        if (tool->Path.empty())
            continue;
        std::vector<double> walls;
        // Five calls, of which the median counts. A single failed call discards them all and
        // leaves Startup empty, which the heading prints as "-".
        for (int i = 0; i < 5; ++i) {
            const ChildResult r = RunChild(ToolCall(row, tiny_));
            if (!r.Ok) {
                walls.clear();
                break;
            }
            walls.push_back(r.WallSeconds);
        }
        if (!walls.empty())
            tool->Startup = Median(walls);
    }
}

std::optional<Measurement> Harness::Measure(Subject& s, Row row, bool withParallel)
{
    // The one place where a row is matched to the way it is run. Both the repetitions and the
    // paired rounds come through here, so a failure in either ends further attempts in both.
    if (s.Failures.count(row))
        return std::nullopt;  // failed once: not again at every repetition
    switch (row) {
    case Row::LibjpegAlone:
        return Self(s, row, "libjpeg-alone", {});
    case Row::Floor:
        return Self(s, row, "floor", {});
    case Row::Bitmap:
        return Self(s, row, "bitmap", {});
    case Row::Thumb:
        return Self(s, row, "thumb", {std::to_string(opt_.Quality)});
    case Row::RunThumb:
        return Self(s, row, "run-thumb", {std::to_string(opt_.Quality)});
    case Row::Page1:
        return Page(s, row, 1);
    case Row::PageN:
        // No failure is recorded here, since leaving the row out is intended. Report() has to skip
        // the same row for the same subject, as it expects every other row to have results or a
        // failure.
        if (!withParallel)
            return std::nullopt;
        return Page(s, row, jobsN_);
    default:
        return PerFileTool(s, row);
    }
}

// The order in which a repetition runs the rows and in which the table prints them.
constexpr Row AllRows[] = {Row::LibjpegAlone, Row::Floor, Row::Bitmap, Row::Thumb,          Row::RunThumb,
                           Row::Page1,        Row::PageN, Row::Magick, Row::GraphicsMagick, Row::Vips};

// The thumbnail's ratios matter to a per cent or two, while a virtual machine's speed drifts
// by more than that over a minute. Measured back to back, the three
// rows of a round see the same machine, so the ratio of each round is sound even when the
// times are not; the rows take turns at going first, and the report shows the median round.
void Harness::MeasureRounds(Subject& s, int rounds)
{
    std::vector<Row> paired = {Row::LibjpegAlone, Row::Floor, Row::RunThumb};
    if (s.PageInRounds)
        paired.push_back(Row::Page1);
    const std::size_t n = paired.size();
    for (int k = 0; k < rounds; ++k) {
        std::map<Row, double> round, walls;
        for (std::size_t j = 0; j < n; ++j) {
            // The starting row moves on by one each round. With three rows, round 0 runs 0, 1, 2,
            // round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1, so over three rounds each row has
            // been first, second and last once.
            const Row row = paired[(static_cast<std::size_t>(k) + j) % n];
            const auto m = Measure(s, row, false);
            // The first failure ends the rounds for this subject. The unfinished round is dropped
            // and the complete ones before it stay. A page has no inner time, so its absence is
            // accepted for that row alone.
            if (!m || (row != Row::Page1 && !m->Inner))
                return;
            if (m->Inner)
                round[row] = *m->Inner;
            // Wall times are kept for all rows, because a page can be compared with libjpeg alone
            // only as whole process against whole process.
            walls[row] = m->Wall;
        }
        s.Rounds.push_back(round);
        s.WallRounds.push_back(walls);
    }
}

// One repetition: every row once, one after the other. Run() repeats the whole pass, so the
// repetitions of a row lie far apart in time and a slow moment does not hit all of them.
void Harness::MeasureOnce(Subject& s, bool withParallel)
{
    for (Row row : AllRows) {
        if (!opt_.Tools && (row == Row::Magick || row == Row::GraphicsMagick || row == Row::Vips))
            continue;
        if (auto m = Measure(s, row, withParallel))
            s.Results[row].push_back(*m);
    }
}

std::optional<double> Harness::WallOf(const Subject& s, Row row) const
{
    auto it = s.Results.find(row);
    if (it == s.Results.end() || it->second.empty())
        return std::nullopt;
    std::vector<double> v;
    for (const Measurement& m : it->second)
        v.push_back(m.Wall);
    return Median(v);
}

std::optional<double> Harness::InnerOf(const Subject& s, Row row, bool cpu) const
{
    auto it = s.Results.find(row);
    // Self() sets both inner times together, so testing one covers the other. Pages and outside
    // tools end here with nothing.
    if (it == s.Results.end() || it->second.empty() || !it->second.front().Inner)
        return std::nullopt;
    std::vector<double> v;
    for (const Measurement& m : it->second)
        v.push_back(cpu ? *m.InnerCpu : *m.Inner);
    return Median(v);
}

// The worst repetition: a bound has to hold every time.
std::optional<double> Harness::PeakOf(const Subject& s, Row row) const
{
    auto it = s.Results.find(row);
    if (it == s.Results.end() || it->second.empty())
        return std::nullopt;
    double peak = 0;
    for (const Measurement& m : it->second)
        peak = std::max(peak, m.Peak);
    return peak;
}

std::string RowLabel(Row row, int jobsN)
{
    // The table prints these in a column of 40 characters, which the longest labels fill exactly;
    // a longer one would push its row out of line.
    switch (row) {
    case Row::LibjpegAlone:
        return "libjpeg alone (whole file), rows dropped";
    case Row::Floor:
        return "decode floor: our decoding, rows dropped";
    case Row::Bitmap:
        return "decode into a bitmap (DecodeTo)";
    case Row::Thumb:
        return "ours: MakeThumbnail + EncodeThumbnail";
    case Row::RunThumb:
        return "ours: Thumbnailer (a run's worker)";
    case Row::Page1:
        return "ours: quiltview-cli page, 1 worker";
    case Row::PageN:
        return "ours: quiltview-cli page, " + std::to_string(jobsN) + " workers";
    case Row::Magick:
        return "ImageMagick convert -thumbnail 100x";
    case Row::GraphicsMagick:
        return "GraphicsMagick gm convert -thumbnail";
    case Row::Vips:
        return "vipsthumbnail -s 100x (reference)";
    }
    return {};
}

std::string Fixed(std::optional<double> v, int decimals)
{
    // A missing value becomes "-", so the tables need no special case for it. Otherwise 1.2345
    // with 2 decimals becomes "1.23".
    if (!v)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, *v);
    return text;
}

// The 1-minute load average; before the run it says whether other work competes for the
// cores (the parallel ratio and every wall time mean little then).
double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    // Stays at -1 when the file cannot be opened, which is below both limits that Run() tests, so
    // no warning appears then.
    double load = -1;
    in >> load;
    return load;
}

std::string CpuModel()
{
    // The file has one block per core and the first match is enough. The name begins two
    // characters after the colon's position, past the colon and the blank.
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

namespace {

// The three values are set together or not at all, so a test of Median covers the other two.
struct RoundSpread {
    std::optional<double> Median, Low, High;
};

// The median of `r` and the middle half around it.
RoundSpread SpreadOf(std::vector<double> r)
{
    RoundSpread out;
    if (r.empty())
        return out;
    std::sort(r.begin(), r.end());
    out.Median = Median(r);
    // The two indices lie equally far from the ends. With 21 values they are 5 and 15, leaving
    // five on either side; with 8 they are 2 and 6 - 1 = 5, leaving two. Without the correction
    // for multiples of four the upper one would sit one place too far out.
    out.Low = r[r.size() / 4];
    out.High = r[(3 * r.size()) / 4 - (r.size() % 4 == 0 ? 1 : 0)];
    return out;
}

RoundSpread RatiosOfRounds(const std::vector<std::map<Row, double>>& rounds, Row top, Row bottom)
{
    // The ratio is taken inside each round before any median. If one round measures 1.1 s against
    // 1.0 s and a slower one 2.2 s against 2.0 s, both give 1.1, although the times themselves
    // doubled. Rounds that lack either row are passed over.
    std::vector<double> r;
    for (const auto& round : rounds)
        if (round.count(top) && round.count(bottom))
            r.push_back(round.at(top) / round.at(bottom));
    return SpreadOf(std::move(r));
}

std::string Shown(const RoundSpread& v)
{
    // Gives text such as "1.050 (1.020-1.080)", or "-" when no round was complete.
    return v.Median ? Fixed(v.Median, 3) + " (" + Fixed(v.Low, 3) + "-" + Fixed(v.High, 3) + ")" : std::string("-");
}

std::string Verdict(std::optional<double> v, double limit)
{
    // A value equal to the limit counts as met. Nothing measured is kept apart from a missed
    // target, so an absent tool or program does not look like a regression.
    return !v ? "not measured" : *v <= limit ? "met" : "MISSED";
}

}  // namespace

void Harness::Report(const Subject& large, const Subject& set)
{
    constexpr double MiB = 1024.0 * 1024.0;
    std::printf("\n");
    for (const Subject* s : {&large, &set}) {
        std::printf("%s: %zu file%s, %.1f megapixels, %.1f MiB, encoded at quality %d\n", s->Title.c_str(),
                    s->Files.size(), s->Files.size() == 1 ? "" : "s", s->Pixels / 1e6, s->Bytes / MiB, PhotoQuality);
        std::printf("  %-40s %8s %7s %7s %8s %9s %9s %8s\n", "", "wall s", "MP/s", "cpu s", "inner s", "inner cpu",
                    "peak MiB", "faults k");
        for (Row row : AllRows) {
            // MeasureOnce() is called for the large photograph without the parallel page, so that
            // row has neither results nor a failure, and the lookup further down would throw.
            if (row == Row::PageN && s == &large)
                continue;
            if (!opt_.Tools && (row == Row::Magick || row == Row::GraphicsMagick || row == Row::Vips))
                continue;
            const std::string label = RowLabel(row, jobsN_);
            auto failure = s->Failures.find(row);
            // The reason is printed alone only if no repetition succeeded. When some did, their
            // figures are shown and the failure follows on a line of its own.
            if (failure != s->Failures.end() && !s->Results.count(row)) {
                std::printf("  %-40s not measured: %s\n", label.c_str(), failure->second.c_str());
                continue;
            }
            const auto wall = WallOf(*s, row);
            std::vector<double> cpu;
            std::vector<double> faults;
            for (const Measurement& m : s->Results.at(row)) {
                cpu.push_back(m.Cpu);
                faults.push_back(m.Faults / 1000.0);
            }
            // Megapixels per second come from the median wall time: 24 megapixels in 0.5 s are
            // 48.0. Wall, CPU and inner times and the faults are medians, while the peak is the
            // worst repetition.
            std::printf("  %-40s %8s %7s %7s %8s %9s %9s %8s\n", label.c_str(), Fixed(wall, 3).c_str(),
                        Fixed(wall ? std::optional<double>(s->Pixels / 1e6 / *wall) : std::nullopt, 1).c_str(),
                        Fixed(Median(cpu), 2).c_str(), Fixed(InnerOf(*s, row), 3).c_str(),
                        Fixed(InnerOf(*s, row, true), 3).c_str(), Fixed(PeakOf(*s, row), 1).c_str(),
                        Fixed(Median(faults), 1).c_str());
            if (failure != s->Failures.end())
                std::printf("  %-40s later repetition failed: %s\n", "", failure->second.c_str());
        }
        std::printf("\n");
    }

    auto ratio = [](std::optional<double> a, std::optional<double> b) -> std::optional<double> {
        // A missing side or a divisor of zero makes the ratio missing too, so gaps travel through
        // to the table as "-" and to the verdict as "not measured".
        if (!a || !b || *b <= 0)
            return std::nullopt;
        return *a / *b;
    };
    auto verdict = [](std::optional<double> v, double limit, bool strict) -> std::string {
        if (!v)
            return "not measured";
        // The strict form is for "faster than": against another tool a ratio of exactly 1 is not
        // enough, whereas a limit such as 0.56 may be reached.
        return (strict ? *v < limit : *v <= limit) ? "met" : "MISSED";
    };

    std::printf("Ratios (below 1: the first is faster)                 large      set   target\n");
    struct RatioRow {
        std::string label;
        std::optional<double> large, set;
        std::string target;
    };
    const std::string n = std::to_string(jobsN_);
    // A page that takes 10 s with one worker and 5 s with all of them gives 0.50, which meets the
    // limit of 0.56.
    const auto parallel = ratio(WallOf(set, Row::PageN), WallOf(set, Row::Page1));
    const std::vector<RatioRow> rows = {
        {"run's thumbnail / decode floor (inner times)",
         ratio(InnerOf(large, Row::RunThumb), InnerOf(large, Row::Floor)),
         ratio(InnerOf(set, Row::RunThumb), InnerOf(set, Row::Floor)), "the paired rounds below carry the target"},
        {"run's thumbnail / decode floor (inner cpu)",
         ratio(InnerOf(large, Row::RunThumb, true), InnerOf(large, Row::Floor, true)),
         ratio(InnerOf(set, Row::RunThumb, true), InnerOf(set, Row::Floor, true)),
         "the same, robust to a busy machine"},
        {"run's thumbnail / libjpeg alone (inner)",
         ratio(InnerOf(large, Row::RunThumb), InnerOf(large, Row::LibjpegAlone)),
         ratio(InnerOf(set, Row::RunThumb), InnerOf(set, Row::LibjpegAlone)), "stricter reference"},
        {"decode floor / libjpeg alone (inner times)",
         ratio(InnerOf(large, Row::Floor), InnerOf(large, Row::LibjpegAlone)),
         ratio(InnerOf(set, Row::Floor), InnerOf(set, Row::LibjpegAlone)), "our source manager against libjpeg's"},
        {"MakeThumbnail + encode / decode floor (inner)", ratio(InnerOf(large, Row::Thumb), InnerOf(large, Row::Floor)),
         ratio(InnerOf(set, Row::Thumb), InnerOf(set, Row::Floor)), ""},
        {"bitmap decode / decode floor (inner times)", ratio(InnerOf(large, Row::Bitmap), InnerOf(large, Row::Floor)),
         ratio(InnerOf(set, Row::Bitmap), InnerOf(set, Row::Floor)), ""},
        {"page " + n + " workers / page 1 worker", std::nullopt, parallel,
         "<= 0.56 set: " + verdict(parallel, 0.56, false)},
    };
    std::vector<RatioRow> all = rows;
    const std::pair<Row, std::string> tools[] = {
        {Row::Magick, "ImageMagick"}, {Row::GraphicsMagick, "GraphicsMagick"}, {Row::Vips, "vipsthumbnail"}};
    if (opt_.Tools) {
        for (const auto& [tool, name] : tools) {
            // The page run with one worker also copies the files and writes the page, while a tool
            // only makes thumbnails, so this ratio includes more work on our side.
            const auto one = ratio(WallOf(set, Row::Page1), WallOf(set, tool));
            const bool reference = tool == Row::Vips;
            all.push_back({"page 1 worker / " + name, ratio(WallOf(large, Row::Page1), WallOf(large, tool)), one,
                           reference ? "reference only" : "< 1 set: " + verdict(one, 1.0, true)});
            all.push_back({"page " + n + " workers / " + name, std::nullopt,
                           ratio(WallOf(set, Row::PageN), WallOf(set, tool)), ""});
        }
    }
    for (const RatioRow& r : all)
        std::printf("  %-50s %7s  %7s   %s\n", r.label.c_str(), Fixed(r.large, 2).c_str(), Fixed(r.set, 2).c_str(),
                    r.target.c_str());

    // The paired rounds: the median of the per-round ratios, and the middle half of them.
    std::printf(
        "\nPaired rounds (%zu on the large photograph, %zu on the set): the three rows measured back\n"
        "to back, median of the rounds' ratios (middle half)        large                set           target\n",
        large.Rounds.size(), set.Rounds.size());
    // Only this ratio, on the large photograph, decides a target in this table. It is worked out
    // ahead of the rows because the target's text contains the verdict.
    const RoundSpread paired = RatiosOfRounds(large.Rounds, Row::RunThumb, Row::Floor);
    const struct {
        const char* Label;
        Row Top, Bottom;
        std::string Target;
    } pairedRows[] = {
        {"run's thumbnail / decode floor", Row::RunThumb, Row::Floor,
         "<= 1.10 large: " + verdict(paired.Median, 1.10, false)},
        {"run's thumbnail / libjpeg alone", Row::RunThumb, Row::LibjpegAlone, "stricter reference"},
        {"decode floor / libjpeg alone", Row::Floor, Row::LibjpegAlone, "our source manager against libjpeg's"},
    };
    for (const auto& r : pairedRows)
        std::printf("  %-40s %-20s %-20s %s\n", r.Label, Shown(RatiosOfRounds(large.Rounds, r.Top, r.Bottom)).c_str(),
                    Shown(RatiosOfRounds(set.Rounds, r.Top, r.Bottom)).c_str(), r.Target.c_str());

    std::printf("\nPeak memory of quiltview-cli over the set, against\n"
                "  files + 3 x largest decoded bitmap x workers + 100 MiB:\n");
    for (auto [row, workers] : {std::pair{Row::Page1, 1}, std::pair{Row::PageN, jobsN_}}) {
        // For 200 MiB of files, a largest bitmap of 60 MiB and 2 workers the bound is 200 + 3 x 60
        // x 2 + 100 = 660 MiB. It grows with the size of the set; ReportScale() applies a bound
        // that does not.
        const double bound = set.Bytes / MiB + 3.0 * set.LargestBitmap / MiB * workers + 100.0;
        const auto peak = PeakOf(set, row);
        std::printf("  %d worker%s: %8s MiB   bound %.1f + 3 x %.1f x %d + 100 = %.1f MiB   %s\n", workers,
                    workers == 1 ? " " : "s", Fixed(peak, 1).c_str(), set.Bytes / MiB, set.LargestBitmap / MiB, workers,
                    bound, peak ? (*peak <= bound ? "met" : "MISSED") : "not measured");
    }
    std::printf("\nwall s: the child process from fork to exit, median of %d repetitions; cpu s: its user +\n"
                "system time. inner s / inner cpu: the decoding or thumbnail loop as the child times it\n"
                "(reading the files included, process start and exit not). peak: ru_maxrss, the worst\n"
                "repetition. faults k: thousands of minor page faults (first touches of new memory, costly\n"
                "in a virtual machine). Tools run once per picture, one after another, each with its\n"
                "default threads; vipsthumbnail shrinks while decoding, so it does less work than an exact\n"
                "thumbnail and is shown for reference only. Thumbnail quality %d everywhere.\n",
                opt_.Reps, opt_.Quality);
}

void Harness::ReportScale() const
{
    constexpr double MiB = 1024.0 * 1024.0;
    {
        const Regeneration& r = regeneration_;
        // A time as a part of the first run's: 0.3 s after a first run of 6 s gives 0.05, within
        // the limit of 0.10. Without a first run there is nothing to compare with and the share is
        // missing.
        const auto share = [&](std::optional<double> t) -> std::optional<double> {
            if (!t || !r.First || *r.First <= 0)
                return std::nullopt;
            return *t / *r.First;
        };
        std::printf("\nRegenerating the set's page (%d workers, the thumbnail cache on, a page already there):\n",
                    jobsN_);
        if (!r.Failure.empty())
            std::printf("  not measured: %s\n", r.Failure.c_str());
        std::printf("  first run                                 %8s s\n", Fixed(r.First, 3).c_str());
        std::printf("  nothing changed                           %8s s   %s of the first  <= 0.10: %s  (%ld files "
                    "rewritten)\n",
                    Fixed(r.Unchanged, 3).c_str(), Fixed(share(r.Unchanged), 3).c_str(),
                    Verdict(share(r.Unchanged), 0.10).c_str(), r.FilesRewritten);
        std::printf("  one caption changed                       %8s s   %s of the first  <= 0.10: %s\n",
                    Fixed(r.Caption, 3).c_str(), Fixed(share(r.Caption), 3).c_str(),
                    Verdict(share(r.Caption), 0.10).c_str());
        std::printf("  one picture's bytes changed               %8s s   thumbnails made: %ld; equal to a run "
                    "without the cache: %s\n",
                    Fixed(r.Picture, 3).c_str(), r.MadeForPicture, r.SameAsFresh ? "yes" : "NO");
    }
    const RoundSpread upright1 = RatiosOfRounds(large_.Rounds, Row::RunThumb, Row::Floor);
    const RoundSpread upright3 = RatiosOfRounds(turned3_.Rounds, Row::RunThumb, Row::Floor);
    const RoundSpread upright6 = RatiosOfRounds(turned6_.Rounds, Row::RunThumb, Row::Floor);
    std::printf("\nPictures turned upright by their EXIF orientation: run's thumbnail / decode floor of the\n"
                "large photograph, paired rounds (%zu, %zu, %zu), median (middle half)\n",
                large_.Rounds.size(), turned3_.Rounds.size(), turned6_.Rounds.size());
    std::printf("  orientation 1 (as stored)                %-22s\n", Shown(upright1).c_str());
    // The text built in the conditional is a temporary that lives until the end of this statement.
    // Its c_str() may therefore be passed on here but not stored for later.
    std::printf("  orientation 3 (turned half round)        %-22s at today's speed: %s\n", Shown(upright3).c_str(),
                upright1.Median && upright3.Median
                    ? ("o3 / o1 " + Fixed(*upright3.Median / *upright1.Median, 3)).c_str()
                    : "not measured");
    std::printf("  orientation 6 (turned a quarter)         %-22s <= 1.30: %s\n", Shown(upright6).c_str(),
                Verdict(upright6.Median, 1.30).c_str());

    const RoundSpread versusLibjpeg = RatiosOfRounds(large_.Rounds, Row::RunThumb, Row::LibjpegAlone);
    // Taken from the wall times, since the command-line program reports no inner time. Process
    // start and exit are thus included on both sides.
    const RoundSpread page = RatiosOfRounds(large_.WallRounds, Row::Page1, Row::LibjpegAlone);
    std::printf("\nAgainst libjpeg alone (reading the whole file at once), the large photograph, paired\n"
                "rounds, median (middle half)\n");
    std::printf("  run's thumbnail / libjpeg alone (inner)   %-22s <= 1.07: %s\n", Shown(versusLibjpeg).c_str(),
                Verdict(versusLibjpeg.Median, 1.07).c_str());
    std::printf("  cli page of the photo / libjpeg alone (wall, processes)  %-22s <= 1.15: %s\n", Shown(page).c_str(),
                Verdict(page.Median, 1.15).c_str());

    std::printf("\nPeak memory of quiltview-cli: the set (%zu pictures) and the same set under ten names\n"
                "(%zu), medians of %d runs each in turns, against 64 MiB + workers x (largest file +\n"
                "largest decoder state + 16 MiB); the pictures are baseline, whose decoder state is a few\n"
                "rows (3 x width x 48 bytes here).\n",
                set_.Files.size(), set10_.Files.size(), opt_.Reps);
    std::uint64_t largestFile = 0, widest = 0;
    for (const std::string& f : set_.Files)
        largestFile = std::max<std::uint64_t>(largestFile, fs::file_size(f));
    // The longer side is taken as the width, so the estimate also covers a picture that stands
    // upright.
    for (const PhotoPlan& p : PhotoSetPlan(opt_.SetSize))
        widest = std::max<std::uint64_t>(widest, static_cast<std::uint64_t>(std::max(p.Width, p.Height)));
    // With a longest side of 6000 pixels this is 3 x 6000 x 48 = 864000 bytes, about 0.82 MiB per
    // worker.
    const double state = 3.0 * static_cast<double>(widest) * 48 / MiB;
    const auto median = [](const std::vector<double>& v) {
        // Median() would return 0 for an empty list, and a peak of 0 MiB would pass every bound;
        // an empty value cannot.
        return v.empty() ? std::nullopt : std::optional<double>(Median(v));
    };
    for (auto [workers, small, large] : {std::tuple{1, median(scale1_.Set), median(scale1_.Set10)},
                                         std::tuple{jobsN_, median(scaleN_.Set), median(scaleN_.Set10)}}) {
        // The number of pictures does not enter here. For a largest file of 10 MiB, a state of 0.8
        // MiB and 4 workers the bound is 64 + 4 x (10 + 0.8 + 16) = 171.2 MiB, for 40 pictures as
        // for 400.
        const double bound = 64.0 + workers * (largestFile / MiB + state + 16.0);
        // Tested in both directions, so neither peak may exceed the other by more than a tenth: 20
        // and 21 MiB pass, 20 and 23 do not.
        const bool within = small && large && *large <= *small * 1.10 && *small <= *large * 1.10;
        std::printf("  %d worker%s: %8s MiB for %zu, %8s MiB for %zu (%s)   bound %.1f MiB: %s\n", workers,
                    workers == 1 ? " " : "s", Fixed(small, 1).c_str(), set_.Files.size(), Fixed(large, 1).c_str(),
                    set10_.Files.size(), within ? "within 10%" : "NOT within 10%", bound,
                    small && large && std::max(*small, *large) <= bound ? "met" : "MISSED");
    }
}

namespace {

long CountFiles(const std::string& folder)
{
    // A folder that does not exist, or an error on the way, ends the walk with the count so far
    // and no exception. A cache that was never created therefore counts as 0. Only regular files
    // count, not folders.
    long n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        n += it->is_regular_file(ec) ? 1 : 0;
    return n;
}

// Modification times of the files of a folder, to tell which a run wrote.
std::map<std::string, fs::file_time_type> Times(const std::string& folder)
{
    // Looks at the folder itself and not below it. The times are compared for equality only, so
    // their resolution and epoch do not matter.
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::directory_iterator(folder))
        times[entry.path().filename().string()] = fs::last_write_time(entry.path());
    return times;
}

}  // namespace

void Harness::MeasureRegeneration()
{
    // The runs build on one another: the first fills the page folder and the cache, and each later
    // one changes a single thing against the state its predecessor left. Their order cannot be
    // changed without changing what they measure.
    Regeneration& r = regeneration_;
    if (opt_.Cli.empty()) {
        r.Failure = "quiltview-cli not found";
        return;
    }
    // The set as hard links in a folder of its own, so that one picture can be changed.
    const std::string root = out_ + "-regeneration";
    std::error_code ec;
    // Everything begins empty, the cache included; otherwise the first run would find thumbnails
    // and every share of it would come out too large.
    fs::remove_all(root, ec);
    fs::create_directories(root + "/pictures");
    fs::create_directories(root + "/page");
    fs::create_directories(root + "/fresh");
    std::vector<std::string> files;
    for (const std::string& f : set_.Files) {
        const std::string link = root + "/pictures/" + fs::path(f).filename().string();
        fs::create_hard_link(f, link, ec);
        files.push_back(link);
    }
    // Puts the cache inside the scratch folder. All runs here share it, the user's own cache is
    // left alone, and its files can be counted.
    const std::vector<std::pair<std::string, std::string>> cache = {{"XDG_CACHE_HOME", root + "/cache"}};
    // `files` is captured by reference, so every run is given the same names in the same order. A
    // failure is noted in the result and gives an empty time.
    const auto run = [&](const std::string& page, std::vector<std::string> extra) -> std::optional<double> {
        std::vector<std::string> argv{
            opt_.Cli, "--quiet", "--jobs", std::to_string(jobsN_), "--quality", std::to_string(opt_.Quality),
            "-o",     page};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), files.begin(), files.end());
        const ChildResult c = RunChild(argv, cache);
        if (!c.Ok) {
            r.Failure = c.Failure;
            return std::nullopt;
        }
        return c.WallSeconds;
    };
    const std::string page = root + "/page/index.html";
    r.First = run(page, {});
    // Must be taken between the two runs. After the second there would be no telling which files
    // it wrote.
    const auto before = Times(root + "/page");
    r.Unchanged = run(page, {});
    if (!r.First || !r.Unchanged)
        return;
    const auto after = Times(root + "/page");
    r.FilesRewritten = 0;
    // A file counts as rewritten when its time has changed and also when it was not there before.
    // Files that have disappeared are not noticed.
    for (const auto& [name, time] : after)
        r.FilesRewritten += before.count(name) && before.at(name) == time ? 0 : 1;

    const std::string captions = root + "/captions.txt";
    // The stream is a temporary and closes at the end of the statement, so the whole line is on
    // disk before the next run reads it. The format is the file name, a tab and the caption.
    std::ofstream(captions) << fs::path(files.front()).filename().string() << "\tA caption changed\n";
    r.Caption = run(page, {"--captions", captions});

    // One picture's bytes changed: the same pixels encoded again at another quality.
    const std::string changed = files[files.size() / 2];
    // The name is a hard link to the set's own picture, so it has to be removed before a new file
    // is written there. Writing through the link would change the picture in the set that all
    // later runs use.
    fs::remove(changed, ec);
    {
        qv::TJPEGImage picture;
        // Read from the set, because the link of that name is already gone. Both lists have the
        // same order, so the same index means the same picture.
        picture.LoadFromFile(set_.Files[files.size() / 2]);
        qv::TBitmap pixels;
        picture.DecodeTo(pixels);
        qv::TJPEGImage again;
        again.Assign(pixels);
        again.SetCompressionQuality(80);
        again.SaveToFile(changed);
    }
    // Counted after the caption run and right before the next, so the difference belongs to the
    // one changed picture.
    const long entries = CountFiles(root + "/cache");
    // The captions are given again. Leaving them out would change the page as well, and the run
    // would differ from the one before in two things.
    r.Picture = run(page, {"--captions", captions});
    r.MadeForPicture = CountFiles(root + "/cache") - entries;
    const std::string thumb = "Thumb" + fs::path(changed).filename().string();
    std::vector<std::string> argv{
        opt_.Cli, "--quiet", "--no-cache", "--quality", std::to_string(opt_.Quality), "-o", root + "/fresh/index.html",
        changed};
    const ChildResult fresh = RunChild(argv);
    // The files are read only if the run succeeded, as ReadWholeFile() throws on a missing one.
    // Equal bytes show that the shared cache gave the changed picture its new thumbnail and not
    // the old one.
    r.SameAsFresh = fresh.Ok && ReadWholeFile(root + "/fresh/" + thumb) == ReadWholeFile(root + "/page/" + thumb);
    fs::remove_all(root, ec);
}

void Harness::MeasureStyles()
{
    Styles& st = styles_;
    if (opt_.Cli.empty()) {
        st.Failure = "quiltview-cli not found";
        return;
    }
    // Half of the rounds asked for and never fewer than three: 21 gives 10, and 4 gives 3. Every
    // round runs the program over the whole set twice.
    const int rounds = std::max(3, opt_.Rounds / 2);
    const auto run = [&](bool responsive) -> std::optional<ChildResult> {
        // Emptied before each run, so both styles write into an empty folder and the thumbnails
        // summed below belong to one run only.
        ClearOut();
        std::vector<std::string> argv{
            opt_.Cli, "--quiet", "--jobs", "1", "--quality", std::to_string(opt_.Quality), "-o", out_ + "/index.html"};
        if (responsive)
            argv.push_back("--responsive");
        argv.insert(argv.end(), set_.Files.begin(), set_.Files.end());
        // Every thumbnail made, never taken from a cache.
        ChildResult r = RunChild(argv, {{"QUILTVIEW_THUMBNAIL_CACHE_MB", "0"}});
        if (!r.Ok) {
            st.Failure = r.Failure;
            return std::nullopt;
        }
        return r;
    };
    for (int k = 0; k < rounds; ++k) {
        std::optional<ChildResult> responsive, classic;
        // Alternating which goes first, so that neither always finds the caches warm.
        for (const bool responsiveRun : {k % 2 == 0, k % 2 != 0}) {
            (responsiveRun ? responsive : classic) = run(responsiveRun);
            // This has to happen inside the loop, since the next run empties the folder. In round
            // 0 the responsive page goes first. One reading is enough, as every round uses the
            // same files and settings.
            if (responsiveRun && responsive && k == 0) {
                // What the responsive page adds: its sharp thumbnails, against the 100-pixel ones.
                st.Pictures = set_.Files.size();
                for (const auto& entry : fs::directory_iterator(out_)) {
                    const std::string name = entry.path().filename().string();
                    // The longer prefix is tested first: a name that begins with "Thumb2x" also
                    // begins with "Thumb" and would otherwise be added to the ordinary thumbnails.
                    if (name.rfind("Thumb2x", 0) == 0) {
                        st.SharpBytes += entry.file_size();
                        ++st.SharpFiles;
                    } else if (name.rfind("Thumb", 0) == 0) {
                        st.ThumbnailBytes += entry.file_size();
                    }
                }
            }
        }
        // A failed run ends the rounds. Ratios already collected remain, but ReportStyles() sees
        // the failure text and prints that in place of them.
        if (!responsive || !classic)
            return;
        // Divided within the round, so a drift of the machine from round to round drops out of the
        // ratio.
        st.WallRatios.push_back(responsive->WallSeconds / classic->WallSeconds);
        st.CpuRatios.push_back(responsive->CpuSeconds / classic->CpuSeconds);
        st.ResponsiveCpu.push_back(responsive->CpuSeconds);
        st.ClassicCpu.push_back(classic->CpuSeconds);
    }
    ClearOut();
}

void Harness::ReportStyles() const
{
    const Styles& st = styles_;
    std::printf("\nThe responsive page against the classic one: quiltview-cli over the set (%zu pictures),\n"
                "1 worker, no cache, %zu paired rounds (the order alternating); median of the per-round\n"
                "ratios (middle half)\n",
                set_.Files.size(), st.WallRatios.size());
    if (!st.Failure.empty()) {
        std::printf("  not measured: %s\n", st.Failure.c_str());
        return;
    }
    const RoundSpread wall = SpreadOf(st.WallRatios);
    const RoundSpread cpu = SpreadOf(st.CpuRatios);
    std::printf("  %-44s %-22s %s\n", "responsive / classic, wall time", Shown(wall).c_str(),
                ("<= 1.05: " + Verdict(wall.Median, 1.05)).c_str());
    std::printf("  %-44s %-22s %s\n", "responsive / classic, CPU time", Shown(cpu).c_str(),
                ("<= 1.05: " + Verdict(cpu.Median, 1.05)).c_str());
    // SpreadOf() is used for its median because it gives nothing for an empty list, which prints
    // as "-", where Median() would give 0.
    std::printf("  %-44s %s s responsive, %s s classic\n", "CPU seconds per run (medians)",
                Fixed(SpreadOf(st.ResponsiveCpu).Median, 2).c_str(), Fixed(SpreadOf(st.ClassicCpu).Median, 2).c_str());
    // Pictures is set only once a responsive run has succeeded, so this also guards the divisions.
    // Sharp thumbnails of 400000 bytes in all over 40 pictures come to 10000 bytes per picture.
    if (st.Pictures > 0)
        std::printf("  %-44s %.0f bytes (%zu sharp thumbnails; the 100-pixel ones %.0f bytes each)\n",
                    "extra bytes per picture", static_cast<double>(st.SharpBytes) / st.Pictures, st.SharpFiles,
                    static_cast<double>(st.ThumbnailBytes) / st.Pictures);
}

int Harness::Run()
{
    // Resolved through the kernel's link and not taken from argv[0], which may be a bare name or a
    // relative path.
    self_ = fs::canonical("/proc/self/exe").string();
    // Per process, so that two runs sharing the pictures never clear each other's output.
    out_ = opt_.Work + "/out-" + std::to_string(getpid());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // At least 2 unless --jobs says otherwise, so that the parallel row differs from the one with
    // a single worker even on one core.
    jobsN_ = opt_.Jobs > 0 ? opt_.Jobs : std::max(2, static_cast<int>(cores));
    FindTools();
    // The order matters: the second call copies sizes from large_ and links the files of set_,
    // both of which the first fills in. If the first fails the second is not run.
    if (!PreparePictures() || !PrepareScaleSubjects())
        return 1;

    std::printf("quiltview-speed: %u cores, %s\n", cores, CpuModel().c_str());
    // The library packs its version into one number with three digits for each of the lower parts:
    // 1002003 would print as 1.2.3.
    std::printf("  libjpeg-turbo %d.%d.%d (API %d), thumbnail quality %d, %d repetitions\n",
                LIBJPEG_TURBO_VERSION_NUMBER / 1000000, LIBJPEG_TURBO_VERSION_NUMBER / 1000 % 1000,
                LIBJPEG_TURBO_VERSION_NUMBER % 1000, JPEG_LIB_VERSION, opt_.Quality, opt_.Reps);
    std::printf("  quiltview-cli: %s\n", opt_.Cli.empty() ? "not found" : opt_.Cli.c_str());
    if (opt_.Tools) {
        // Comes after FindTools() for the paths and after PreparePictures() for the tiny picture;
        // the loop below prints its results.
        MeasureStartup();
        for (const Tool* t : {&magick_, &gm_, &vips_})
            if (!t->Path.empty())
                std::printf("  %s: %s; one call on a 16 x 16 picture: %s s\n", t->Path.c_str(), t->Version.c_str(),
                            Fixed(t->Startup, 3).c_str());
    }
    std::printf("  pictures: %s\n", (opt_.Work + "/" + PhotoVersion).c_str());
    const double load = LoadAverage();
    if (load > 0.5)
        std::printf("  WARNING: load average %.2f before the run: other work shares the cores, so wall times\n"
                    "  and the parallel ratio are not final figures; measure on a quiet machine.\n",
                    load);
    // Progress goes to the error stream, which is not buffered. Without this flush the heading
    // could appear after it when both go to one file.
    std::fflush(stdout);

    // A short cut for work on the responsive page alone. The pictures and all subjects have been
    // prepared by now, but no other measurement is made and no other table printed.
    if (opt_.StylesOnly) {
        const double start = Now();
        std::fprintf(stderr, "the responsive page against the classic one ...");
        MeasureStyles();
        std::fprintf(stderr, " %.0f s\n", Now() - start);
        std::error_code ec;
        fs::remove_all(out_, ec);
        ReportStyles();
        return 0;
    }

    for (int rep = 1; rep <= opt_.Reps; ++rep) {
        const double start = Now();
        std::fprintf(stderr, "repetition %d of %d ...", rep, opt_.Reps);
        // Without the parallel page: the subject is a single picture, and Report() leaves that row
        // out for it.
        MeasureOnce(large_, false);
        MeasureOnce(set_, true);
        std::fprintf(stderr, " %.0f s\n", Now() - start);
    }
    {
        const double start = Now();
        // A quarter of the rounds, at least three: 21 gives 5, and 8 gives 3 where the division
        // alone would give 2.
        const int setRounds = std::max(3, opt_.Rounds / 4);
        std::fprintf(stderr, "paired rounds: %d on the large photograph, %d on the set ...", opt_.Rounds, setRounds);
        MeasureRounds(large_, opt_.Rounds);
        MeasureRounds(set_, setRounds);
        std::fprintf(stderr, " %.0f s\n", Now() - start);
    }
    {
        const double start = Now();
        std::fprintf(stderr, "upright pictures: %d paired rounds each for orientations 3 and 6 ...", opt_.Rounds);
        MeasureRounds(turned3_, opt_.Rounds);
        MeasureRounds(turned6_, opt_.Rounds);
        std::fprintf(stderr, " %.0f s\n", Now() - start);
    }
    {
        const double start = Now();
        std::fprintf(stderr, "regenerating the set's page ...");
        MeasureRegeneration();
        std::fprintf(stderr, " %.0f s\n", Now() - start);
    }
    {
        const double start = Now();
        std::fprintf(stderr, "the set and the set under ten names (%zu pictures), %d times with 1 and %d workers ...",
                     set10_.Files.size(), opt_.Reps, jobsN_);
        for (int rep = 0; rep < opt_.Reps; ++rep) {
            // Page() is called directly and not through Measure(), so these peaks stay out of the
            // table's results and an earlier failure of the row does not prevent the attempt. The
            // set and its tenfold version run right after each other, which makes their peaks
            // comparable.
            for (auto [peaks, row, workers] :
                 {std::tuple{&scale1_, Row::Page1, 1}, std::tuple{&scaleN_, Row::PageN, jobsN_}}) {
                if (const auto m = Page(set_, row, workers))
                    peaks->Set.push_back(m->Peak);
                if (const auto m = Page(set10_, row, workers))
                    peaks->Set10.push_back(m->Peak);
            }
        }
        std::fprintf(stderr, " %.0f s\n", Now() - start);
    }
    {
        const double start = Now();
        std::fprintf(stderr, "the responsive page against the classic one ...");
        MeasureStyles();
        std::fprintf(stderr, " %.0f s\n", Now() - start);
    }
    std::error_code ec;
    // The scratch folder goes before the reports are printed; they need only the numbers held in
    // memory, the plans and the pictures themselves.
    fs::remove_all(out_, ec);
    Report(large_, set_);
    ReportScale();
    ReportStyles();
    // The run itself keeps a core busy, and every core during the parallel page run; a
    // load beyond that is someone else's.
    const double after = LoadAverage();
    if (after > jobsN_ + 0.5)
        std::printf("\nWARNING: load average %.2f at the end: other work competed during the run.\n", after);
    return 0;
}

std::string DefaultWorkDir()
{
    // A variable that is set but empty counts as not set, here and for TMPDIR below. An empty path
    // would otherwise put the pictures in the root folder or fail later.
    if (const char* dir = std::getenv("QUILTVIEW_BENCH_DIR"); dir && *dir)
        return dir;
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/quiltview-speed";
}

std::string DefaultCli()
{
#ifdef QV_CLI_PATH
    // The path is fixed when this program is built, so it is used only if something is there now.
    // Otherwise PATH is searched, and an empty result makes every page row report that the program
    // was not found.
    if (fs::exists(QV_CLI_PATH))
        return QV_CLI_PATH;
#endif
    return FindProgram({"quiltview-cli"});
}

}  // namespace

int main(int argc, char** argv)
{
    // Tested before any option is parsed, since a child's arguments follow other rules. The
    // harness starts itself this way, and the mode must be present, hence at least three
    // arguments.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc, argv);

    Options opt;
    // The defaults are filled in first, so an option given on the command line replaces them.
    opt.Work = DefaultWorkDir();
    opt.Cli = DefaultCli();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves the loop's own index forward through the reference, so the value is not taken for
        // an option in the next turn. Without a following argument the program ends with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](int lo, int hi) {
            const std::string v = value();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // Characters left over after the number are refused, so "12x" fails. An empty value
            // parses as 0 and falls below the lower limit, which is 1 in every call. Numbers too
            // large for a long are cut to its largest value by strtol and fail against the upper
            // limit.
            if (*end || n < lo || n > hi) {
                std::fprintf(stderr, "%s takes a number from %d to %d\n", a.c_str(), lo, hi);
                std::exit(2);
            }
            return static_cast<int>(n);
        };
        if (a == "--reps")
            opt.Reps = number(1, 100);
        else if (a == "--rounds")
            opt.Rounds = number(1, 1000);
        else if (a == "--set-size")
            opt.SetSize = number(1, 1000);
        else if (a == "--quality")
            opt.Quality = number(1, 100);
        else if (a == "--jobs")
            opt.Jobs = number(1, 256);
        else if (a == "--work")
            opt.Work = value();
        else if (a == "--cli")
            opt.Cli = fs::absolute(value()).string();
        else if (a == "--no-tools")
            opt.Tools = false;
        else if (a == "--styles-only")
            opt.StylesOnly = true;
        else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            Usage();
            return 2;
        }
    }
    try {
        // The folder has to exist first, because canonical() throws for a path that does not.
        fs::create_directories(opt.Work);
        // Made absolute, so every picture and output path built from it means the same thing in
        // each child process.
        opt.Work = fs::canonical(opt.Work).string();
        return Harness(opt).Run();
    } catch (const std::exception& e) {
        // Reached by errors outside the measured children, such as a folder that cannot be created
        // or a picture that cannot be read. A failed measurement does not come here; it is noted
        // in its table row.
        std::fprintf(stderr, "quiltview-speed: %s\n", e.what());
        return 1;
    }
}
