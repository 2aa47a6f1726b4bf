// The IMU's accelerometer and gyroscope biases, held together as one
// variable; as a vector, the accelerometer's three entries come first.
#pragma once

#include "gtsam/Types.h"

namespace gtsam {
namespace imuBias {

class ConstantBias {
 public:
  ConstantBias() : acc_(Vector3::Zero()), gyro_(Vector3::Zero()) {}
  ConstantBias(const Vector3& accelerometer, const Vector3& gyroscope) : acc_(accelerometer), gyro_(gyroscope) {}
  const Vector3& accelerometer() const { return acc_; }
  const Vector3& gyroscope() const { return gyro_; }

 private:
  Vector3 acc_;
  Vector3 gyro_;
};

}  // namespace imuBias
}  // namespace gtsam
