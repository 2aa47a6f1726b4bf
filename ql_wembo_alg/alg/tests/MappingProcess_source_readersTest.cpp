// The run object's side of the source readers: the K7 reader thread filling
// the run's queues, and the mapping thread's wait for the first scan, which
// must end when the run's reader says that no scan will come.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "K7CaptureWriter.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/Preprocess.h"
#include "wembo_refine/mapping_run_state.h"

namespace fs = std::filesystem;
using input_test::ScratchDir;
using k7_test::CaptureWriter;
using k7_test::far_records;

namespace {

// Sets the paths and settings the K7 reader needs to work in a scratch folder. Call it after the
// capture has been written and closed, because the file's size is taken here and the progress
// figure is computed from it.
void point_k7_reader_at(MappingProcess& run, const ScratchDir& dir) {
  K7_data_wrapper& w = *run.k7_wrapper;
  w.post_data_dir = dir.file("") + "/";
  w.lidar_pcap_path = w.post_data_dir + "post_data.lidar.pcap";
  w.imu_data_path = w.post_data_dir + "post_data.imudata.txt";
  w.preprocess = std::make_shared<Preprocess>();
  // The overload with an error code does not throw for a missing file, so the test without a
  // capture can use this helper too; the size is then 0.
  std::error_code ec;
  const auto size = fs::file_size(fs::u8path(w.lidar_pcap_path), ec);
  w.lidar_byte_count = ec ? 0 : size;
}

// Runs the reader thread to its end, so the caller can look at the queues afterwards without
// taking the run's lock.
void run_k7_reader(MappingProcess& run) {
  // The base time is a global that an earlier test may have set; the reader has to start from 0.
  lidar_base_time.store(0.0);
  // Keeps the reader's console output out of the test report. The capture is closed after the
  // join, when the thread can no longer print.
  testing::internal::CaptureStdout();
  std::thread reader = run.start_reader_thread([&run] { MappingProcess::k7_reader_thread(&run); });
  reader.join();
  testing::internal::GetCapturedStdout();
}

// Counts a last line without a newline too, and gives 0 for a file that cannot be opened.
std::size_t line_count(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

TEST(K7ReaderThread, FillsTheRunQueuesFromTheCapture) {
  ScratchDir dir;
  {
    // The writer lives in its own block so that the capture is closed before its size is measured
    // and the reader opens it.
    CaptureWriter cap(dir.file("post_data.lidar.pcap"));
    cap.imu(1700000000, 0, 5'000'000'000ull, {0.1f, 0.2f, 0.3f, 0.0f, 0.0f, 1.0f});
    // 209 point packets complete one frame of 20064 points, 0.1 ms apart.
    for (int k = 0; k < 209; ++k)
      cap.points(1700000000, 100 + k, 5'000'000'000ull + 100'000ull * (k + 1), far_records(k));
    // The device stamp is 2,000,000 ns later than that of the first packet, while the capture
    // stamp differs by 500. The expected time of .002 s below shows that the device stamp sets the
    // distance between samples.
    cap.imu(1700000000, 500, 5'002'000'000ull, {0.4f, 0.5f, 0.6f, 0.0f, 0.0f, 1.0f});
  }
  MappingProcess run;
  point_k7_reader_at(run, dir);
  // (24 + 209 * 1438 + 2 * 118 - 24) div 1438 = 209 point packets the file
  // could hold; the last of the 209 sets 208 * 98 div 209 + 2 = 99.
  run_k7_reader(run);

  EXPECT_TRUE(run.k7_wrapper->finished.load());
  // Fatal checks, because the elements are accessed directly below.
  ASSERT_EQ(run.lidar_scan_queue.size(), 1u);
  ASSERT_EQ(run.scan_time_queue.size(), 1u);
  ASSERT_EQ(run.imu_queue.size(), 2u);
  EXPECT_FALSE(run.lidar_scan_queue.front()->empty());
  // The first IMU packet is the time origin (capture time 1700000000.0).
  EXPECT_DOUBLE_EQ(run.imu_queue[0]->time, 1700000000.0);
  EXPECT_NEAR(run.imu_queue[1]->time, 1700000000.002, 1e-6);
  EXPECT_EQ(run.last_imu_time, run.imu_queue[1]->time);
  // The first point packet is stamped 100,000 ns after the first IMU packet, hence 0.0001 s after
  // the origin.
  EXPECT_NEAR(run.scan_time_queue[0], 1700000000.0001, 1e-6);
  EXPECT_EQ(run.last_lidar_time, run.scan_time_queue[0]);
  EXPECT_EQ(lidar_base_time.load(), 1700000000.0);
  EXPECT_EQ(run.progress_percent.load(), 99);
  // One text line per IMU packet.
  EXPECT_EQ(line_count(run.k7_wrapper->imu_data_path), 2u);
  EXPECT_FALSE(fs::exists(fs::u8path(run.k7_wrapper->lidar_pcap_path))) << "the capture is deleted at the end";
  // The thread has counted itself out by the time the join returns.
  EXPECT_EQ(run.running_reader_threads(), 0);
}

TEST(K7ReaderThread, MissingCaptureStillFinishesAndTheRunStopsWaiting) {
  ScratchDir dir;
  MappingProcess run;
  // Type 0 is the K7, so the wait below listens to the K7 reader.
  run.product_type.store(0);
  point_k7_reader_at(run, dir);
  run_k7_reader(run);
  EXPECT_TRUE(run.k7_wrapper->finished.load());
  EXPECT_EQ(run.progress_percent.load(), 2) << "the thread's own start value";
  // The control point does not share the run's numbering: it holds 2 where the run's product type
  // is 0.
  EXPECT_EQ(run.control_point->product_type, 2);
  EXPECT_TRUE(run.lidar_scan_queue.empty());

  // The queue is empty and the reader has finished, so the wait gives up at once, stops the run
  // and clears the K7's ok flag.
  EXPECT_FALSE(run.wait_for_first_scan());
  EXPECT_TRUE(run.stop_flag.load());
  EXPECT_FALSE(run.k7_ok_flag.load());
}

TEST(FirstScanWait, EndsOnTheRunReadersWord) {
  // What arrange does to the run before the wait, and what the wait must leave behind: its result
  // and the three ok flags.
  struct Case {
    const char* what;
    int product_type;
    std::function<void(MappingProcess&)> arrange;
    bool scan_comes;
    bool m2_ok, k7_ok, m4_ok;
  };
  // Scans and their start times are parallel queues, so both get an entry. The cloud has no
  // points, and it still counts as a scan that came.
  const auto queue_scan = [](MappingProcess& r) {
    r.lidar_scan_queue.push_back(std::make_shared<pcl::PointCloud<pcl::PointXYZINormal>>());
    r.scan_time_queue.push_back(1.0);
  };
  // A queued scan wins over a reader that has already ended. In the other cases the wait clears
  // the ok flag of the reader that reported the end. The last case clears the M2 flag although the
  // run's type is 3, because that failure is looked at for every model.
  const Case cases[] = {
      {"a queued scan", 3, queue_scan, true, true, true, true},
      {"a queued scan after the reader ended", 0,
       [&](MappingProcess& r) {
         queue_scan(r);
         r.k7_wrapper->finished.store(true);
       },
       true, true, true, true},
      {"M4 source thread ended before its feed", 3,
       [](MappingProcess& r) { r.m4_wrapper->no_scan_will_come.store(true); }, false, true, true, false},
      {"M4 feed ended without a scan", 3,
       [](MappingProcess& r) { r.m4_wrapper->flag_all_valid_pcd_has_load_finish.store(true); }, false, true, true,
       false},
      {"M2 feed ended without a scan", 1,
       [](MappingProcess& r) { r.m2_wrapper->flag_all_valid_pcd_has_load_finish.store(true); }, false, false, true,
       true},
      {"K7 reader finished without a scan", 0, [](MappingProcess& r) { r.k7_wrapper->finished.store(true); }, false,
       true, false, true},
      {"M2 IMU file too short, read whatever the model", 3,
       [](MappingProcess& r) { r.m2_wrapper->imu_failed.store(true); }, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new run for each case, since the wait changes the stop and ok flags.
    MappingProcess run;
    run.product_type.store(c.product_type);
    // Everything is arranged before the wait starts, so no second thread is needed to end it.
    c.arrange(run);
    EXPECT_EQ(run.wait_for_first_scan(), c.scan_comes);
    EXPECT_EQ(run.stop_flag.load(), !c.scan_comes);
    EXPECT_EQ(run.m2_ok_flag.load(), c.m2_ok);
    EXPECT_EQ(run.k7_ok_flag.load(), c.k7_ok);
    EXPECT_EQ(run.m4_ok_flag.load(), c.m4_ok);
  }
}

TEST(FirstScanWait, OnlyTheReaderOfTheRunsModelCounts) {
  MappingProcess run;
  // Asks the same run under several product types, so the reader flags set so far stay in force
  // from one call to the next.
  const auto expect_ended = [&run](std::initializer_list<std::pair<int, bool>> cases) {
    for (const auto& c : cases) {
      run.product_type.store(c.first);
      EXPECT_EQ(run.source_has_ended_without_scans(), c.second) << "product type " << c.first;
    }
  };
  // The M4's flag is up, and it must count for type 3 alone.
  run.m4_wrapper->no_scan_will_come.store(true);
  expect_ended({{0, false}, {1, false}, {2, false}, {3, true}});
  // Now the readers of types 0, 1 and 3 have all ended, and type 2 still must not report an end.
  run.k7_wrapper->finished.store(true);
  run.m2_wrapper->flag_all_valid_pcd_has_load_finish.store(true);
  // Product type 2 (K9) has no reader of its own.
  expect_ended({{0, true}, {1, true}, {2, false}});
}

TEST(FirstScanWait, M4SourceThreadWithoutMotorFileEndsTheWait) {
  ScratchDir dir;
  const std::string temp = dir.file("") + "/";
  // Three IMU rows are valid input: the reader gets past the IMU file and fails at the motor file.
  dir.write("post_data.imudata.txt",
            "1.00 0 0 0 1 0 0 0 0 0 9.8\n1.01 0 0 0 1 0 0 0 0 0 9.8\n1.02 0 0 0 1 0 0 0 0 0 9.8\n");
  MappingProcess run;
  run.product_type.store(3);
  M4_data_wrapper& w = *run.m4_wrapper;
  // The reader is given the address of this local, so it must outlive the thread, which is joined
  // below.
  const double gap = 0.0;
  // The reader fills the run's own queues under the run's own lock, so that the waiting side sees
  // what it does.
  w.set_shared_buffers(&run.lidar_scan_queue, &run.scan_time_queue, &run.imu_queue, &run.mark_queue,
                       &run.buffer_mutex, &run.last_lidar_time, &run.last_imu_time, &gap,
                       Eigen::Matrix4d::Identity());
  w.imu_file_path = temp + "post_data.imudata.txt";
  w.motor_file_path = temp + "loop_markinfo.txt";  // missing
  // Set by hand, as nothing else in this test would raise it.
  w.status_ready.store(true);

  std::thread source = run.start_reader_thread([&w] { w.alg_get_src_data(); });
  // Here the wait really runs beside the reader and ends when the thread reports that no scan will
  // come.
  const bool scan_came = run.wait_for_first_scan();
  // Joined before the checks, so the queues are at rest and a failed check cannot leave a joinable
  // thread behind.
  source.join();
  EXPECT_FALSE(scan_came);
  // The IMU rows were delivered even though the source as a whole failed.
  EXPECT_EQ(run.imu_queue.size(), 3u);
  EXPECT_TRUE(run.stop_flag.load());
  EXPECT_FALSE(run.m4_ok_flag.load());
}
