/*
 * Converts UTF-8 to GBK with a single iconv call and prints the result, falling back to the whole
 * unconverted text when the conversion cannot be opened or fails.
 */
#include "ConsoleText.h"

#include <iconv.h>

#include <cstdio>
#include <vector>

namespace ql::qldata_codec {

std::string utf8ToGbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
  // GBK takes at most two bytes a character and UTF-8 at least one, so double the input length is
  // enough.
  std::vector<char> out(utf8.size() * 2 + 4);
  char* in_ptr = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return utf8;
  return std::string(out.data(), out_ptr);
}

void printGbk(const std::string& utf8) {
  const std::string gbk = utf8ToGbk(utf8);
  std::fwrite(gbk.data(), 1, gbk.size(), stdout);
}

}  // namespace ql::qldata_codec
