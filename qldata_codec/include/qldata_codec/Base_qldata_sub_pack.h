#pragma once
// Polymorphic base of the sub-packs of a .qldata container: one sub-pack per
// part type holds the content of that part. The base holds only the part type
// and the default part-file name; rows and documents live in the concrete
// classes, which override the four data operations.
#include <QFile>
#include <string>

#include "qldata_codec/QLDATA_SUB_FILE_TYPE.h"
#include "qldata_codec_export.h"

class QLDATA_CODEC_EXPORT Base_qldata_sub_pack {
 public:
  // The lowest project version whose files carry the data-stream form.
  static constexpr short kFirstStreamVersion = 53;

  // Type 0 (no valid type) and an empty file name; each concrete class sets
  // both in its default constructor.
  Base_qldata_sub_pack();
  Base_qldata_sub_pack(const Base_qldata_sub_pack& other);
  Base_qldata_sub_pack& operator=(const Base_qldata_sub_pack& other);
  virtual ~Base_qldata_sub_pack();

  // Reads the part file; the base reads nothing.
  virtual void load_data(const std::wstring& path);
  // Writes the part file; the base writes nothing. A sub-pack with nothing to
  // write creates no file, and a failed write leaves no file behind, so the
  // caller tests for the file.
  virtual void write_to_file(const std::wstring& path) const;
  // Reads the sub-pack's block of the data-stream form at the file's
  // position; nothing when `version` is below 53. The base reads the type.
  virtual void fromFile_MeOnly(QFile& file, short version);
  // Writes the sub-pack's block; the base writes the type as a qint64.
  virtual void toFile_MeOnly(QFile& file);

  // The value with 15 significant digits in a text stream's default notation
  // (0.1 -> "0.1", 1e20 -> "1e+20"), independent of the process locale.
  std::string double_to_string(const double& value) const;

  // A new sub-pack of the class of `type` (1 to 15) built by its default
  // constructor, or null for a type without a class. The caller owns it.
  static Base_qldata_sub_pack* New(const QLDATA_SUB_FILE_TYPE& type);

  QLDATA_SUB_FILE_TYPE type;
  std::wstring default_file_name;
};
