#pragma once
// The command line: options and inputs as typed, checked for form only (numbers in
// range, known words, values present). Files are looked at later.

#include "GeneratePage.h"
#include "Selection.h"

#include <optional>
#include <string>
#include <vector>

namespace qvcli {

inline constexpr const char* Program = "quiltview-cli";

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitInterrupted = 130;

// A command line that cannot be run: exit status 2 and the usage after the reason.
struct UsageError {
    std::string Reason;
};

// A picture or a folder of pictures, or a list file of them, in command-line order.
struct Input {
    enum class Kind { Path, List };
    Kind What;
    std::string Value;
};

// The page settings given on the command line. Those not given come from the page of
// --from, or else are the settings dialog's first values.
struct GivenSettings {
    std::optional<int> Columns;
    std::optional<int> LineSize;
    std::optional<std::string> CaptionAlign;
    std::optional<int> Quality;
    std::optional<qv::PageStyle> Style;  // --responsive or --classic
    qv::PageSettings Over(qv::PageSettings base) const;
};

struct Arguments {
    GivenSettings Settings;
    // The page read back to start from; the page written defaults to it.
    std::optional<std::string> FromPage;
    std::optional<qv::SelectionOrder> Sort;
    std::optional<std::string> Title;
    std::optional<std::string> HeaderFile;
    std::optional<std::string> FooterFile;
    std::optional<std::string> CaptionsFile;
    // Pictures of the --from page to take off it, by name (matched as --captions names are).
    std::vector<std::string> Remove;
    std::string PagePath;  // as typed, "" when not given; PagePathFor gives the one written
    std::vector<Input> Inputs;
    bool NulSeparatedLists = false;
    bool KeepGoing = false;
    bool SkipDuplicates = false;
    bool Force = false;
    bool Quiet = false;
    bool IgnoreOrientation = false;
    bool StripLocation = false;
    bool NoCache = false;
    // The files of pictures no longer on the page go to the trash.
    bool Prune = false;
    // Pictures without a caption take the description the photo carries.
    bool CaptionsFromPhotos = false;
    int Jobs = 0;
    bool Help = false;
    bool Version = false;
};

// UsageError for anything the command line gets wrong.
Arguments ParseArguments(int argc, char** argv);

// The usage block and the whole --help text.
const char* UsageText();
const char* HelpText();

// The page path written for `typed`: a name without an extension gets ".html", as in the
// window's save dialog ("album" -> "album.html", "album." -> "album.html").
std::string PagePathFor(const std::string& typed);

}  // namespace qvcli
