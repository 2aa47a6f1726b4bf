#pragma once

namespace VKCoreLib {

// The host's progress and cancel interface handed to long-running work. The
// work reports a percentage through update() and polls isCancelRequested();
// how the host shows progress or collects a cancel request is its own.
class GenericProgressCallback {
 public:
  virtual ~GenericProgressCallback() = default;

  // Progress in percent (0 to 100).
  virtual void update(float percent) = 0;
  virtual void start() {}
  virtual void stop() {}
  // True once the user has asked the work to stop.
  virtual bool isCancelRequested() = 0;
};

}  // namespace VKCoreLib
