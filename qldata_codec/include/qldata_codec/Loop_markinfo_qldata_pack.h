/*
 * Keeps the samples in a public deque and overrides the base sub-pack's calls for path-based and
 * QFile-based transfer.
 */
#pragma once
#include <deque>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Loop_markinfo_file_cell.h"

// Type 4: the loop marks (motor samples), in file order. Part file "loop_markinfo.txt".
class QLDATA_CODEC_EXPORT Loop_markinfo_qldata_pack : public Base_qldata_sub_pack {
 public:
  Loop_markinfo_qldata_pack();
  Loop_markinfo_qldata_pack(const Loop_markinfo_qldata_pack& other);
  Loop_markinfo_qldata_pack& operator=(const Loop_markinfo_qldata_pack& other);
  ~Loop_markinfo_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  // Default cells hold -1 in both fields, so growing the deque with resize() adds -1 entries, not
  // zeros.
  std::deque<Loop_markinfo_file_cell> dq_loop_markinfo_data;
};
