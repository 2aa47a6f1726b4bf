// The source reader of M2 recordings (owned by the run object, one per run).
//
// The thread bodies, the run's queues and the flags come from
// Rotating_head_data_wrapper. The M2 reader splits its .qlslam recording with
// the decoder, goes on without a motor file, and converts each decoder frame
// as it is (grazing points marked, points in time order).
#pragma once

#include <mutex>
#include <string>

#include "wembo_refine/Rotating_head_data_wrapper.h"
#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT M2_data_wrapper : public Rotating_head_data_wrapper {
 public:
  M2_data_wrapper();
  // Sets flag_ext. The run joins the reader threads before it deletes the wrapper.
  ~M2_data_wrapper() override;

  // Back to the state before a run: flags cleared, paths and breaks emptied,
  // a fresh decoder and delay estimator, buffer pointers cleared.
  void reset();
  // Resolves the paths and returns the recording's source count (0 when the
  // recording does not open; above 100 for data that are not M2 data).
  int check_source_data();

  // Stop request of the mapping loop: sets flag_ext, waits up to 500 ms for
  // the feed to notice and end, then stops the decoder's conversion.
  void exit_flag_to_sdk(bool flag);

  // The frame feed: decoder frames to scans until the capture is done and
  // drained, flag_ext is set or too many empty frames came.
  void read_lidar_data(std::mutex& buffer_mutex, ScanQueue& lidar_buffer, std::deque<double>& scan_time_buffer,
                       double& last_lidar_time);

 protected:
  bool split_recording(const SourcePaths& paths) override;
  bool feeds_without_motor_file() const override { return true; }
  void feed_frames() override;
};
