/*
 * Turns argv into one Arguments value in a single pass from left to right, and holds the usage and
 * help texts. An argument is taken as an input, as a switch without a value, or as an option whose
 * value a helper checks and converts. The first mistake throws UsageError, so a caller gets a
 * whole result or none. Rules that join several options wait until the pass is over, because
 * options may come in any order. Settings stay optional, so that GivenSettings::Over can lay just
 * the typed ones over a base, and PagePathFor completes the page name, which is stored as typed.
 */
#include "Arguments.h"

#include "Utf8.h"

#include <cctype>
#include <exception>

namespace qvcli {

namespace {

// The usage block and the option lines keep the shape packaging/cli-help-for-help2man
// expects: "usage:" lines up to the first empty line, a second form starting "or:", then
// paragraphs and options.
const char* const Usage = "usage: quiltview-cli [--columns N] [--border N] [--caption-align WORD] [--quality Q]\n"
                          "                     [--title TEXT | --header FILE] [--footer FILE] [--captions FILE]\n"
                          "                     [--files-from LIST [-0]] [--sort WORD] [--keep-going] [--force]\n"
                          "                     [--skip-duplicates] [--ignore-orientation] [--strip-location]\n"
                          "                     [--responsive | --classic] [--captions-from-photos] [--prune]\n"
                          "                     [--no-cache] [--quiet] [-j N] -o PAGE [PICTURE | FOLDER]...\n"
                          "   or: quiltview-cli --from PAGE [--remove NAME]... [OPTION]... [-o OUT]\n"
                          "                     [PICTURE | FOLDER]...\n";

// The limits named in this text are written a second time as literals in ParseArguments: 1 to 1000
// for --columns, 0 to 999 for --border, 1 to 100 for --quality and 0 to 1024 for --jobs. Nothing
// ties the two together, so a changed limit, a new option or a new word for --caption-align or
// --sort has to be edited in both places.
const char* const Help = "Writes PAGE, an HTML page with a table of 100-pixel-wide thumbnails of the JPEG\n"
                         "and HEIC PICTUREs, each linking to a copy of its picture. Into PAGE's folder go, for\n"
                         "each picture NAME, the thumbnail ThumbNAME and the copy NAME; for a HEIC or HEIF\n"
                         "picture IMG.HEIC, a full-size JPEG IMG.jpg made from it (with its EXIF and colour\n"
                         "profile) and its thumbnail ThumbIMG.jpg. With --from, a page written\n"
                         "before is read back and written again, in its place or as OUT, with the changes that\n"
                         "the options and the PICTUREs given make.\n"
                         "\n"
                         "  -o PAGE                the page file to write (required without --from); a name\n"
                         "                         without an extension gets \".html\"\n"
                         "  --from PAGE            start from PAGE, a page Quiltview wrote: its header, footer,\n"
                         "                         pictures, captions and settings (see Reopening a page)\n"
                         "  --columns N            thumbnails per table row, 1 to 1000 (default 5)\n"
                         "  --border N             the table's border width, 0 to 999 (default 1)\n"
                         "  --caption-align WORD   where captions stand beside the thumbnails: Top, Left,\n"
                         "                         Right or Bottom, in any case (default Bottom)\n"
                         "  --quality Q            JPEG quality of the thumbnails, 1 to 100 (default 100)\n"
                         "  --responsive           a page for phones and sharp screens: the thumbnails flow\n"
                         "                         into as many columns as fit (at most N), each with a\n"
                         "                         second thumbnail, Thumb2xNAME, 200 pixels wide\n"
                         "  --classic              the table page (the default; with --from, turns a\n"
                         "                         responsive page back into a table)\n"
                         "  --title TEXT           the text of the header's <TITLE> (plain text)\n"
                         "  --header FILE          the text above the table (default: a plain HTML head)\n"
                         "  --footer FILE          the lines below the table (default: </BODY> and </HTML>)\n"
                         "  --captions FILE        lines NAME<TAB>CAPTION; NAME is a picture's file name\n"
                         "                         without folder, matched ignoring case and Unicode normal\n"
                         "                         form; CAPTION is HTML\n"
                         "  --captions-from-photos a picture without a caption takes the description its\n"
                         "                         photo carries (XMP, IPTC or EXIF), as text\n"
                         "  --remove NAME          take the picture NAME off the --from page (matched as\n"
                         "                         --captions names are); may be given again\n"
                         "  --prune                move the files of pictures no longer on the page to the\n"
                         "                         desktop's trash (see Pictures taken off a page)\n"
                         "  --files-from LIST      more pictures and folders, one per line, from the file\n"
                         "                         LIST (- for standard input); for lists of any length\n"
                         "  -0, --null             names in LIST end with a NUL byte (find -print0)\n"
                         "  --sort WORD            put all the pictures in order: name (as the window's file\n"
                         "                         list sorts names) or taken (the EXIF DateTimeOriginal, else\n"
                         "                         the file's modification time)\n"
                         "  --keep-going           leave out, with a warning, each picture that cannot be\n"
                         "                         read or decoded; the page holds the others (status 1)\n"
                         "  --skip-duplicates      leave out, with a warning, a picture whose file name an\n"
                         "                         earlier one has (ignoring case), instead of refusing\n"
                         "  --ignore-orientation   thumbnails of the pictures as stored, not turned upright\n"
                         "                         by their EXIF orientation\n"
                         "  --strip-location       copies without the place where the picture was taken\n"
                         "                         (GPS); nothing else in them changes\n"
                         "  --no-cache             make every thumbnail, and keep none, without the cache\n"
                         "  --force                replace files in PAGE's folder that Quiltview did not\n"
                         "                         write for this page, and a PAGE Quiltview did not write\n"
                         "  --quiet                no progress, warnings, notes or summary; errors still show\n"
                         "  -j, --jobs N           threads making thumbnails, 1 to 1024; 0 or absent: one\n"
                         "                         per core\n"
                         "  --help                 show this text\n"
                         "  --version              show the version\n"
                         "\n"
                         "Pictures and folders:\n"
                         "Pictures are taken in the order given. A FOLDER adds its JPEG and HEIC files\n"
                         "(*.jpg, *.jpeg, *.heic and *.heif in any case; not hidden ones, not those of\n"
                         "subfolders), sorted by name as\n"
                         "the window's file list sorts them; in PAGE's own folder the thumbnails of an\n"
                         "earlier run (ThumbNAME and Thumb2xNAME beside NAME) are left out. Two pictures with\n"
                         "the same file name (ignoring case) would share one copy: the run is refused, naming\n"
                         "both, unless --skip-duplicates is given. Every option and file given (header,\n"
                         "footer, captions, lists) is checked before the first picture is read. On a\n"
                         "terminal, progress shows on one line and a summary ends the run.\n"
                         "\n"
                         "Reopening a page:\n"
                         "--from PAGE reads the page back: its header and footer, its pictures in order, each\n"
                         "loaded from its copy beside PAGE, with their captions, its border, caption position\n"
                         "and columns, its style, and the quality its thumbnails were made at (100 when none\n"
                         "tells). An option given replaces what the page has: --columns, --border,\n"
                         "--caption-align, --quality, --responsive and --classic their setting, --header and --footer "
                         "the whole text, --title the text of\n"
                         "the page header's <TITLE>, --captions the captions of the pictures it names (the\n"
                         "others keep theirs). The PICTUREs given are added after the page's pictures; --sort\n"
                         "puts them all in order. The page is written to OUT, by default PAGE itself. A PAGE\n"
                         "that Quiltview did not write, or that was changed by hand beyond recognition, is\n"
                         "refused with what could not be read, and nothing is written. --remove NAME takes\n"
                         "a picture off the page; a NAME the page does not have stops the run. With\n"
                         "--keep-going a picture whose copy is missing or unreadable is left out.\n"
                         "\n"
                         "Pictures taken off a page:\n"
                         "The thumbnails and copies of pictures no longer on the page are named at the end\n"
                         "of the run; --prune moves them to the desktop's trash (never deleting them). Only\n"
                         "files Quiltview wrote for this page and that are unchanged since go: each run\n"
                         "records them, with their inode and times, in $XDG_STATE_HOME/quiltview/pages (by\n"
                         "default ~/.local/state/quiltview/pages), and never a picture's own file.\n"
                         "\n"
                         "Thumbnails and copies:\n"
                         "Pictures are turned upright by their EXIF orientation before they are scaled, as\n"
                         "browsers show them (--ignore-orientation: as stored). Thumbnails are kept in a cache,\n"
                         "$XDG_CACHE_HOME/quiltview (by default ~/.cache/quiltview), of at most\n"
                         "QUILTVIEW_THUMBNAIL_CACHE_MB mebibytes (default 1024; 0 turns it off): a thumbnail is\n"
                         "made again only when its picture's bytes, the quality or the way thumbnails are made\n"
                         "change, and the files are the same with the cache or without it. A file that\n"
                         "already holds what would be written into it is not written again, so a run with\n"
                         "nothing changed writes nothing. The copies are the pictures' own bytes; at the end a\n"
                         "line tells how many of the pictures carry the place where they were taken (GPS).\n"
                         "--strip-location removes it from their copies, and is refused, before anything is\n"
                         "written, for a picture whose copy would be its own file. Copies keep their\n"
                         "pictures' modification time. --captions-from-photos gives a picture without a\n"
                         "caption the description its photo carries: XMP dc:description, else IPTC\n"
                         "Caption-Abstract, else EXIF ImageDescription, not blank and not what cameras\n"
                         "write into every picture; it is text, escaped for HTML.\n"
                         "\n"
                         "Captions, header and footer:\n"
                         "A caption is HTML: markup in it takes effect in the page, so write < as &lt; and\n"
                         "& as &amp; where they are meant as text. The captions, header and footer files\n"
                         "must be UTF-8 (a byte-order mark is allowed); LF and CR LF line ends both serve.\n"
                         "\n"
                         "Files in the page's folder:\n"
                         "Thumbnails and copies replace the files Quiltview wrote for this page: those the\n"
                         "page already at PAGE links to and those holding exactly what would be written;\n"
                         "the pictures' own files stay as they are. Any other file of those names is\n"
                         "refused, each one named and nothing written, unless --force is given; so is a\n"
                         "PAGE that exists and is not a page Quiltview wrote. Symbolic links there are\n"
                         "replaced, never followed; folders, devices, named pipes and sockets are never\n"
                         "replaced. A second run into the same folder waits for the first. Every file is\n"
                         "written to a hidden temporary file and renamed into place; temporary files left\n"
                         "by runs that were killed go at the next run into that folder.\n"
                         "\n"
                         "Exit status:\n"
                         "0 when the page is written. 1 on an error: a picture that cannot be read, decoded\n"
                         "or written (the files of the pictures before it stay, the page is not written),\n"
                         "files Quiltview did not write in the way, a --from page that cannot be read back,\n"
                         "an unusable header, footer, captions or list file, two pictures of one name; and\n"
                         "with --keep-going when pictures were left out (the page is written). 2 on bad\n"
                         "usage or a PAGE that cannot be used (a folder, in a missing folder, a picture's,\n"
                         "thumbnail's or copy's name, or not a page Quiltview wrote); nothing is written.\n"
                         "130 when interrupted (Ctrl-C, SIGTERM, SIGHUP): the run stops between pictures\n"
                         "and the page is not written.\n";

// Reads text as a decimal number from low to high, both included. Text that is no number and a
// number out of range get different messages, and both name the option as the caller passed it.
int ParseNumber(const std::string& option, const std::string& text, int low, int high)
{
    // stol reports here how many characters it read. It stops quietly at the first one that does
    // not fit, so "12px" gives 12 with used at 2, and the comparison with the text's length of 4
    // is what refuses it.
    std::size_t used = 0;
    long value = 0;
    // stol would skip leading blanks and accept a plus sign, so the first character is tested
    // beforehand: " 5" and "+5" are refused. A minus is let through, so that "-5" gets the message
    // with the range instead of being called no number.
    bool ok = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-');
    if (ok) {
        try {
            // The base is fixed at 10: "010" is ten, and "0x10" stops after its first 0 and is
            // refused as only partly read.
            value = std::stol(text, &used, 10);
        } catch (const std::exception&) {
            // Reached for a lone "-", which holds no digits, and for a number too large for long.
            // Both end in the same message as other text that is not a number.
            ok = false;
        }
    }
    if (!ok || used != text.size())
        throw UsageError{option + " needs a whole number, not '" + text + "'"};
    // The comparison is made on the long, before the cast. Where long has 64 bits, 4294967297 fits
    // it and would usually turn into 1 as an int, which would then pass the test for --columns.
    if (value < low || value > high)
        throw UsageError{option + " must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " + text};
    return static_cast<int>(value);
}

// Finds the word ignoring case and returns it in the table's spelling, not the user's: "bOTTOM"
// comes back as "Bottom". Later code therefore sees one of four exact strings whenever the setting
// was typed.
std::string CaptionWord(const std::string& value)
{
    std::string lower;
    // tolower is defined for unsigned char values and EOF, so the cast keeps bytes above 0x7F,
    // which are negative where char is signed, from being passed as negative numbers.
    for (const char c : value)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"Top", "Left", "Right", "Bottom"}) {
        std::string wordLower;
        for (const char* p = word; *p; ++p)
            wordLower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        if (lower == wordLower)
            return word;
    }
    throw UsageError{"--caption-align must be Top, Left, Right or Bottom, not '" + value + "'"};
}

