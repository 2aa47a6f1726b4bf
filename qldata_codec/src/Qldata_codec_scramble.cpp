// Whole-file scramble and the header-line scramble of Qldata_codec, and the
// strict UTF-8 <-> wide conversions.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_record/RecordLayout.h"

namespace {

constexpr std::uint64_t kChunk = ql::qldata_record::kCopyChunkBytes;

}  // namespace

// The XOR undoes itself, so a second run over the result gives the input back and one method
// serves both directions.
bool Qldata_codec::encrypt_decrypt_file(const std::wstring& out, const std::wstring& in) {
  const auto in_path = ql::common::pathFromWide(in);
  if (!std::filesystem::exists(in_path)) return false;
  const std::uint64_t size = get_file_byte_size(in);
  // The whole input is read before the output is opened, so both may be the
  // same file.
  std::vector<char> bytes(size, 0);
  if (!read_byte_from_file(bytes.data(), in)) return false;
  byte_buf_encrypt_decrypt(bytes.data(), size);
  return write_byte_to_file(out, bytes.data(), size);
}

void Qldata_codec::byte_buf_encrypt_decrypt(char* bytes, std::uint64_t length) {
  if (!bytes) return;
  const auto key = ql::common::scrambleKeyBytes();
  const char k[2] = {static_cast<char>(key[0]), static_cast<char>(key[1])};
  // The key byte depends on the position within this buffer, so data handled in pieces must be cut
  // at even offsets or the two bytes change places.
  for (std::uint64_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(bytes[i] ^ k[i & 1]);
}

// The buffer must hold at least get_file_byte_size(path) bytes; its length is not passed in and
// cannot be checked here.
bool Qldata_codec::read_byte_from_file(char* buffer, const std::wstring& path) {
  const std::uint64_t size = get_file_byte_size(path);
  std::ifstream in(ql::common::pathFromWide(path), std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t n = std::min(size - done, kChunk);
    // A file that shrank since its size was taken is a failed read.
    if (!in.read(buffer + done, static_cast<std::streamsize>(n))) return false;
    done += n;
  }
  return true;
}

bool Qldata_codec::write_byte_to_file(const std::wstring& path, const char* bytes, std::uint64_t length) {
  std::ofstream out(ql::common::pathFromWide(path), std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  for (std::uint64_t done = 0; done < length && out;) {
    const std::uint64_t n = std::min(length - done, kChunk);
    out.write(bytes + done, static_cast<std::streamsize>(n));
    done += n;
  }
  out.flush();
  out.close();
  // Tested after close(), so an error in writing out the last bytes is reported too.
  return !out.fail();
}

// file_size throws for a path that does not exist, so read_byte_from_file passes on an exception
// in that case and does not return false.
std::uint64_t Qldata_codec::get_file_byte_size(const std::wstring& path) {
  return std::filesystem::file_size(ql::common::pathFromWide(path));
}

// The table needs at least seven entries, of which only the low bytes count. The position starts
// at 0 in each call, so a line has to be passed whole. A null table leaves the text unchanged.
void Qldata_codec::decode_header(std::string& text, const std::int32_t* table) {
  if (!table) return;
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n; ++i)
    text[static_cast<std::size_t>(i)] =
        static_cast<char>(static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) ^ (table[i % 7] & 0xFF));
}

std::wstring Qldata_codec::string_to_wstring(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    std::uint32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      throw std::range_error("bad conversion");
    }
    // Comes before the loop so that a sequence cut off by the end of the string is not read past
    // it.
    if (i + len > n) throw std::range_error("bad conversion");
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) throw std::range_error("bad conversion");
      // Each following byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 41 = 233.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The smallest code point allowed for each length, which refuses overlong forms: C0 80 decodes
    // to 0, below the 0x80 needed for two bytes.
    static const std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw std::range_error("bad conversion");
    out += static_cast<wchar_t>(cp);
    i += len;
  }
  return out;
}

std::string Qldata_codec::wstring_to_string(const std::wstring& wide) {
  // Each wchar_t is taken as a whole code point, so surrogates are refused even in pairs. The full
  // text is checked before any of it is converted.
  for (const wchar_t ch : wide) {
    const auto cp = static_cast<std::uint32_t>(ch);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw std::range_error("bad conversion");
  }
  return ql::common::wideToUtf8(wide);
}
