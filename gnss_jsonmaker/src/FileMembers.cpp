/*
 * Edits an already written JSON document as lines of text instead of parsing it again. The file is
 * read into memory, four members are inserted near its end, and the result replaces the file.
 */
#include "FileMembers.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>

#include <json/value.h>
#include <json/writer.h>

#include "common/CrLf.h"
#include "common/FileReplace.h"

namespace gnss_jsonmaker {

std::string json_string_value(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

bool patch_lines(std::vector<std::string>& lines, const std::array<std::string, 4>& paths) {
  if (lines.size() < 3) return false;
  // Key and separator of each member, as the processing engine's own files
  // lay them out; all but the last member end with a comma.
  static const char* const kHeads[4] = {"\t\t\"baseobsfile\" : ", "\t\t\"roverobsfile\": ",
                                        "\t\t\"navfile\"     : ", "\t\t\"positionfile\": "};
  // The former last member needs a comma now that others follow it.
  lines[lines.size() - 3] += ",";
  for (int k = 0; k < 4; ++k) {
    std::string line = kHeads[k] + json_string_value(paths[k]);
    if (k < 3) line += ",";
    // Inserting before the last two lines each time keeps the members in order: lines a, b, c
    // become a, m0, m1, m2, m3, b, c.
    lines.insert(lines.end() - 2, line);
  }
  return true;
}

int patch_options_file(const std::string& file, const std::array<std::string, 4>& paths, std::ostream& err) {
  std::vector<std::string> lines;
  {
    // The inner scope closes the input stream before the file is replaced.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (in.is_open() && ql::common::getLineNoCr(in, line)) lines.push_back(line);
  }
  if (!patch_lines(lines, paths)) {
    err << "File has less than 3 lines\n";
    return 1;
  }
  std::string why;
  if (!ql::common::replaceFileContents(file, ql::common::joinCrLf(lines), ".tmp", &why)) {
    err << "Unable to rewrite " << file << ": " << why << "\n";
    return 1;
  }
  return 0;
}

}  // namespace gnss_jsonmaker
