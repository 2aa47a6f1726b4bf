/*
 * Lists the regular files directly inside a folder and brings paths to a single form with '/'
 * separators. The listing sorts its paths first and then passes them through the same
 * normalization that is applied to single paths.
 */
#include "Encrypt.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/Utf8Path.h"

Encrypt::~Encrypt() = default;

std::vector<std::wstring> Encrypt::list_folder_files(const std::wstring& folder, std::string* error) {
  namespace fs = std::filesystem;
  std::vector<std::wstring> files;
  std::error_code ec;
  fs::directory_iterator it(ql::common::pathFromWide(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // status() follows a link; a broken link or an entry whose type cannot
    // be read is no regular file.
    std::error_code type_ec;
    if (fs::is_regular_file(it->status(type_ec)) && !type_ec) files.push_back(ql::common::pathToWide(it->path()));
  }
  // A failure midway discards the files found so far, so the caller never gets a partial list. On
  // success error is left untouched.
  if (ec) {
    if (error) *error = ec.message();
    return {};
  }
  std::sort(files.begin(), files.end());
  return normalize_paths(files);
}

std::vector<std::wstring> Encrypt::normalize_paths(const std::vector<std::wstring>& paths) {
  std::vector<std::wstring> out;
  out.reserve(paths.size());
  for (const std::wstring& p : paths) out.push_back(normalize_path(p));
  return out;
}

std::wstring Encrypt::normalize_path(const std::wstring& path) {
  std::wstring out;
  out.reserve(path.size());
  for (wchar_t c : path) {
    if (c == L'\\') c = L'/';
    // Collapses runs of separators, also at the start: "a\\/b" becomes "a/b".
    if (c == L'/' && !out.empty() && out.back() == L'/') continue;
    out.push_back(c);
  }
  return out;
}
