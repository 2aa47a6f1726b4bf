#pragma once
// The host's handle on a SLAM run: the run's progress text on the named
// shared-memory section, and the task files and profile rewrite that
// configure a run before it starts.
//
// The progress text is "5,<percent>,<seconds>" followed by a NUL, in the
// section named by the product setting slam_status_section_name. Readers
// call getSharedMemory, copy the text at once, then closeSharedMemory.
#include <QtCore/QMap>
#include <QtCore/QString>

#include <cstddef>
#include <istream>
#include <string>

#include "deskpanels_export.h"

namespace KT::Widgets {

// The scanner the host configures, as a set of bits: any of the bits of
// kM2DeviceMask names the model the SLAM run numbers 1 (M2); every other
// code, 0 included, names model 0 (K7).
enum MappingModelDevice : int {
  MappingDeviceNone = 0,
  MappingDeviceM2Handheld = 0x01,
  MappingDeviceM2Backpack = 0x02,
  MappingDeviceK7Handheld = 0x04,
  MappingDeviceK7Vehicle = 0x08,
  MappingDeviceM2Vehicle = 0x10,
  MappingDeviceM2Rtk = 0x20,
};
inline constexpr int kM2DeviceMask = 0x33;

class DESKPANELS_EXPORT RosMemorySharing {
 public:
  RosMemorySharing() = default;
  // Copies and moves copy all three fields (a move leaves the source as it
  // was); objects holding the same section share it, and only one of them
  // closes it.
  RosMemorySharing(const RosMemorySharing&) = default;
  RosMemorySharing(RosMemorySharing&&) = default;
  RosMemorySharing& operator=(const RosMemorySharing&) = default;
  RosMemorySharing& operator=(RosMemorySharing&&) = default;
  // Releases nothing: copies may share the section.
  ~RosMemorySharing() = default;

  // Writes the text (up to its first NUL) and a terminator to the start of
  // the section, creating the section when absent; a text longer than an
  // existing section is cut so that the terminator is its last byte. Holds
  // the section afterwards. A failure writes nothing and holds nothing.
  void setSharedMemory(std::string text);
  // Opens the existing section and returns its text; "Shared memory error!!!"
  // (static, never null) when there is none or it will not map. The pointer
  // stays valid until closeSharedMemory.
  char* getSharedMemory();
  // Releases the view and the handle held; nothing held, nothing done.
  void closeSharedMemory();

  // Stores the code unless its low eight bits are all zero.
  void setMappingModelDevice(MappingModelDevice code);
  MappingModelDevice mappingModelDevice() const { return device_; }
  // 1 (M2) when the device code has a bit of kM2DeviceMask, else 0 (K7).
  int productType() const;

  // Writes the task file (map key "mapconfig.yaml") and rewrites the profile
  // it names (map key "MappingParmYamleFilePath"). True when both were
  // written; the profile is never left half-written.
  bool createMainYamlFiles(QMap<QString, QString> values);
  // The K7 task file (map key "mapProfilePath") and the legacy run's task
  // file (map key "YAMLPATH"), in the system code page; the stream is not
  // read. A file that cannot be written is logged, not reported.
  void createK7YamlFiles(QMap<QString, QString> values, std::istream& unused);
  void createYamlFiles(QMap<QString, QString> values, std::istream& unused);
  // Loads <folder>mapconfig.yaml and reads its keys; the YAML library's
  // exception reaches the caller when the file is missing or a key does not
  // read as its kind.
  void slamGetyamlData(std::string folder);

  // Copies the source's bytes before its first NUL, without a terminator.
  static void deepCopyChar(char* source, char* destination);
  // Drops one trailing line feed.
  static void removeTrailingNewline(std::string& text);
  // Decodes UTF-8 (up to the first NUL) into a wide string; malformed
  // sequences become U+FFFD.
  static std::wstring UtfToGbk(std::string text);

 private:
  int mapping_ = -1;  // section handle, or -1
  char* view_ = nullptr;
  std::size_t view_size_ = 0;
  MappingModelDevice device_ = MappingDeviceNone;
};

}  // namespace KT::Widgets
