/*
 * Unpacks a recording that holds its parts back to back into separate files in an output folder.
 * extract_source_files first tries a masked YAML header line listing part names and sizes; a
 * recording without such a line goes to decode_old_rule, which reads a fixed binary header
 * instead. Both add up the part sizes and compare them with the file length before copy_part
 * writes anything. Paths, header, copy buffer and the damage and write_error texts are members
 * shared by these steps, so one object works on one recording at a time.
 */
#include "wembo_refine/k7_data_tool.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "util/inline_helpers.h"

namespace {

using ql::common::pathFromUtf8;

// Passing an error code keeps is_regular_file from throwing, so a path that cannot be examined
// counts as absent, and so does a directory.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(pathFromUtf8(path), ec);
}

}  // namespace

// One buffer is allocated for the object's lifetime and reused by each copy_part call, which rules
// out two copies running at once on the same object.
Qlslam_k7_data_tool::Qlslam_k7_data_tool() : p_read_write_buf(new char[kCopyBufferBytes]) {
  header = K7RecordingHeader{};
}

Qlslam_k7_data_tool::~Qlslam_k7_data_tool() = default;

void Qlslam_k7_data_tool::on_recording_opened() { empty_noop(); }
void Qlslam_k7_data_tool::on_reserved() { empty_noop(); }
void Qlslam_k7_data_tool::on_header_pending() { empty_noop(); }

// Accepts a name only if appending it to a folder cannot lead elsewhere: "a..b" passes, while
// "..", "x/y" and "x\y" do not.
bool Qlslam_k7_data_tool::is_plain_part_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  // The explicit length 3 keeps the NUL character in the search set; without it the literal would
  // end at the NUL and names with an embedded NUL would pass.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Both decoders call this before doing anything else with the folder. The fixed names matter to
// decode_old_rule, whose binary header carries lengths but no names; extract_source_files takes
// its names from the recording. Running it twice, as the fallback does, only assigns the same
// values again.
void Qlslam_k7_data_tool::set_paths(const std::string& recording, const std::string& folder) {
  recording_path = recording;
  output_folder = folder;
  lidar_pcap_data_name = std::string("post_data") + ".lidar.pcap";
  avi_data_name = std::string("post_data") + ".avi";
  avi_txt_name = "video_timestamp_info.txt";
  markinfo_data_name = "markinfo.txt";
  gnss_data_name = std::string("post_data") + ".rtk.txt";
  camera_config_data_name = "camera_config.yaml";
  imu_calibration_data_name = "imu_calibration.txt";
  rtk_imu_data_name = std::string("post_data") + ".rtkimu.txt";
  slam_status_log_name = "slam_status_log.yaml";
  rtk_raw_data_name = "rtk_raw_data.txt";
  markinfo_coordinate_data_name = "MARK.txt";
  const std::string base = folder + "/";
  full_lidar_pcap_data_name_path = base + lidar_pcap_data_name;
  full_avi_data_name_path = base + avi_data_name;
  full_avi_txt_name_path = base + avi_txt_name;
  full_markinfo_data_name_path = base + markinfo_data_name;
  full_gnss_data_name_path = base + gnss_data_name;
  camera_config_data_name_path = base + camera_config_data_name;
  imu_calibration_data_name_path = base + imu_calibration_data_name;
  full_rtk_imu_data_file_path_name = base + rtk_imu_data_name;
  full_slam_status_log_file_path_name = base + slam_status_log_name;
  full_rtk_raw_data_file_path_name = base + rtk_raw_data_name;
  full_markinfo_coordinate_data_file_path_name = base + markinfo_coordinate_data_name;
}

