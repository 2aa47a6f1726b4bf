#pragma once
#include <yaml-cpp/yaml.h>

#include "qldata_codec/Base_qldata_sub_pack.h"

// Type 15: the device's calibration parameters document. Part file "calib_params.yaml". Copies share the document (yaml-cpp node semantics).
class QLDATA_CODEC_EXPORT Calib_params_pack : public Base_qldata_sub_pack {
 public:
  Calib_params_pack();
  Calib_params_pack(const Calib_params_pack& other);
  Calib_params_pack& operator=(const Calib_params_pack& other);
  ~Calib_params_pack() override;

  // A file that is no YAML prints why and keeps the document; throws
  // std::filesystem::filesystem_error when the path's existence cannot be
  // tested.
  void load_data(const std::wstring& path) override;
  // Writes the document without a final line end; a null document gives an
  // empty file.
  void write_to_file(const std::wstring& path) const override;
  // Throws YAML::ParserException when the stored text is no YAML.
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  YAML::Node node;
};