// Compares exactly, unlike CaptionWord: "Name" or "TAKEN" is refused.
qv::SelectionOrder SortWord(const std::string& value)
{
    if (value == "name")
        return qv::SelectionOrder::Name;
    if (value == "taken")
        return qv::SelectionOrder::DateTaken;
    throw UsageError{"--sort must be name or taken, not '" + value + "'"};
}

}  // namespace

// Lays the typed settings over base, which is a copy, so the caller's settings stay as they are. A
// field that was not typed keeps the base value: with --columns 3 alone, Columns becomes 3 while
// LineSize, CaptionAlign, Quality and Style come through unchanged. A new setting needs its own
// line here, or typing it has no effect on the result.
qv::PageSettings GivenSettings::Over(qv::PageSettings base) const
{
    base.Columns = Columns.value_or(base.Columns);
    base.LineSize = LineSize.value_or(base.LineSize);
    base.CaptionAlign = CaptionAlign.value_or(base.CaptionAlign);
    base.Quality = Quality.value_or(base.Quality);
    base.Style = Style.value_or(base.Style);
    return base;
}

// Both functions hand out string literals, which live as long as the program; the caller frees
// nothing.
const char* UsageText() { return Usage; }
const char* HelpText() { return Help; }

std::string PagePathFor(const std::string& typed)
{
    // The extension is looked for in the last path component alone, so that a dot in a folder's
    // name does not count: "trip.2/album" has the name "album" and becomes "trip.2/album.html".
    const std::size_t slash = typed.rfind('/');
    const std::string name = slash == std::string::npos ? typed : typed.substr(slash + 1);
    // A path that is empty or ends in a slash has no file name to extend and is returned as typed,
    // so "pages/" does not turn into "pages/.html".
    if (name.empty())
        return typed;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return typed + ".html";
    // The name already ends in its dot, so only the letters are added; a second dot would give
    // "album..html".
    if (dot + 1 == name.size())
        return typed + "html";
    // Whatever follows the dot counts as an extension, not just html: "album.htm" and "album.v2"
    // stay as they are.
    return typed;
}

