#pragma once

#include "vkhost_export.h"

#include <atomic>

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
  // Whether the callback shows a title and an info text; when it does, the
  // work may set them (local 8-bit text) before it starts. Neither is shown
  // here.
  virtual bool textCanBeEdited() const { return false; }
  virtual void setMethodTitle(const char* /*title*/) {}
  virtual void setInfo(const char* /*info*/) {}
};

// Progress of a job of a known number of steps that covers `totalPercentage`
// percent of the callback's range. oneStep() may be called from several
// threads at once: steps are counted atomically, and the callback gets the
// percent reached (a float, never past totalPercentage) each time its
// integer part changes.
class VKHOST_EXPORT NormalizedProgress {
 public:
  NormalizedProgress(GenericProgressCallback* callback, unsigned totalSteps, unsigned totalPercentage = 100);
  virtual ~NormalizedProgress() = default;

  // Counts one step; false once the callback asks to cancel (it is asked at
  // every step), always true without a callback.
  virtual bool oneStep();

 private:
  GenericProgressCallback* m_callback;
  const unsigned m_totalSteps;
  const unsigned m_totalPercentage;
  std::atomic<unsigned> m_steps{0};
  std::atomic<int> m_reportedPercent{0};  // integer part of the last percent sent
};

}  // namespace VKCoreLib
