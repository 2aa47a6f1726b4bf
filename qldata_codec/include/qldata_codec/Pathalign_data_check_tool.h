#pragma once
// Input checks of the trajectory alignment. Paths are UTF-8.
#include <string>

#include "qldata_codec_export.h"

class QLDATA_CODEC_EXPORT Pathalign_data_check_tool {
 public:
  Pathalign_data_check_tool();
  Pathalign_data_check_tool(const Pathalign_data_check_tool& other);
  Pathalign_data_check_tool& operator=(const Pathalign_data_check_tool& other);
  virtual ~Pathalign_data_check_tool();

  // True when the path opens for reading; never throws.
  bool file_exist(std::string path);
  // True when both text files begin with a number and the two numbers differ
  // by at most 5; false when either file cannot be opened or does not begin
  // with a number.
  bool data_is_right(std::string first, std::string second);
};
