// Grazing-point marking, the Hesai frame handler and the M2 frame feed.
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "ql_test/WaitUntil.h"
#include "source/lidar_frame_feed.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/Preprocess.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

// The default intensity 7 differs from both the mark, -1, and the 42 given to the point under
// test, so the three can be told apart afterwards.
PointXYZIT make_point(float x, float y, float z, std::uint16_t ring, double t = 0.0, float intensity = 7.0f) {
  PointXYZIT p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = intensity;
  p.ring = ring;
  p.timestamp = t;
  return p;
}

template <class Cond>
bool wait_for(Cond cond) {
  return ql_test::waitUntil(cond, std::chrono::seconds(30));
}

// A frame of one ring: `count` points 10 m away (never marked), one every 0.1 ms from start_s.
pcl::PointCloud<PointXYZIT> far_frame(double start_s, int count = 20) {
  // Neighbouring points are 0.01 rad apart. Twenty of them cover 0.19 rad and 1.9 ms, the value
  // that the curvature check of the feed test expects for the last point.
  pcl::PointCloud<PointXYZIT> f;
  for (int i = 0; i < count; ++i) {
    const double a = 0.01 * i;
    f.push_back(make_point(static_cast<float>(10 * std::cos(a)), static_cast<float>(10 * std::sin(a)), 0.5f, 0,
                           start_s + 1e-4 * i));
  }
  return f;
}

// A wrapper whose decoder frames come from a script instead of a capture.
class ScriptedFeed : public M2_data_wrapper {
 public:
  ScriptedFeed() {
    // The feed gets the addresses of this object's own members, so the tests can look at the queue
    // directly. The buffers these tests do not use are null.
    set_shared_buffers(&scans, &times, nullptr, nullptr, &mutex, &last_time, nullptr, &gap_s);
    preprocess = std::make_shared<Preprocess>();
  }
  // Locked because some tests add frames while the feed is already running on another thread.
  void add(const pcl::PointCloud<PointXYZIT>& f) {
    std::lock_guard<std::mutex> lock(script_mutex);
    script.push_back(f);
  }
  std::size_t remaining() {
    std::lock_guard<std::mutex> lock(script_mutex);
    return script.size();
  }
  // Runs the feed loop on the calling thread and returns when it ends. Tests that have to act in
  // the meantime start it on a thread of its own.
  void feed() { read_lidar_data(mutex, scans, times, last_time); }
  std::size_t queued() {
    std::lock_guard<std::mutex> lock(mutex);
    return scans.size();
  }

  ScanQueue scans;
  std::deque<double> times;
  std::mutex mutex;
  double last_time = -1.0;
  double gap_s = 0.0;
  // The longest queue seen at the moment a frame was taken. It shows whether the feed waits for
  // room before or after it takes a frame.
  std::atomic<std::size_t> max_queued_at_take{0};

 protected:
  // Only the feed takes frames from the script, so a true answer still holds when
  // take_decoder_frame locks again.
  bool has_decoder_frame() override {
    std::lock_guard<std::mutex> lock(script_mutex);
    return !script.empty();
  }
  DecoderFrame take_decoder_frame() override {
    // Read before script_mutex is locked, so the two locks are not held together. The caller must
    // not hold the queue mutex here, since queued() locks it and a std::mutex cannot be locked
    // twice by one thread.
    const std::size_t q = queued();
    // Comparing and then storing is enough without a compare-exchange, because the feed thread is
    // the only writer.
    if (q > max_queued_at_take) max_queued_at_take = q;
    std::lock_guard<std::mutex> lock(script_mutex);
    // The script must not be empty here, as front() on an empty deque is undefined;
    // has_decoder_frame has to be asked first.
    DecoderFrame f = script.front();
    script.pop_front();
    return f;
  }

 private:
  std::mutex script_mutex;
  std::deque<DecoderFrame> script;
};

}  // namespace