// Walks argv once and throws UsageError at the first argument that does not fit. The order of the
// tests matters: inputs first, then "--", then switches, then the style pair, and last the options
// with values, where whatever is left over is unknown. Options and inputs may be mixed freely.
Arguments ParseArguments(int argc, char** argv)
{
    Arguments args;
    bool optionsDone = false;
    // Kept apart from PagePath, whose empty string cannot tell a missing -o from a given one. It
    // serves the check for a second -o and the check after the loop that a page was named.
    bool pageGiven = false;
    bool stdinList = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--" everything is an input, so a picture called "-1.jpg" can be given. An empty
        // argument and a lone "-" are inputs as well; "-" stands for standard input only as the
        // value of --files-from.
        if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
            args.Inputs.push_back({Input::Kind::Path, arg});
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        // Options without a value.
        struct Flag {
            const char* name;
            // A pointer to the member that the switch sets, so that one loop serves the whole
            // table and two spellings can share a field, as --help and -h do.
            bool Arguments::*field;
        };
        // Matched against the whole argument. "--force=1" is therefore not found here, is split at
        // its equals sign further down and ends as an unknown option, since --force is not among
        // the names that take a value. -0 sets one field for the whole run, so it applies to every
        // list, whether it stands before or after --files-from.
        static const Flag flags[] = {
            {"--help", &Arguments::Help},
            {"-h", &Arguments::Help},
            {"--version", &Arguments::Version},
            {"-0", &Arguments::NulSeparatedLists},
            {"--null", &Arguments::NulSeparatedLists},
            {"--keep-going", &Arguments::KeepGoing},
            {"--skip-duplicates", &Arguments::SkipDuplicates},
            {"--force", &Arguments::Force},
            {"--quiet", &Arguments::Quiet},
            {"--ignore-orientation", &Arguments::IgnoreOrientation},
            {"--strip-location", &Arguments::StripLocation},
            {"--no-cache", &Arguments::NoCache},
            {"--prune", &Arguments::Prune},
            {"--captions-from-photos", &Arguments::CaptionsFromPhotos},
        };
        bool isFlag = false;
        for (const Flag& flag : flags) {
            if (arg == flag.name) {
                args.*flag.field = true;
                isFlag = true;
            }
        }
        if (isFlag)
            continue;
        if (arg == "--responsive" || arg == "--classic") {
            const qv::PageStyle style = arg == "--responsive" ? qv::PageStyle::Responsive : qv::PageStyle::Classic;
            // Repeating the same style is accepted; the other style is refused in either order.
            // Style has no value until one of the two is typed, which is how Over knows to keep
            // the style of its base.
            if (args.Settings.Style && *args.Settings.Style != style)
                throw UsageError{"--responsive and --classic are given together: a page has one style"};
            args.Settings.Style = style;
            continue;
        }

        // "--name=value" or "--name value"; "-oPAGE" or "-o PAGE".
        std::string name = arg;
        // No value means that none was attached to the option; an empty string is a value.
        // "--title=" thus gives an empty title, while "--title" takes the next argument.
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            // The first equals sign ends the name, and later ones belong to the value:
            // "--title=a=b" is --title with "a=b".
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        } else if ((arg.rfind("-o", 0) == 0 || arg.rfind("-j", 0) == 0) && arg.size() > 2) {
            // The short options take everything behind the letter: "-j8" becomes "-j" and "8", and
            // "-oalbum.html" becomes "-o" and "album.html". A bare "-o" has just two characters,
            // does not come here and takes the next argument.
            name = arg.substr(0, 2);
            value = arg.substr(2);
        }
        // From here on one name stands for both spellings, so the chain below needs a single
        // branch, and messages say --jobs even when -j was typed.
        if (name == "-j")
            name = "--jobs";
        // The options that take a value. Each of them but -o needs its own branch in the chain
        // below: the closing else handles -o without testing the name, so a name added here alone
        // would have its value taken as the page.
        static const char* const known[] = {"--columns", "--border",     "--caption-align", "--quality", "--title",
                                            "--header",  "--footer",     "--captions",      "--jobs",    "--sort",
                                            "--from",    "--files-from", "--remove",        "-o"};
        bool isKnown = false;
        for (const char* k : known)
            isKnown = isKnown || name == k;
        // Tested before a value is fetched, so a misspelt option at the end of the line is
        // reported as unknown and not as lacking a value. The message shows the argument as typed,
        // with an attached value.
        if (!isKnown)
            throw UsageError{"unknown option " + arg};
        if (!value) {
            if (i + 1 >= argc)
                throw UsageError{name + " needs a value"};
            // Moves the loop's own index on, so the value is not read again as an argument. It is
            // taken even when it starts with a dash: "--border -5" reaches ParseNumber and gets
            // its range message, and "--title --quiet" makes "--quiet" the title.
            value = argv[++i];
        }

        // A repeated option follows one of three rules. For the plain settings, --jobs, --sort,
        // --title and the three text files, the later value replaces the earlier. --remove and
        // --files-from add to a list. --from and -o are refused the second time.
        if (name == "--columns") {
            args.Settings.Columns = ParseNumber(name, *value, 1, 1000);
        } else if (name == "--border") {
            args.Settings.LineSize = ParseNumber(name, *value, 0, 999);
        } else if (name == "--quality") {
            args.Settings.Quality = ParseNumber(name, *value, 1, 100);
        } else if (name == "--jobs") {
            args.Jobs = ParseNumber(name, *value, 0, 1024);
        } else if (name == "--caption-align") {
            args.Settings.CaptionAlign = CaptionWord(*value);
        } else if (name == "--sort") {
            args.Sort = SortWord(*value);
        } else if (name == "--from") {
            if (args.FromPage)
                throw UsageError{"--from is given twice: a run starts from one page"};
            if (value->empty())
                throw UsageError{"the --from page's file name is empty"};
            args.FromPage = *value;
        } else if (name == "--title") {
            // The title is the one text that arrives in the command line itself and not in a file,
            // so its encoding is checked here.
            if (!qv::IsUtf8(*value))
                throw UsageError{"--title is not UTF-8 text"};
            args.Title = *value;
        } else if (name == "--header") {
            args.HeaderFile = *value;
        } else if (name == "--footer") {
            args.FooterFile = *value;
        } else if (name == "--captions") {
            args.CaptionsFile = *value;
        } else if (name == "--remove") {
            // A file name cannot hold a slash, so a value with one is a path and could match no
            // picture by name. Whether the page has the picture is not looked at here.
            if (value->empty() || value->find('/') != std::string::npos)
                throw UsageError{"--remove takes the file name of a picture of the --from page, without folder"};
            args.Remove.push_back(*value);
        } else if (name == "--files-from") {
            if (value->empty())
                throw UsageError{"--files-from needs a file name, or - for standard input"};
            if (*value == "-") {
                // The first list reads standard input to its end, so a second one would find
                // nothing there. Lists in ordinary files may be given as often as wanted.
                if (stdinList)
                    throw UsageError{"--files-from - is given twice: standard input can be read once"};
                stdinList = true;
            }
            // Lists share one vector with the paths, which keeps the order of the command line:
            // "a.jpg --files-from more b.jpg" stores Path, List, Path, and the pictures named in
            // "more" come between the two.
            args.Inputs.push_back({Input::Kind::List, *value});
        } else {
            // Only -o is left at this point. A second one is refused even when it names the same
            // page.
            if (pageGiven)
                throw UsageError{"-o is given twice: a run writes one page"};
            if (value->empty())
                throw UsageError{"the page file name is empty"};
            pageGiven = true;
            args.PagePath = *value;
        }
    }
    // Leaves before the checks for completeness, so --help works without a page or pictures, and
    // the other fields may then be unset. The loop has already run to its end, so a bad option
    // beside --help still throws.
    if (args.Help || args.Version)
        return args;
    // A reopened page is written in its place and may hold every picture already.
    if (!pageGiven && !args.FromPage)
        throw UsageError{"no page file given (-o PAGE)"};
    // Counts what was typed, not the pictures it leads to: an empty folder or list file passes
    // here, because nothing on disk is looked at in this function.
    if (args.Inputs.empty() && !args.FromPage)
        throw UsageError{"no pictures given"};
    // Can be decided only now, since --from may stand behind --remove on the command line.
    if (!args.Remove.empty() && !args.FromPage)
        throw UsageError{"--remove takes a picture off the page given with --from"};
    // Tests whether the options were given, not what they hold: "--title=" with an empty text
    // clashes with --header too.
    if (args.Title && args.HeaderFile)
        throw UsageError{"--title sets the text of the header's <TITLE>: it does not go with --header, which gives the "
                         "whole header"};
    // With --from and no -o, PagePath is still empty here, and the caller has to fall back on
    // FromPage.
    return args;
}

}  // namespace qvcli