// Returns 0 both for an empty file and for one that cannot be opened or measured (tellg gives -1),
// so callers treat 0 as "no usable bytes" and cannot tell the cases apart.
std::uint64_t Qlslam_k7_data_tool::get_file_size(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  if (!in.is_open())
    return 0;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// Keeps the first failure only: later parts often fail for the same reason, and the first message
// is the one closest to the cause. An error of 0 leaves out the system text.
void Qlslam_k7_data_tool::note_write_error(const std::string& path, int error) {
  if (!write_error.empty()) return;
  write_error = path + " could not be written";
  if (error != 0) write_error += std::string(": ") + std::strerror(error);
}

// Copies a byte range of one file into a new file, buffer by buffer, replacing an existing target.
// A length of 0 skips the loop and still creates an empty file. Only trouble with the target is
// recorded in write_error; an unreadable or short source just returns false. A target that was
// already begun stays on disk after a failure.
bool Qlslam_k7_data_tool::copy_part(const std::string& aim_file_name_path, const std::string& src_file_name_path,
                                    std::int64_t start_byte_index, std::int64_t read_byte_len) {
  std::printf("aim_file_name_path: %s, src_file_name_path: %s, start_byte_index: %lld, read_byte_len: %lld\n",
              aim_file_name_path.c_str(), src_file_name_path.c_str(), static_cast<long long>(start_byte_index),
              static_cast<long long>(read_byte_len));
  if (start_byte_index < 0 || read_byte_len < 0) {
    std::printf("> copy_part: negative offset or length\n");
    return false;
  }
  std::ifstream src(pathFromUtf8(src_file_name_path), std::ios::binary);
  if (!src.is_open()) {
    std::printf("> copy_part: can't open %s\n", src_file_name_path.c_str());
    return false;
  }
  src.seekg(start_byte_index, std::ios::beg);
  // Cleared so that a failed open below reports its own cause and not a value left over from an
  // earlier call.
  errno = 0;
  std::ofstream dst(pathFromUtf8(aim_file_name_path), std::ios::binary | std::ios::trunc);
  if (!dst.is_open()) {
    std::printf("> copy_part: can't create %s\n", aim_file_name_path.c_str());
    note_write_error(aim_file_name_path, errno);
    return false;
  }
  const std::int64_t chunk = static_cast<std::int64_t>(kCopyBufferBytes);
  std::int64_t left = read_byte_len;
  char* buf = p_read_write_buf.get();
  while (left > 0 && src && dst) {
    // The last round takes the remainder: with a buffer of 1000 bytes, a range of 2500 is copied
    // as 1000, 1000 and 500.
    const std::int64_t n = left < chunk ? left : chunk;
    src.read(buf, n);
    // The count is compared instead of the stream state because a partial read still delivers
    // bytes; writing a full n would then add stale buffer content to the target.
    if (src.gcount() != n) {
      std::printf("> copy_part: %s holds fewer bytes than requested\n", src_file_name_path.c_str());
      return false;
    }
    dst.write(buf, n);
    left -= n;
  }
  // Writes may sit in the stream's buffer until now, so a full disk can show up only here or in
  // close(). That is why the state is tested after flush and once more after close.
  dst.flush();
  const bool ok = left == 0 && static_cast<bool>(dst);
  dst.close();
  if (!ok || dst.fail()) {
    std::printf("> copy_part: writing %s failed\n", aim_file_name_path.c_str());
    note_write_error(aim_file_name_path, errno);
    return false;
  }
  return true;
}

void Qlslam_k7_data_tool::print_header() { std::printf("%s\n\r", header.to_text().c_str()); }

// Returns 500 when the parts listed in the YAML header were handled, 51 when the recording does
// not open and -1 when it is damaged or a part could not be copied. For a recording without a YAML
// header the result is that of decode_old_rule.
std::int64_t Qlslam_k7_data_tool::extract_source_files(const std::string& recording, const std::string& folder) {
  // Reset once here, before either layout is tried, so that both texts describe this run even when
  // the fallback takes over.
  damage.clear();
  write_error.clear();
  set_paths(recording, folder);
  std::ifstream in(pathFromUtf8(recording), std::ios::binary);
  if (!in.is_open()) {
    std::printf("> qlxslam file not exists\n");
    return 51;
  }
  // The header line ends at the first line feed. Binary recordings of the
  // older layout may hold no line feed for a long way, so a line longer than
  // the copy buffer is taken as no header rather than read whole.
  std::string line;
  bool too_long = false;
  for (;;) {
    // The result is wider than char, which keeps the data byte 0xFF distinct from end of file. The
    // line feed is searched in the raw bytes, before unmasking.
    const auto c = in.rdbuf()->sbumpc();
    if (c == std::char_traits<char>::eof() || c == '\n')
      break;
    // Tested after the line feed check, so a line of exactly kCopyBufferBytes characters is still
    // accepted.
    if (line.size() == kCopyBufferBytes) {
      too_long = true;
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  in.close();
  // n counts the raw header bytes without the line feed; part data therefore starts at n + 1.
  const std::uint64_t n = line.size();
  const auto table = ql::common::qlxslamHeaderTable();
  // XOR with a table repeated every seven bytes: characters 0, 7 and 14 use the same entry. The
  // length does not change, so n stays valid as a file offset.
  for (std::size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<char>(static_cast<unsigned char>(line[i]) ^ static_cast<unsigned char>(table[i % 7]));
  std::printf("encryption header size: %ld data:\n %s\n", static_cast<long>(n), line.c_str());

  YAML::Node doc;
  bool has_keys = false;
  try {
    if (too_long)
      throw std::runtime_error("header line longer than " + std::to_string(kCopyBufferBytes) + " bytes");
    doc = YAML::Load(line);
    // Looking keys up through a const reference cannot add a missing key to the document that is
    // dumped further down.
    const YAML::Node& cdoc = doc;
    has_keys = cdoc["file_list"].IsDefined() && cdoc["file_size_list"].IsDefined();
  } catch (const std::exception& e) {
    std::printf("YAML::Load error: %s. run old decode rule.\n", e.what());
    // Up to this point a failure only means that the recording is not of the YAML layout. Once
    // both keys are found, errors are reported as damage and the old layout is no longer tried.
    return decode_old_rule(recording, folder);
  }
  if (!has_keys) {
    std::printf("YAML key error.\n");
    return decode_old_rule(recording, folder);
  }
  std::printf("> header: \n%s\n", YAML::Dump(doc).c_str());

  std::vector<std::string> names;
  std::vector<std::uint64_t> sizes;
  try {
    const YAML::Node& cdoc = doc;
    names = cdoc["file_list"].as<std::vector<std::string>>();
    sizes = cdoc["file_size_list"].as<std::vector<std::uint64_t>>();
  } catch (const std::exception& e) {
    std::printf("> part list error: %s\n", e.what());
    damage = std::string("its part list is unusable: ") + e.what();
    return -1;
  }
  // Names and sizes are paired by index, so with unequal counts no part could be given its range
  // reliably.
  if (names.size() != sizes.size()) {
    std::printf("> part list error: %zu names, %zu sizes\n", names.size(), sizes.size());
    damage = "its part list gives " + std::to_string(names.size()) + " names but " + std::to_string(sizes.size()) +
             " sizes";
    return -1;
  }
  // Every part must lie inside the recording before anything is written.
  const std::uint64_t file_size = get_file_size(recording);
  std::uint64_t end = n + 1;
  for (std::uint64_t size : sizes) {
    // The first test keeps the sum from wrapping around; the second keeps it within signed 64
    // bits, because copy_part takes signed offsets. An excessive sum becomes the largest value,
    // which the comparison below rejects.
    if (size > std::numeric_limits<std::uint64_t>::max() - end ||
        end + size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      end = std::numeric_limits<std::uint64_t>::max();
      break;
    }
    end += size;
  }
  // When the parts need no bytes, end stays n + 1 and may exceed the file by one: a 100-byte
  // header with no line feed gives 101 against 100. That is not a cut recording, hence the second
  // condition.
  if (end > file_size && end != n + 1) {
    std::printf("> qlxslam file holds %llu bytes, its parts need %llu\n",
                static_cast<unsigned long long>(file_size), static_cast<unsigned long long>(end));
    damage = "cut short: the file holds " + std::to_string(file_size) + " of the " + std::to_string(end) +
             " bytes its parts need";
    return -1;
  }

  has_imu_calibration = false;
  // Parts follow one another without gaps: with n = 99 and sizes 10 and 20 they start at 100 and
  // 110, and end is 130.
  std::uint64_t s = n + 1;
  bool all_written = true;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    std::printf("> read_start_byte_index: %llu decode file: %s size:%ld\n\r", static_cast<unsigned long long>(s),
                name.c_str(), static_cast<long>(sizes[k]));
    // A part name is a file name inside the output folder; one that would
    // reach outside it (separator, "..") is not written.
    if (!is_plain_part_name(name)) {
      std::printf("> skip part with unsafe name: %s\n", name.c_str());
      // The skipped part still occupies its bytes, so the offset must move on or each later part
      // would be read from the wrong place. Skipping does not make the result a failure.
      s += sizes[k];
      continue;
    }
    // The name is appended to folder as given, without a separator in between, so folder must end
    // in one. A failed part does not stop the loop; the remaining parts are still extracted.
    if (!copy_part(folder + name, recording, static_cast<std::int64_t>(s), static_cast<std::int64_t>(sizes[k])))
      all_written = false;
    s += sizes[k];
    if (name == "imu_calibration.txt") {
      std::printf(">>> read imu_calibration.txt \n\r");
      has_imu_calibration = true;
    }
  }
  return all_written ? 500 : -1;
}

// Decodes the layout with a binary header, whose source_data_num selects how many part lengths
// count and where the data begins. On success it returns that number, from 100 to 1000. Numbers
// below 100 are returned as read with nothing written, 50 means too small or out of range, 51 not
// opened, and -1 damage, a failed copy or an unparsable status file.
std::int64_t Qlslam_k7_data_tool::decode_old_rule(const std::string& recording, const std::string& folder) {
  set_paths(recording, folder);
  on_header_pending();
  header = K7RecordingHeader{};
  std::memset(&header, 0, sizeof(header));
  // Together with the zeroed lengths, this is what the header shows if the function returns before
  // the recording is read.
  header.source_data_num = 400;
  const std::uint64_t file_size = get_file_size(recording);
  if (file_size < 32)
    return 50;

  std::ifstream in(pathFromUtf8(recording), std::ios::binary);
  if (!in.is_open())
    return 51;
  on_recording_opened();
  unsigned char raw[sizeof(K7RecordingHeader)];
  std::memset(raw, 0, sizeof(raw));
  // 400 stored low byte first: 400 = 1 * 256 + 144, so the bytes are 144 and 1. They are
  // overwritten as soon as the read delivers data.
  raw[0] = 400 & 0xFF;
  raw[1] = 400 >> 8;
  // A file of 32 bytes or more may still be shorter than the full header struct; the bytes not
  // delivered keep the zeros set above.
  in.read(reinterpret_cast<char*>(raw), sizeof(raw));
  in.close();
  header = K7RecordingHeader::from_bytes(raw);

  const std::uint32_t v = header.source_data_num;
  if (v < 100)
    return v;
  if (v > 1000)
    return 50;
  // The fifth character from the end tells ".qlxslam" from ".qlslam".
  const bool qlxslam = recording.size() >= 5 && recording[recording.size() - 5] == 'x';
  // Data offset and part count go together. In the shorter layouts the offset is 8 + 8 * parts: 3
  // parts give 32, 4 give 40, 5 give 48 and 7 give 64. The full layout starts its data at 328.
  std::uint64_t h = 328;
  int in_force = kPartCount;
  if (!qlxslam) {
    h = 32;
    in_force = 3;
  } else if (v < 200) {
    h = 40;
    in_force = 4;
  } else if (v < 300) {
    h = 48;
    in_force = 5;
  } else if (v < 400) {
    h = 64;
    in_force = 7;
  }
  // The struct is always filled to its full size, so with a shorter layout the lengths beyond
  // in_force can hold bytes of part data. Zeroing them keeps those bytes out of the size check and
  // the copy loop.
  for (int k = in_force; k < kPartCount; ++k)
    header.length(k) = 0;

  print_header();
  const auto start = std::chrono::steady_clock::now();

  // Every part must lie inside the recording before anything is written.
  std::uint64_t end = h;
  for (int k = 0; k < kPartCount; ++k) {
    const std::uint64_t len = header.length(k);
    // end never exceeds the signed 64-bit maximum here, so the subtraction cannot wrap and a huge
    // length is caught before it is added.
    if (len > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - end) {
      end = std::numeric_limits<std::uint64_t>::max();
      break;
    }
    end += len;
  }
  if (end > file_size) {
    std::printf("> qlslam file holds %llu bytes, its parts need %llu\n",
                static_cast<unsigned long long>(file_size), static_cast<unsigned long long>(end));
    damage = "cut short: the file holds " + std::to_string(file_size) + " of the " + std::to_string(end) +
             " bytes its parts need";
    return -1;
  }

  const char* messages[] = {"full_lidar_pcap_data_name_path start byte: %llu\r\n",
                            "full_avi_data_name_path  start byte: %llu\r\n",
                            "full_avi_txt_name_path  start byte: %llu\r\n",
                            "full_markinfo_data_name_path  start byte: %llu\r\n",
                            "full_gnss_data_name_path  start byte: %llu\r\n",
                            "camera_config_data_name_path  start byte: %llu\r\n",
                            "imu_calibration_data_name_path  start byte: %llu\r\n",
                            "full_rtk_imu_data_file_path_name  start byte: %llu\r\n",
                            "full_slam_status_log_file_path_name  start byte: %llu\r\n",
                            "full_rtk_raw_data_file_path_name  start byte: %llu\r\n",
                            "full_markinfo_coordinate_data_file_path_name  start byte: %llu\r\n"};
  // The order is fixed by the header: entry k here, message k above and header.length(k) must
  // describe the same part. A new part has to be added at the same index in each.
  const std::string* paths[] = {&full_lidar_pcap_data_name_path, &full_avi_data_name_path,
                                &full_avi_txt_name_path, &full_markinfo_data_name_path,
                                &full_gnss_data_name_path, &camera_config_data_name_path,
                                &imu_calibration_data_name_path, &full_rtk_imu_data_file_path_name,
                                &full_slam_status_log_file_path_name, &full_rtk_raw_data_file_path_name,
                                &full_markinfo_coordinate_data_file_path_name};
  std::uint64_t s = h;
  bool all_written = true;
  for (int k = 0; k < kPartCount; ++k) {
    const std::uint64_t len = header.length(k);
    std::printf(messages[k], static_cast<unsigned long long>(s));
    // The first part is created even when empty, whereas other parts of length 0 leave no file.
    if (k == 0 || len != 0) {
      if (!copy_part(*paths[k], recording, static_cast<std::int64_t>(s), static_cast<std::int64_t>(len)))
        all_written = false;
    }
    s += len;
  }
  has_imu_calibration = header.imu_calibration_data_len_in_byte != 0;

  // Without a status log of its own, the recording's camera config is copied under the status
  // log's name. The source is the extracted file, so this has to run after the loop above.
  if (header.slam_status_yaml_len_in_byte == 0 && header.camera_config_data_len_in_byte != 0) {
    const std::int64_t len = static_cast<std::int64_t>(get_file_size(camera_config_data_name_path));
    if (!copy_part(full_slam_status_log_file_path_name, camera_config_data_name_path, 0, len))
      all_written = false;
  }

  on_recording_opened();
  const auto cost_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("> decode cost: %s (ms)\n\r", std::to_string(cost_ms).c_str());
  if (!all_written)
    return -1;

  // The log is parsed only to prove that it is readable YAML. If it is not, the result is -1,
  // although the extracted files stay in the folder.
  if (file_exists(full_slam_status_log_file_path_name)) {
    try {
      std::ifstream status(pathFromUtf8(full_slam_status_log_file_path_name), std::ios::binary);
      std::stringstream text;
      text << status.rdbuf();
      YAML::Load(text.str());
    } catch (const std::exception& e) {
      std::printf("> Load slam status file error for data broken\r\n");
      std::printf("> %s\r\n", full_slam_status_log_file_path_name.c_str());
      std::printf("> %s\r\n", e.what());
      return -1;
    }
  }
  return v;
}
