#pragma once
// The four file members patched into the written options document: their
// values as JSON string texts, and the line edit that makes them the last
// members of `userconfig`.
#include <array>
#include <iosfwd>
#include <string>
#include <vector>

namespace gnss_jsonmaker {

// `text` (UTF-8) as a JSON string with its quotes: jsoncpp's string writer
// with non-ASCII text kept as UTF-8, so a backslash is doubled and a quote or
// a control character is escaped.
std::string json_string_value(const std::string& text);

// Appends "," to the third line from the end and inserts the members of
// `paths` (base observations, rover observations, navigation, positions)
// before the last two lines. False, with the lines unchanged, for fewer than
// three lines.
bool patch_lines(std::vector<std::string>& lines, const std::array<std::string, 4>& paths);

// Reads `file` back line by line, patches it and rewrites it with CR LF after
// every line (through a temporary beside it). Returns the exit code: 0, or 1
// with a message on `err` when the file has fewer than three lines (an
// unreadable file has none) or cannot be rewritten.
int patch_options_file(const std::string& file, const std::array<std::string, 4>& paths, std::ostream& err);

}  // namespace gnss_jsonmaker
