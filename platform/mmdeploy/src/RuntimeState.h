// The objects behind the stand-in runtime's handles and its test counters.
#pragma once

#include <atomic>
#include <string>

#include "DeployFile.h"

struct mmdeploy_model {
  mmdeploy::standin::ModelInfo info;
};

struct mmdeploy_device {
  std::string name;
  int id = 0;
};

struct mmdeploy_context {
  bool hasDevice = false;
  mmdeploy_device device;
};

struct mmdeploy_segmentor {
  mmdeploy::standin::ModelInfo info;
  mmdeploy_device device;
};

namespace mmdeploy {
namespace standin {

// Handles and result arrays alive (mmdeploy::testing::liveObjects).
extern std::atomic<int> liveObjectCount;

}  // namespace standin
}  // namespace mmdeploy
