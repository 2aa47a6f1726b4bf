#pragma once
#include <yaml-cpp/yaml.h>

#include "qldata_codec/Base_qldata_sub_pack.h"

// Type 6: the SLAM status document of the scan job. Part file "slam_status.yaml". Copies share the document (yaml-cpp node semantics); the container's copy by type makes a deep copy.
class QLDATA_CODEC_EXPORT Slam_status_yaml_qldata_pack : public Base_qldata_sub_pack {
 public:
  Slam_status_yaml_qldata_pack();
  Slam_status_yaml_qldata_pack(const Slam_status_yaml_qldata_pack& other);
  Slam_status_yaml_qldata_pack& operator=(const Slam_status_yaml_qldata_pack& other);
  ~Slam_status_yaml_qldata_pack() override;

  // Throws YAML::ParserException for a file that is no YAML; `node` then
  // keeps its document.
  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  // Throws YAML::ParserException when the stored text is no YAML.
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  YAML::Node node;
};