TEST(MarkGrazingPoints, OnlyNearPointsWithNeighboursAlongTheirLineOfSightAreMarked) {
  struct Case {
    const char* what;
    float range, before, after;  // the point on the x axis and its ring neighbours
    bool across;                 // neighbours beside the point instead of along x
    int ring_points;             // points of the ring holding the point
    bool marked;
  };
  // The first row is the base case and the later ones change one thing each: the order of the
  // neighbours, their distance, their direction, the range of the point or the size of its ring.
  // The before and after values are not used when across is set.
  const Case cases[] = {
      {"3 m, neighbours 0.1 m along the line of sight", 3.0f, 2.9f, 3.1f, false, 11, true},
      {"3 m, neighbours 0.1 m in reverse order", 3.0f, 3.1f, 2.9f, false, 11, true},
      {"3 m, neighbours only 0.01 m away", 3.0f, 2.99f, 3.01f, false, 11, false},
      {"3 m, neighbours 0.1 m beside it", 3.0f, 0.0f, 0.0f, true, 11, false},
      {"6 m is beyond the range", 6.0f, 5.9f, 6.1f, false, 11, false},
      {"a ring of 10 points is left alone", 3.0f, 2.9f, 3.1f, false, 10, false},
  };
  for (const auto& c : cases) {
    pcl::PointCloud<PointXYZIT> frame;
    // Ring 1: eleven far points so that the frame itself is large enough.
    for (int i = 0; i < 11; ++i) frame.push_back(make_point(0.0f, 10.0f + i, 0.0f, 1));
    // Ring 0: far points around the point and its neighbours (indices 4, 5, 6).
    const int fillers = c.ring_points - 3;
    // There are seven or eight fillers, so i reaches 4 in every case and the three special points
    // go in after four fillers, with more fillers behind them.
    for (int i = 0; i < fillers; ++i) {
      if (i == 4) {
        if (c.across) {
          frame.push_back(make_point(c.range, -0.1f, 0.0f, 0));
          frame.push_back(make_point(c.range, 0.0f, 0.0f, 0, 0.0, 42.0f));
          frame.push_back(make_point(c.range, 0.1f, 0.0f, 0));
        } else {
          frame.push_back(make_point(c.before, 0.0f, 0.0f, 0));
          frame.push_back(make_point(c.range, 0.0f, 0.0f, 0, 0.0, 42.0f));
          frame.push_back(make_point(c.after, 0.0f, 0.0f, 0));
        }
      }
      frame.push_back(make_point(-20.0f, static_cast<float>(i), 0.0f, 0));
    }
    mark_grazing_points(frame);
    int found = 0;
    for (const auto& p : frame.points) {
      // In the across case the neighbours share the x value, so y == 0 is needed to pick out the
      // tested point. Neighbours along the line of sight match neither branch: whether they are
      // marked themselves is left open.
      if (p.x == c.range && p.y == 0.0f && p.ring == 0) {
        ++found;
        EXPECT_EQ(p.intensity, c.marked ? -1.0f : 42.0f) << c.what;
      } else if (std::abs(p.x) >= 10.0f || std::abs(p.y) >= 10.0f) {
        EXPECT_EQ(p.intensity, 7.0f) << c.what << ": far points are never marked";
      }
    }
    EXPECT_EQ(found, 1) << c.what;
    EXPECT_EQ(frame.size(), static_cast<std::size_t>(11 + c.ring_points)) << "points are never removed";
  }
}

TEST(ConvertHesaiFrame, SortsByTimeAndCarriesTheMark) {
  pcl::PointCloud<PointXYZIT> frame;
  // Times fall with the index, so the frame arrives newest first and has to be reordered. Twelve
  // points in one ring are more than the ten that marking leaves alone.
  for (int i = 0; i < 12; ++i) frame.push_back(make_point(-20.0f, static_cast<float>(i), 0, 2, 5.0 - 0.001 * i));
  // The point at 3 m and its two neighbours get times of their own, again falling. After sorting,
  // 4.9 lies between 4.85 and 4.95, and mark, ring and time must have moved together.
  frame.points[5] = make_point(3.0f, 0, 0, 2, 4.9);
  frame.points[4] = make_point(2.9f, 0, 0, 2, 4.95);
  frame.points[6] = make_point(3.1f, 0, 0, 2, 4.85);
  // Set to false only to see that the flag is carried over to the output.
  frame.is_dense = false;
  pcl::PointCloud<PointXYZIRT> out;
  convert_hesai_frame(out, frame);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out.width, 12u);
  EXPECT_EQ(out.height, 1u);
  EXPECT_FALSE(out.is_dense);
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LE(out.points[i - 1].timestamp, out.points[i].timestamp);
  bool saw_mark = false;
  for (const auto& p : out.points)
    if (p.x == 3.0f) saw_mark = p.intensity == -1.0f && p.ring == 2 && p.timestamp == 4.9;
  EXPECT_TRUE(saw_mark);

  pcl::PointCloud<PointXYZIT> empty;
  convert_hesai_frame(out, empty);
  EXPECT_EQ(out.size(), 12u) << "an empty frame leaves the output untouched";
}

