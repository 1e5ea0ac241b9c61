// quiltview-cli: the page generator for scripts and large sets of pictures. The same
// engine as the window: for the same pictures, captions, texts and settings both write
// the same files.

#include "Errors.h"
#include "FileIO.h"
#include "GeneratePage.h"
#include "JPEGImage.h"
#include "PageFormat.h"
#include "Selection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#ifndef QV_VERSION
#define QV_VERSION "unknown"
#endif

namespace {

constexpr const char* Program = "quiltview-cli";

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

const char* const UsageLine =
    "usage: quiltview-cli [--columns N] [--border N] [--caption-align Top|Left|Right|Bottom]\n"
    "                     [--quality Q] [--header FILE] [--footer FILE] [--captions FILE]\n"
    "                     [--jobs N] -o PAGE PICTURE...\n";

const char* const HelpText =
    "Writes PAGE, an HTML page with a table of 100-pixel-wide thumbnails of the JPEG\n"
    "PICTUREs, each linking to a copy of its picture. Into PAGE's folder go, for each\n"
    "picture NAME, the thumbnail ThumbNAME and the copy NAME.\n"
    "\n"
    "  -o PAGE                the page file to write (required)\n"
    "  --columns N            thumbnails per table row, 1 to 1000 (default 5)\n"
    "  --border N             the table's border width, 0 to 999 (default 1)\n"
    "  --caption-align WORD   where captions stand beside the thumbnails: Top, Left,\n"
    "                         Right or Bottom (default Bottom)\n"
    "  --quality Q            JPEG quality of the thumbnails, 1 to 100 (default 100)\n"
    "  --header FILE          the text above the table (UTF-8; default: a plain HTML head)\n"
    "  --footer FILE          the lines below the table (default: </BODY> and </HTML>)\n"
    "  --captions FILE        UTF-8 lines NAME<TAB>CAPTION; NAME is a picture's file name\n"
    "                         without folder, matched ignoring case\n"
    "  --jobs N               threads making thumbnails, 1 to 1024; 0 or absent: one per core\n"
    "  --help                 show this text\n"
    "  --version              show the version\n"
    "\n"
    "Pictures are taken in argument order; a picture with the same file name as an\n"
    "earlier one (ignoring case) is skipped with a warning. Exit status: 0 when the page\n"
    "is written, 1 on an error (files of the pictures before the failing one stay, the\n"
    "page is not written), 2 on bad usage.\n";

struct UsageError {
    std::string reason;
};

struct Arguments {
    qv::PageSettings settings;
    std::optional<std::string> headerFile;
    std::optional<std::string> footerFile;
    std::optional<std::string> captionsFile;
    std::optional<std::string> pagePath;
    int jobs = 0;
    std::vector<std::string> pictures;
    bool help = false;
    bool version = false;
};

int ParseNumber(const std::string& option, const std::string& text, int low, int high)
{
    std::size_t used = 0;
    long value = 0;
    bool ok = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-');
    if (ok) {
        try {
            value = std::stol(text, &used, 10);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok || used != text.size())
        throw UsageError{option + " needs a whole number, not '" + text + "'"};
    if (value < low || value > high)
        throw UsageError{option + " must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " + text};
    return static_cast<int>(value);
}

Arguments ParseArguments(int argc, char** argv)
{
    Arguments args;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
            args.pictures.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            args.help = true;
            continue;
        }
        if (arg == "--version") {
            args.version = true;
            continue;
        }
        // "--name=value" or "--name value"; "-oPAGE" or "-o PAGE".
        std::string name = arg;
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2) {
            name = "-o";
            value = arg.substr(2);
        }
        static const std::vector<std::string> known = {"--columns",  "--border", "--caption-align",
                                                       "--quality",  "--header", "--footer",
                                                       "--captions", "--jobs",   "-o"};
        bool isKnown = false;
        for (const std::string& k : known)
            isKnown = isKnown || k == name;
        if (!isKnown)
            throw UsageError{"unknown option " + arg};
        if (!value) {
            if (i + 1 >= argc)
                throw UsageError{name + " needs a value"};
            value = argv[++i];
        }

        if (name == "--columns") {
            args.settings.Columns = ParseNumber(name, *value, 1, 1000);
        } else if (name == "--border") {
            args.settings.LineSize = ParseNumber(name, *value, 0, 999);
        } else if (name == "--quality") {
            args.settings.Quality = ParseNumber(name, *value, 1, 100);
        } else if (name == "--jobs") {
            args.jobs = ParseNumber(name, *value, 0, 1024);
        } else if (name == "--caption-align") {
            if (*value != "Top" && *value != "Left" && *value != "Right" && *value != "Bottom")
                throw UsageError{"--caption-align must be Top, Left, Right or Bottom, not '" + *value + "'"};
            args.settings.CaptionAlign = *value;
        } else if (name == "--header") {
            args.headerFile = *value;
        } else if (name == "--footer") {
            args.footerFile = *value;
        } else if (name == "--captions") {
            args.captionsFile = *value;
        } else {
            if (value->empty())
                throw UsageError{"the page file name is empty"};
            args.pagePath = *value;
        }
    }
    if (args.help || args.version)
        return args;
    if (!args.pagePath)
        throw UsageError{"no page file given (-o PAGE)"};
    if (args.pictures.empty())
        throw UsageError{"no pictures given"};
    return args;
}

