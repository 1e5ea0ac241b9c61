#pragma once
// The text of a generated page: CR LF line breaks, UTF-8, no byte-order mark.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr const char* LineBreak = "\r\n";
inline constexpr const char* Utf8Bom = "\xEF\xBB\xBF";
inline constexpr const char* Utf8Meta = "<META CHARSET=\"UTF-8\">";

// The header editor's first text: seven lines, each followed by CR LF.
std::string DefaultHeaderText();
// The footer editor's first text: "</BODY>" and "</HTML>".
std::string DefaultFooterText();

// The lines of a footer text: split at CR LF, LF or CR; inner empty lines count,
// a final empty line (the text ending with a line break) does not.
std::vector<std::string> SplitLines(const std::string& text);

// Appends `line` so that it stands on a line of its own: when the text is empty or
// ends with a line break, line + CR LF; otherwise CR LF + line.
void AppendLine(std::string& pageText, const std::string& line);

// <TABLE WIDTH = "100%" BORDER="n">
std::string TableLine(int lineSize);

// The bare name as it goes into HREF and SRC: percent-encoded for control characters,
// '"', '#', '%', '&', '<', '>', '?' and '\'; every other byte, non-ASCII ones included,
// unchanged.
std::string EncodeNameForLink(const std::string& name);
// A link's percent-encoding decoded (every %XX, whoever wrote it); nullopt for a '%'
// not followed by two hex digits.
std::optional<std::string> DecodeNameFromLink(std::string_view link);

// Where captions stand, as a word ("Top", "Left", "Right", "Bottom"), and as the ALIGN
// attribute of the thumbnails that puts them there. ALIGN floats the image and the caption
// flows beside it on the other side: a caption on the Left needs ALIGN=Right, one on the
// Right ALIGN=Left; Top and Bottom stand as they are. The one place that maps the one to
// the other: the page writer and the page reader both come here. A word that is none of
// the four is written as it is.
std::string CaptionAlignAttribute(const std::string& captionWord);
// The word whose attribute `attribute` is, ignoring case; nullopt when it is no word's.
std::optional<std::string> CaptionWordOfAlign(const std::string& attribute);

// "        <A HREF="N"><IMG SRC="ThumbN" ALT="" ALIGN=A></A>C", A being the caption word's
// attribute.
std::string CellLine(const std::string& name, const std::string& captionAlign, const std::string& caption);

// The table as a run appends it after the header. The opening: the table line and "<TR>".
void AppendTableOpening(std::string& page, int lineSize);
// Picture k's cell (k from 1): "     <TD>", its cell line and "     </TD>"; then, when k
// is a whole multiple of `columns` (not 0), "</TR>" and "<TR>".
void AppendPictureCell(std::string& page, int k, int columns, const std::string& name, const std::string& captionAlign,
                       const std::string& caption);
// The closing: "</TR>", "</TABLE>" and the footer lines.
void AppendTableClosing(std::string& page, const std::vector<std::string>& footerLines);

// "Thumb" followed by the bare name.
std::string ThumbnailName(const std::string& name);
// "Thumb2x" followed by the bare name: the sharp thumbnail of a responsive page.
std::string SharpThumbnailName(const std::string& name);

// The two kinds of page: the classic table, and the responsive page (a grid that fits
// phones, sharp thumbnails for screens of high pixel density).
enum class PageStyle { Classic, Responsive };

// The files a page owns for the picture `name`, in the order a run writes them: its
// thumbnail, its sharp thumbnail when it has one, its copy. Everything that writes,
// checks, filters or removes a picture's files asks here.
std::vector<std::string> PictureFileNames(const std::string& name, bool sharpThumbnail);

// A text as the header and footer editors give it, as page text: a UTF-8 byte-order mark
// at its start dropped, and every line break (CR LF, LF or CR) made CR LF. Used for the
// editors' texts and for header and footer files alike, so both write the same page.
std::string PageTextFromEditor(const std::string& text);

// Makes browsers read a finished page as UTF-8 when it needs it: a page with any byte
// from 0x80 up whose header (its first `headerSize` bytes) declares no character set gets
// <META CHARSET="UTF-8"> right after its <HEAD> tag (on a line of its own when <HEAD>
// ends its line), or a UTF-8 byte-order mark when the header has no <HEAD>. Without
// either, browsers read such a page as windows-1252. Plain ASCII pages and headers that
// state their own character set are left as they are.
void DeclareUtf8(std::string& page, std::size_t headerSize);
// Whether a header states its own character set (<meta charset=...>, or an http-equiv
// Content-Type with a charset): a page must not contradict it.
bool DeclaresCharset(const std::string& header);

// The text before a page's table with what DeclareUtf8 may have put into it taken out
// again: the <META CHARSET="UTF-8"> right after the first <HEAD> tag (with its line break
// when it stands on a line of its own), or a byte-order mark at the very start. Nullopt
// when neither is there in that place. Whether DeclareUtf8 put it there, or the author of
// the header, only a comparison of the pages made from both can tell.
std::optional<std::string> WithoutUtf8Declaration(const std::string& headerText);

// Small helpers for page text, which is HTML of any case in bytes of any encoding.
// The text with its ASCII letters in lower case.
std::string AsciiLower(std::string text);
// Whether `a` and `b` are the same but for the case of ASCII letters.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);
// Plain text as HTML: '&', '<' and '>' escaped.
std::string EscapedForHtml(std::string_view text);
bool IsAscii(std::string_view text);
// Whether the text ends in a line break. A header typed or saved elsewhere may end in a
// bare LF (or CR); it still ends its last line, and a further CR LF would only add an
// empty line.
bool EndsWithLineBreak(std::string_view text);
// Where `name`'s start tag ends in `lower` (already lower-case), from `from`: the position
// after its '>', or npos. "<head" must be followed by '>' or blank space, so that
// "<header>" does not count.
std::size_t EndOfTag(const std::string& lower, const std::string& name, std::size_t from = 0);

}  // namespace qv
