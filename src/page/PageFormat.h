#pragma once
// The text of a generated page: CR LF line breaks, UTF-8, no byte-order mark.

#include <string>
#include <vector>

namespace qv {

inline constexpr const char* LineBreak = "\r\n";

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

// "        <A HREF="N"><IMG SRC="ThumbN" ALT="" ALIGN=A></A>C"
std::string CellLine(const std::string& name, const std::string& captionAlign, const std::string& caption);

// "Thumb" followed by the bare name.
std::string ThumbnailName(const std::string& name);

}  // namespace qv
