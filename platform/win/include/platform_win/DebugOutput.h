#pragma once
// Debugger output shaped like the Windows calls. The text of one call is handed
// on unchanged and whole (callers end their lines with "\n" themselves); wide
// text is passed on as UTF-8. Calls from any number of threads are serialised,
// so the text of two calls never interleaves.
//
// Where the text goes is chosen when the process starts, by the environment
// variable QLX_DEBUG_OUTPUT: unset or empty drops it, "stderr" writes it to the
// standard error stream, any other value names a file the text is appended to.
// Tests and hosts install their own sink instead.
#include <functional>
#include <string>

#include "platform_win_export.h"

namespace ql::platform::win {

// Receives the text of one call (UTF-8), never a part of it.
using DebugOutputSink = std::function<void(const std::string& text)>;

// Hands the text (up to its terminating zero) to the sink; a null pointer
// sends nothing.
PLATFORM_WIN_EXPORT void OutputDebugStringA(const char* text);
// The same for wide text, converted to UTF-8 (invalid code points become
// U+FFFD).
PLATFORM_WIN_EXPORT void OutputDebugStringW(const wchar_t* text);

// Replaces the sink. The sink is called under the output lock, one call at a
// time, so it needs no lock of its own; it must not call the output functions
// itself. An empty function restores the sink that QLX_DEBUG_OUTPUT names at
// the time of this call.
PLATFORM_WIN_EXPORT void setDebugOutputSink(DebugOutputSink sink);

}  // namespace ql::platform::win
