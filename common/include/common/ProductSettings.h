#pragma once
// Built-in keys, tables, identifying texts and service addresses of the product.
// Each has one definition here with its built-in default; a deployment overrides
// it by an environment variable (QLX_ followed by the key in upper case, dots
// and dashes as underscores) or by a line "key=value" in the product settings
// file (path in QLX_SETTINGS_FILE, else $XDG_CONFIG_HOME/QLXOrvikModel/product.conf,
// else ~/.config/QLXOrvikModel/product.conf). The environment wins over the file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ql::common {

struct ProductSetting {
  const char* key;
  const char* builtin;
};

// The value of a setting: environment, then settings file, then built-in.
std::string productSetting(const ProductSetting& setting);
// Same lookup for any key name with the given default.
std::string productSetting(const std::string& key, const std::string& builtin);
// Name of the environment variable that overrides a key.
std::string productSettingEnvName(const std::string& key);
// Forgets the cached settings file (tests that rewrite it call this).
void reloadProductSettingsFile();

// Parses "0x12,34,0xAB" or "12 34 171" into bytes; nullopt when a value is not
// a byte.
std::optional<std::vector<std::uint8_t>> parseByteList(const std::string& text);

namespace settings {
// Two-byte whole-file scramble key of the result container, the SLAM result
// texts and the file scrambler.
inline constexpr ProductSetting kScrambleKey{"scramble_key", "0x5A,0xC3"};
// Generating-software text written into the header of new LAS files.
inline constexpr ProductSetting kLasGeneratingSoftware{"las_generating_software", "QLX LAS writer"};
// Code page that stands for the Windows system ANSI code page in text
// conversions: 65001 (UTF-8), 936 (GBK), 54936 (GB 18030) or 51949 (EUC-KR).
inline constexpr ProductSetting kSystemCodePage{"system_code_page", "65001"};
// Product folder word: name of the default data folder in the user's
// application-data location; "TessaroModel" also makes Russian the default
// interface language.
inline constexpr ProductSetting kProductFolder{"product_folder", "QLXOrvikModel"};
// Seven-entry table of the per-byte scramble of a .qlxslam recording's header
// line (byte i XOR the low byte of entry i mod 7), shared by the recording
// writers and readers. Every built-in low byte has its high bit set, so no
// ASCII byte of a header scrambles to a line feed.
inline constexpr ProductSetting kQlxslamHeaderTable{"qlxslam_header_table", "0x9E,0xB3,0xC5,0xD7,0xA1,0xF2,0x8C"};
// 37-character identifying text of the device data file family (the table
// description of its files).
inline constexpr ProductSetting kZephrinFileIdentifier{"zephrin_file_identifier",
                                                       "QLX-ZEPHRIN-DEVICE-DATA-FILE-FAMILY-1"};
// Name of the shared-memory section through which the SLAM library publishes
// its job status text to the host's memory-sharing service.
inline constexpr ProductSetting kSlamStatusSectionName{"slam_status_section_name", "Nexorimqlslam"};
// Base address of the maker's web services (scheme://host[:port]), answered by
// the nodeprobe library. No built-in value: a deployment configures its own.
inline constexpr ProductSetting kWebServiceBaseUrl{"web_service_base_url", ""};
// Paths of the coordinate services, appended to the base address (the model
// list's path starts with its port).
inline constexpr ProductSetting kCoordinateConvertPath{"coordinate_convert_path", "/api/third/coordinate/convert"};
inline constexpr ProductSetting kCoordinateModelPath{
    "coordinate_model_path", ":20600/ql-vora-platform/ql-vora-management-platform/coordinateModel/queryCoordinateModelList"};
// Access token that the coordinate-conversion service expects in the "token"
// request header. No built-in value: a deployment configures its own. It is a
// secret: sent only over https or to a loopback host, and never logged.
inline constexpr ProductSetting kCoordinateServiceToken{"coordinate_service_token", ""};
// Name prefix of the product's own files; the file scrambler selects the
// files of a folder whose path holds it.
inline constexpr ProductSetting kProductFilePrefix{"product_file_prefix", "QLX_Orvik_"};
// NTRIP casters of the stream paths in the GNSS options document: the host
// of the first caster (placeholder credentials), and the host and the
// "user:password" of the second.
inline constexpr ProductSetting kGnssNtripCaster1Host{"gnss_ntrip_caster1_host", "localhost"};
inline constexpr ProductSetting kGnssNtripCaster2Host{"gnss_ntrip_caster2_host", "localhost"};
inline constexpr ProductSetting kGnssNtripCaster2Credentials{"gnss_ntrip_caster2_credentials", "WQRT:WQRT"};
// Domain of the object-storage service: an upload goes to
// <bucket>.<region>.<domain> unless the storage kit's configuration names a
// destination domain. No built-in value: a deployment configures its own.
inline constexpr ProductSetting kObjectStorageDomain{"object_storage_domain", ""};
// Storage account of the crash-report uploader: the account number (which
// also ends the bucket name), the bucket that receives crash files and its
// region. No built-in account or bucket: a deployment configures its own.
inline constexpr ProductSetting kCrashStorageAppId{"crash_storage_app_id", ""};
inline constexpr ProductSetting kCrashStorageBucket{"crash_storage_bucket", ""};
inline constexpr ProductSetting kCrashStorageRegion{"crash_storage_region", "ap-beijing"};
// User agent of the crash-record request.
inline constexpr ProductSetting kCrashReportUserAgent{
    "crash_report_user_agent",
    "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:35.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/46.0.2490.86 Safari/537.36"};
// Command line whose output is the machine's hardware UUID (the self-updater's
// machine identifier); its last word is the column header it prints, removed
// from the output.
inline constexpr ProductSetting kMachineUuidCommand{"machine_uuid_command", "cat /sys/class/dmi/id/product_uuid"};
// File name of the host program's executable in the application folder: the
// self-updater stops the processes of this name and starts it again.
inline constexpr ProductSetting kHostProgramName{"host_program_name", "QLXOrvikModel"};
// Organisation domain of the self-updater's application object (the maker's
// domain). No built-in value: a deployment configures its own.
inline constexpr ProductSetting kUpdaterOrganisationDomain{"updater_organisation_domain", ""};
}  // namespace settings

// The scramble key as two bytes; falls back to the built-in value when the
// configured text is not exactly two bytes.
std::vector<std::uint8_t> scrambleKeyBytes();

// The product folder word: the configured text when it is one plain folder
// name, else the built-in word. An empty text, "." or "..", or a text with a
// separator ('/' or '\\') or a zero byte would put the data folder elsewhere
// than in the application-data location (outside it, or at its root).
std::string productFolderWord();

// The .qlxslam header table as seven 32-bit entries; falls back to the
// built-in value when the configured text is not seven integers that fit in
// 32 bits ("0x9E,179 0xC5", negative values allowed).
std::array<std::int32_t, 7> qlxslamHeaderTable();

}  // namespace ql::common