TEST(HesaiHandler, TimestampsBecomeMillisecondsFromTheFirstPoint) {
  Preprocess pre;
  pre.blind = 1.0;
  auto in = std::make_shared<pcl::PointCloud<PointXYZIRT>>();
  auto add = [&](float x, float y, std::uint16_t ring, double t) {
    PointXYZIRT p;
    p.x = x;
    p.y = y;
    p.z = 0;
    p.intensity = 9;
    p.ring = ring;
    p.timestamp = t;
    in->push_back(p);
  };
  add(2, 0, 0, 100.0);
  add(0, 2, 3, 100.001);
  add(1, 0, 1, 100.002);    // exactly at blind: dropped
  add(-2, 0, 16, 100.003);  // ring outside the ring count: dropped
  // 15 is the highest ring accepted with a ring count of 16. Its offset is (100.0025 - 100.0) *
  // 1000 = 2.5 ms, although it comes after a later point in the input.
  add(0, -2, 15, 100.0025);
  auto out = std::make_shared<Preprocess::PointCloudXYZI>();
  pre.hesai_handler(in, out, 16);
  EXPECT_TRUE(pre.given_offset_time);
  ASSERT_EQ(out->size(), 3u);
  const float want_ms[] = {0.0f, 1.0f, 2.5f};
  const float want_ring[] = {0, 3, 15};
  for (std::size_t i = 0; i < out->size(); ++i) {
    EXPECT_NEAR(out->points[i].curvature, want_ms[i], 1e-4) << i;
    // The handler stores the ring number in normal_x and the time offset in curvature.
    EXPECT_EQ(out->points[i].normal_x, want_ring[i]);
    EXPECT_EQ(out->points[i].normal_y, 0.0f);
    EXPECT_EQ(out->points[i].normal_z, 0.0f);
    EXPECT_EQ(out->points[i].intensity, 9.0f);
  }
}

TEST(HesaiHandler, FramesWithoutTimesDropEachRingsFirstPointAndTakeYawOffsets) {
  Preprocess pre;  // scan_rate 10: 3.61 degrees per ms
  auto in = std::make_shared<pcl::PointCloud<PointXYZIRT>>();
  auto add = [&](float x, float y, std::uint16_t ring) {
    PointXYZIRT p;
    p.x = x;
    p.y = y;
    p.z = 0;
    p.intensity = 1;
    p.ring = ring;
    // All times are zero, which makes the handler derive them from the yaw angle instead.
    p.timestamp = 0.0;
    in->push_back(p);
  };
  add(0, 1, 0);   // ring 0 starts at yaw 90
  add(5, 5, 1);   // ring 1 starts at yaw 45
  add(1, 0, 0);   // yaw 0: 90 / 3.61 ms
  add(-1, 0, 0);  // yaw 180: (90 - 180 + 360) / 3.61
  add(1, 1, 0);   // yaw 45 would go back in time: one more turn, (45 + 360) / 3.61
  add(5, 0, 1);   // ring 1, yaw 0: 45 / 3.61
  auto out = std::make_shared<Preprocess::PointCloudXYZI>();
  pre.hesai_handler(in, out, 16);
  EXPECT_FALSE(pre.given_offset_time);
  // Six points go in and the first of each of the two rings is dropped. The last value, 12.4654
  // ms, is below the 112.1883 ms before it and gets no extra turn, since time order is kept for
  // each ring separately.
  ASSERT_EQ(out->size(), 4u);
  // Hand values with the yaw factor 57.2957.
  const float want_ms[] = {24.9307f, 74.7923f, 112.1883f, 12.4654f};
  for (std::size_t i = 0; i < out->size(); ++i) EXPECT_NEAR(out->points[i].curvature, want_ms[i], 1e-3) << i;
}

