/*
 * Formats text under a "C" locale set for the calling thread alone and put back afterwards, so a
 * decimal point stays a point while other threads keep their own locale.
 */
#include "util/inline_helpers.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace {

// The "C" locale, made once; uselocale switches only the calling thread.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

int sprintf_s_inline(char* buf, std::size_t capacity, const char* format, ...) {
  if (buf == nullptr || capacity == 0 || format == nullptr)
    return -1;
  const locale_t loc = c_locale();
  const locale_t previous = loc ? uselocale(loc) : static_cast<locale_t>(0);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, capacity, format, args);
  va_end(args);
  if (loc)
    uselocale(previous);
  // vsnprintf returns the length without the terminating zero, so 8 characters need a capacity of
  // 9.
  if (n < 0 || static_cast<std::size_t>(n) >= capacity) {
    buf[0] = '\0';
    return -1;
  }
  return n;
}

void empty_noop() {}