std::string ReadTextFile(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = qv::ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void Warn(const std::string& text) { std::cerr << Program << ": warning: " << text << '\n'; }

// NAME<TAB>CAPTION lines; empty lines are skipped, a later line for the same name wins.
struct CaptionLine {
    std::string name;
    std::string caption;
};

std::vector<CaptionLine> ReadCaptions(const std::string& path)
{
    std::string text = ReadTextFile(path);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);  // editors that save UTF-8 with a byte-order mark
    std::vector<CaptionLine> captions;
    int number = 0;
    for (const std::string& line : qv::SplitLines(text)) {
        ++number;
        if (line.empty())
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            throw qv::Exception(path + ":" + std::to_string(number) + ": no TAB between name and caption");
        captions.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return captions;
}

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int signal)
{
    if (interrupted) {
        // Asked twice: stop at once, as without the handler.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    interrupted = 1;
}

// Ctrl-C stops the run between pictures, so that no temporary file is left behind
// and the files written so far are whole.
void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// One picture of the command line: loaded, or skipped because its name is taken.
struct Planned {
    std::string path;
    std::string name;
    bool skipped = false;
    std::unique_ptr<qv::TJPEGPic> picture;
    std::exception_ptr failure;
};

// Reading the files is a serial prelude that would leave all but one core idle, so
// `jobs` threads share it. Only the loading runs out of order: its outcome is taken
// in command-line order afterwards, so warnings, the failure reported and what was
// loaded before it are those of loading one after another.
void LoadPictures(std::vector<Planned>& plan, int jobs)
{
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailed{plan.size()};
    auto work = [&] {
        for (std::size_t i; (i = next++) < plan.size();) {
            Planned& item = plan[i];
            // Pictures after a failure are never used: not worth reading.
            if (item.skipped || i > firstFailed.load())
                continue;
            try {
                auto picture = std::make_unique<qv::TJPEGPic>();
                // Only the header now: the bytes are read by the worker that needs them and
                // let go once its files are written, so memory does not grow with the pictures.
                picture->LoadHeaderFromFile(item.path);
                item.picture = std::move(picture);
            } catch (...) {
                item.failure = std::current_exception();
                for (std::size_t seen = firstFailed.load(); i < seen && !firstFailed.compare_exchange_weak(seen, i);) {}
            }
        }
    };
    if (jobs <= 0)
        jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (int k = 1; k < jobs && static_cast<std::size_t>(k) < plan.size(); ++k) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: this thread does the rest
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

int Run(const Arguments& args)
{
    // The selection, built as the window builds it: in order, no two names alike.
    std::vector<Planned> plan;
    qv::Selection selection;
    std::set<std::u32string> names;
    for (const std::string& path : args.pictures) {
        Planned item;
        item.path = path;
        item.name = qv::NameOf(path);
        item.skipped = !names.insert(qv::NameKey(item.name)).second;
        plan.push_back(std::move(item));
    }
    LoadPictures(plan, args.jobs);
    for (Planned& item : plan) {
        if (item.skipped) {
            Warn("skipping " + item.path + ": a picture named " + item.name + " is already in the page");
            continue;
        }
        if (item.failure)
            std::rethrow_exception(item.failure);
        selection.Append(item.name, std::move(item.picture));
    }
    const std::vector<qv::PageEntry> entries = selection.PageEntries();

    if (args.captionsFile) {
        for (const CaptionLine& line : ReadCaptions(*args.captionsFile)) {
            bool found = false;
            for (const qv::PageEntry& entry : entries) {
                if (qv::SameNameIgnoringCase(entry.Name, line.name)) {
                    entry.Picture->Caption = line.caption;
                    found = true;
                }
            }
            if (!found)
                Warn("no picture named " + line.name + " for its caption in " + *args.captionsFile);
        }
    }

    // Read as the window's editors give their texts, so that the same text makes the same page.
    const std::string header =
        args.headerFile ? qv::PageTextFromEditor(ReadTextFile(*args.headerFile)) : qv::DefaultHeaderText();
    const std::vector<std::string> footer = qv::SplitLines(
        args.footerFile ? qv::PageTextFromEditor(ReadTextFile(*args.footerFile)) : qv::DefaultFooterText());

    qv::GenerateOptions options;
    options.Jobs = args.jobs;
    options.Cancelled = [] { return interrupted != 0; };
    if (::isatty(STDERR_FILENO)) {
        options.Progress = [](int k, int n, const std::string& name) {
            std::cerr << '[' << k << '/' << n << "] " << name << std::endl;
        };
    }
    qv::GeneratePage(*args.pagePath, entries, header, footer, args.settings, options);
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    try {
        args = ParseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << Program << ": " << e.reason << '\n' << UsageLine;
        return ExitUsage;
    }
    if (args.help) {
        std::cout << UsageLine << '\n' << HelpText;
        return ExitOk;
    }
    if (args.version) {
        std::cout << Program << ' ' << QV_VERSION << '\n';
        return ExitOk;
    }

    CatchInterrupts();
    try {
        return Run(args);
    } catch (const qv::EAbort&) {
        std::cerr << Program << ": interrupted; the page was not written\n";
        return ExitInterrupted;
    } catch (const qv::Exception& e) {
        std::cerr << Program << ": " << e.Message() << '\n';
    } catch (const std::bad_alloc&) {
        std::cerr << Program << ": Out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << Program << ": " << e.what() << '\n';
    }
    return ExitFailed;
}