TEST(HesaiHandler, EmptyInputLeavesOutputAndAllWithinBlindGivesAnEmptyScan) {
  Preprocess pre;
  pre.blind = 5.0;
  auto out = std::make_shared<Preprocess::PointCloudXYZI>();
  // A marker point, so that an untouched output can be told from a cleared one.
  out->push_back(pcl::PointXYZINormal());
  pre.hesai_handler(std::make_shared<pcl::PointCloud<PointXYZIRT>>(), out, 16);
  EXPECT_EQ(out->size(), 1u);

  auto near = std::make_shared<pcl::PointCloud<PointXYZIRT>>();
  PointXYZIRT p;
  p.x = 1;
  p.y = p.z = 0;
  p.ring = 0;
  p.timestamp = 3.0;
  near->push_back(p);
  // The only point lies at 1 m, inside blind. The input is not empty, so the old content of the
  // output is cleared even though nothing replaces it.
  pre.hesai_handler(near, out, 16);
  EXPECT_EQ(out->size(), 0u);
}

TEST(CloudMeanRange, MeanOfPointDistances) {
  pcl::PointCloud<pcl::PointXYZINormal> scan;
  pcl::PointXYZINormal a, b;
  a.x = 3;
  a.y = 4;
  a.z = 0;
  b.x = 0;
  b.y = 0;
  b.z = -1;
  scan.push_back(a);
  scan.push_back(b);
  // (5 + 1) / 2 = 3: the distances count, so the negative z adds 1 and does not reduce the mean.
  EXPECT_DOUBLE_EQ(cloud_mean_range(scan), 3.0);
}

TEST(ReadLidarData, FirstFrameIsDroppedAndTheGapRuleHoldsBackTheStart) {
  struct Case {
    double gap;
    std::vector<double> starts;
    std::vector<double> delivered;
    double base;
  };
  // With a gap of 2 s, 100.0 is dropped and 100.5 becomes the reference. 102.4 is only 1.9 s later
  // and is held back; 102.5 is exactly 2.0 s later and passes. The base is the first delivered
  // time rounded down to whole seconds, 102 here. A gap of zero or less delivers everything after
  // the first frame.
  const Case cases[] = {
      {0.0, {5.0, 17.75, 18.25}, {17.75, 18.25}, 17.0},
      {-1.0, {5.0, 17.75, 18.25}, {17.75, 18.25}, 17.0},
      // The first frame after the dropped one sets the reference and is dropped too.
      {2.0, {100.0, 100.5, 101.0, 102.4, 102.5, 103.0}, {102.5, 103.0}, 102.0},
  };
  for (const auto& c : cases) {
    // The base time is shared by all feeds in the process, so every case has to start from zero.
    lidar_base_time = 0.0;
    ScriptedFeed w;
    w.gap_s = c.gap;
    for (double s : c.starts) w.add(far_frame(s));
    // Marking the capture as converted beforehand lets the feed return once the script is empty,
    // so it can run on the test's own thread.
    w.pcap_converted = true;
    w.feed();
    ASSERT_EQ(w.times.size(), c.delivered.size()) << c.gap;
    for (std::size_t i = 0; i < c.delivered.size(); ++i) EXPECT_NEAR(w.times[i], c.delivered[i], 1e-9);
    EXPECT_EQ(w.scans.size(), w.times.size());
    EXPECT_EQ(w.scans.front()->size(), 20u);
    EXPECT_NEAR(w.scans.front()->points.back().curvature, 1.9f, 1e-3);
    EXPECT_EQ(w.last_time, w.times.back());
    EXPECT_EQ(lidar_base_time.load(), c.base);
    EXPECT_TRUE(w.flag_all_valid_pcd_has_load_finish.load());
  }
}

TEST(ReadLidarData, EmptyFrameIsCountedNotADuplicateOfThePreviousOne) {
  ScriptedFeed w;
  w.add(far_frame(1.0));
  w.add(far_frame(2.0));
  w.add(pcl::PointCloud<PointXYZIT>());
  w.add(far_frame(3.0));
  w.pcap_converted = true;
  // The empty frame adds neither a scan nor a time, so the queue holds just the two real frames
  // after the dropped first one.
  w.feed();
  EXPECT_EQ(w.times, (std::deque<double>{2.0, 3.0}));
}

