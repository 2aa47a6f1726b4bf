#include "platform_win/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "common/Utf8Path.h"

namespace ql::platform::win {
namespace {

// The sink that the environment names: nothing, stderr, or a file opened once
// for appending. A file that cannot be opened drops the text, like no sink.
DebugOutputSink sinkFromEnvironment() {
  const char* setting = std::getenv("QLX_DEBUG_OUTPUT");
  if (setting == nullptr || *setting == '\0')
    return {};
  if (std::strcmp(setting, "stderr") == 0) {
    return [](const std::string& text) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    };
  }
  std::shared_ptr<std::FILE> file(std::fopen(setting, "ab"), [](std::FILE* f) {
    if (f != nullptr)
      std::fclose(f);
  });
  if (!file)
    return {};
  return [file](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file.get());
    // Flushed per call so that the text survives a crash of the process.
    std::fflush(file.get());
  };
}

struct Output {
  std::mutex mutex;
  DebugOutputSink sink = sinkFromEnvironment();
};

Output& output() {
  static Output instance;
  return instance;
}

void send(const std::string& text) {
  Output& out = output();
  std::lock_guard<std::mutex> lock(out.mutex);
  if (!out.sink)
    return;
  try {
    out.sink(text);
  } catch (...) {
    // Debugger output never fails its caller, as on Windows.
  }
}

}  // namespace

void OutputDebugStringA(const char* text) {
  if (text == nullptr)
    return;
  send(std::string(text));
}

void OutputDebugStringW(const wchar_t* text) {
  if (text == nullptr)
    return;
  send(ql::common::wideToUtf8(std::wstring(text)));
}

void setDebugOutputSink(DebugOutputSink sink) {
  if (!sink)
    sink = sinkFromEnvironment();
  Output& out = output();
  std::lock_guard<std::mutex> lock(out.mutex);
  out.sink = std::move(sink);
}

}  // namespace ql::platform::win
