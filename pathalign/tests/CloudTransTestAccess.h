#pragma once
// Reaches the private trajectory writer of Cloud_trans_convert.
#include <string>

#include "pathalign/Cloud_trans_convert.h"

class Cloud_trans_convert_test_access {
 public:
  static void trajectory(Cloud_trans_convert& c, const std::string& out, const std::string& in) {
    c.save_trajectory_from_basetime_file(out, in);
  }
};