TEST(ReadLidarData, The501stEmptyFrameEndsTheFeed) {
  for (const int empties : {500, 501}) {
    ScriptedFeed w;
    w.add(far_frame(1.0));
    for (int i = 0; i < empties; ++i) w.add(pcl::PointCloud<PointXYZIT>());
    w.add(far_frame(2.0));
    w.pcap_converted = true;
    w.feed();
    // After 500 empty frames the last real frame is still delivered. One more ends the feed, and
    // that frame stays in the script.
    EXPECT_EQ(w.times.size(), empties == 500 ? 1u : 0u) << empties;
    EXPECT_EQ(w.remaining(), empties == 500 ? 0u : 1u) << empties;
    EXPECT_TRUE(w.flag_all_valid_pcd_has_load_finish.load());
  }
}

TEST(ReadLidarData, QueueNeverExceedsItsBoundUnderASlowConsumer) {
  ScriptedFeed w;
  // One frame is dropped, so 419 can be queued. The bound must not be above that, or the wait
  // below would time out.
  const int frames = 420;
  for (int i = 0; i < frames; ++i) w.add(far_frame(10.0 + 0.1 * i, 3));
  w.pcap_converted = true;
  std::thread feed([&] { w.feed(); });

  // The consumer lets the queue fill to its bound before it takes anything.
  ASSERT_TRUE(wait_for([&] { return w.queued() >= M2_data_wrapper::kMaxQueuedScans; }));
  EXPECT_EQ(w.queued(), M2_data_wrapper::kMaxQueuedScans);
  std::size_t taken = 0;
  std::size_t max_seen = 0;
  // The finish flag alone is not enough to stop, since scans may still be queued when it is set.
  // queued() releases the mutex before the body locks it again.
  while (!w.flag_all_valid_pcd_has_load_finish.load() || w.queued() > 0) {
    std::lock_guard<std::mutex> lock(w.mutex);
    max_seen = std::max(max_seen, w.scans.size());
    if (!w.scans.empty()) {
      // Scans and times are removed together under one lock, because entries with the same index
      // belong together.
      w.scans.pop_front();
      w.times.pop_front();
      ++taken;
    }
  }
  feed.join();
  // Waiting for room must not lose frames: everything but the dropped first one arrives.
  EXPECT_EQ(taken, static_cast<std::size_t>(frames - 1));
  EXPECT_LE(max_seen, M2_data_wrapper::kMaxQueuedScans);
  // Strictly below the bound: the feed has to wait for room before it takes a frame, not
  // afterwards with the frame in hand.
  EXPECT_LT(w.max_queued_at_take.load(), M2_data_wrapper::kMaxQueuedScans);
}

TEST(ReadLidarData, StopRequestEndsTheFeedWhileTheQueueIsFull) {
  ScriptedFeed w;
  // The queue is filled by hand and nothing consumes it, so the feed can never deliver the second
  // frame.
  for (std::size_t i = 0; i < M2_data_wrapper::kMaxQueuedScans; ++i)
    w.scans.push_back(std::make_shared<M2_data_wrapper::ScanCloud>());
  w.add(far_frame(1.0));
  w.add(far_frame(2.0));
  std::thread feed([&] { w.feed(); });
  ASSERT_TRUE(wait_for([&] { return w.remaining() == 1; }));  // first frame dropped, now held back
  // pcap_converted stays false in this test, so the stop request is the only way for the feed to
  // end.
  w.flag_ext = true;
  feed.join();
  // The frame that was held back has not been taken from the decoder.
  EXPECT_EQ(w.remaining(), 1u);
  EXPECT_EQ(w.queued(), M2_data_wrapper::kMaxQueuedScans);
  EXPECT_TRUE(w.flag_all_valid_pcd_has_load_finish.load());
}

TEST(ReadLidarData, FeedEndsOnceTheCaptureIsConvertedAndDrained) {
  ScriptedFeed w;
  w.add(far_frame(1.0));
  std::thread feed([&] { w.feed(); });
  // The script is empty at this point but the capture is not yet converted, so the feed has to
  // keep waiting for the frame added next.
  ASSERT_TRUE(wait_for([&] { return w.remaining() == 0; }));
  w.add(far_frame(2.0));
  ASSERT_TRUE(wait_for([&] { return w.queued() == 1; }));
  EXPECT_FALSE(w.flag_all_valid_pcd_has_load_finish.load());
  // Set only after the last frame has been queued; from then on an empty script means that nothing
  // more will come.
  w.pcap_converted = true;
  feed.join();
  EXPECT_TRUE(w.flag_all_valid_pcd_has_load_finish.load());
  EXPECT_EQ(w.times, (std::deque<double>{2.0}));
}
