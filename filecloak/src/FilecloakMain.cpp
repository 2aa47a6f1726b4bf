#include "FilecloakMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <istream>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "Encrypt.h"
#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_codec.h"

namespace fs = std::filesystem;

namespace {

// Suffix of the temporary file that receives a file's new bytes beside it.
constexpr const char* kTempSuffix = ".filecloak.tmp";

std::string utf8(const std::wstring& text) { return ql::common::wideToUtf8(text); }

void errorLine(std::ostream& err, const std::wstring& path, const std::string& why) {
  err << "filecloak: " << utf8(path) << ": " << why << "\n";
}

bool isNotFound(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// Scrambles one existing regular file. The new bytes go to a temporary file
// beside the file's real location (links resolved, so a link stays a link),
// which takes the file's mode (and owner, as root) and then its name: a write
// that fails halfway leaves the file as it was. True when the file was
// replaced; otherwise `why` says what failed and the file is unchanged.
bool scrambleInPlace(Qldata_codec& codec, const std::wstring& path, std::string& why) {
  std::error_code ec;
  const fs::path real = fs::canonical(ql::common::pathFromWide(path), ec);
  if (ec) {
    why = "cannot resolve the path: " + ec.message();
    return false;
  }
  if (::access(real.c_str(), W_OK) != 0) {
    why = std::string("not writable: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) {
    why = std::string("cannot read its status: ") + std::strerror(errno);
    return false;
  }
  fs::path temp = real;
  temp += kTempSuffix;
  // A stale temporary of an earlier run (a plain file) is unlinked first, so
  // that a second name of another file is never written through; anything
  // else under that name is left alone.
  const fs::file_status temp_status = fs::symlink_status(temp, ec);
  if (fs::is_regular_file(temp_status)) fs::remove(temp, ec);
  if (fs::exists(temp_status) && (!fs::is_regular_file(temp_status) || ec)) {
    why = "the temporary path " + temp.string() + " is taken";
    return false;
  }
  const std::wstring temp_wide = ql::common::pathToWide(temp);
  const std::wstring real_wide = ql::common::pathToWide(real);
  auto fail = [&](const std::string& reason) {
    why = reason;
    std::error_code remove_ec;
    fs::remove(temp, remove_ec);
    return false;
  };
  try {
    if (!codec.encrypt_decrypt_file(temp_wide, real_wide)) return fail("cannot read it or write " + temp.string());
  } catch (const fs::filesystem_error& e) {
    return fail(e.code().message());
  } catch (const std::bad_alloc&) {
    return fail("too large to hold in memory");
  }
  if (::chmod(temp.c_str(), st.st_mode & 07777) != 0)
    return fail(std::string("cannot set the mode: ") + std::strerror(errno));
  if (::geteuid() == 0 && ::chown(temp.c_str(), st.st_uid, st.st_gid) != 0)
    return fail(std::string("cannot set the owner: ") + std::strerror(errno));
  fs::rename(temp, real, ec);
  if (ec) return fail("cannot replace it: " + ec.message());
  return true;
}

}  // namespace

int filecloakMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  // Arguments that are not UTF-8 take no part in the run.
  std::vector<std::optional<std::wstring>> decoded;
  std::vector<std::wstring> valid;
  for (const std::string& a : args) {
    try {
      decoded.emplace_back(Qldata_codec::string_to_wstring(a));
      valid.push_back(*decoded.back());
    } catch (const std::range_error&) {
      decoded.emplace_back();
      err << "filecloak: an argument is not valid UTF-8 and is ignored\n";
    }
  }

  std::wstring folder;
  if (args.empty()) {
    std::error_code ec;
    folder = ql::common::pathToWide(fs::current_path(ec));
    if (ec) err << "filecloak: cannot read the working folder: " << ec.message() << "\n";
  } else if (args.size() == 1 && decoded[0]) {
    folder = *decoded[0];
  }

  Encrypt encrypt;
  std::vector<std::wstring> work;
  std::error_code ec;
  if (!folder.empty() && fs::is_directory(ql::common::pathFromWide(folder), ec)) {
    std::string why;
    const std::vector<std::wstring> candidates = encrypt.list_folder_files(folder, &why);
    if (!why.empty()) errorLine(err, folder, "cannot list the folder: " + why);
    const std::wstring prefix =
        ql::common::utf8ToWide(ql::common::productSetting(ql::common::settings::kProductFilePrefix));
    for (const std::wstring& c : candidates)
      if (c.find(prefix) != std::wstring::npos) work.push_back(c);
  }
  if (work.empty()) work = valid;

  Qldata_codec codec;
  int count = 0;
  char line[64];
  for (const std::wstring& path : work) {
    std::error_code status_ec;
    const fs::file_status status = fs::status(ql::common::pathFromWide(path), status_ec);
    if (status_ec) {
      if (!isNotFound(status_ec)) errorLine(err, path, "cannot read its status: " + status_ec.message());
      continue;
    }
    // Something that exists but is no regular file (a folder, a device) is
    // counted and reported; nothing is read or written for it.
    if (fs::is_regular_file(status)) {
      std::string why;
      if (!scrambleInPlace(codec, path, why)) errorLine(err, path, why + "; the file is unchanged");
    }
    ++count;
    std::snprintf(line, sizeof line, "> %d ", count);
    out << line << utf8(path) << " process done\r\n";
  }
  std::snprintf(line, sizeof line, "> %d files processed plz close the tool\r\n", count);
  out << line;
  out.flush();

  std::string answer;
  std::getline(in, answer);
  return 0;
}
