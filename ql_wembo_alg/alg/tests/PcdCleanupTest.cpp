/*
 * Tests how MappingProcess deletes queued files from its temp folder. Names enter delete_pcd_queue
 * through try_push or the waiting queue_pcd_delete, and leave it through delete_next_pcd or the
 * loop in delete_pcd_thread. The first two tests call delete_next_pcd directly, so results do not
 * depend on timing; the others cover a full queue, shutdown and names queued too late. Setting
 * stop_flag ends the loop, and pcd_cleanup_ended reports that it has ended.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "run/MappingProcess.h"

namespace fs = std::filesystem;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// Counted in the captured log to detect refused names, so it has to match the text that the
// clean-up logs.
const char kFailed[] = "Failed to delete a single-frame pcd";

// A run whose temp folder is <scratch>/temp/ (non-ASCII leaf), next to a
// folder "outside" that the clean-up must never touch.
struct CleanupRun {
  // Declared first because temp and outside are built from it. Members are destroyed in reverse
  // order, so the run is gone before its scratch folder object.
  ScratchDir scratch{"清理"};
  fs::path temp = scratch.path() / "temp";
  fs::path outside = scratch.path() / "outside";
  std::unique_ptr<MappingProcess> run = std::make_unique<MappingProcess>();

  CleanupRun() {
    fs::create_directories(temp);
    fs::create_directories(outside);
    run->project_temp_path = temp.u8string() + "/";
  }
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
};

// Waits for a condition another thread makes true, with a generous bound.
template <class Cond>
bool eventually(Cond cond) {
  // A steady clock keeps the 20 second limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

TEST(PcdCleanup, RemovesFilesAndFoldersAndSkipsMissingNamesSilently) {
  CleanupRun r;
  CleanupRun::touch(r.temp / "17.pcd");
  CleanupRun::touch(r.temp / "frames" / "a" / "1.pcd");
  CleanupRun::touch(r.temp / "frames" / "2.pcd");
  CleanupRun::touch(r.temp / fs::u8path("帧.pcd"));
  CleanupRun::touch(r.temp / "sub" / "3.pcd");
  CleanupRun::touch(r.temp / "keep.pcd");
  LogCapture log;
  // The names cover a file, a folder with nested content, missing entries, a non-ASCII name and a
  // backslash, which must act as a separator so that sub\3.pcd means sub/3.pcd.
  for (const char* name : {"17.pcd", "frames", "gone.pcd", "帧.pcd", "sub\\3.pcd", "gone_dir/4.pcd"})
    ASSERT_TRUE(r.run->delete_pcd_queue.try_push(name));
  // The result says whether a name was taken from the queue, not whether something was deleted, so
  // the two missing names also return true.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(r.run->delete_next_pcd());
  EXPECT_FALSE(r.run->delete_next_pcd());  // queue empty

  EXPECT_FALSE(fs::exists(r.temp / "17.pcd"));
  EXPECT_FALSE(fs::exists(r.temp / "frames"));
  EXPECT_FALSE(fs::exists(r.temp / fs::u8path("帧.pcd")));
  EXPECT_FALSE(fs::exists(r.temp / "sub" / "3.pcd"));
  EXPECT_TRUE(fs::exists(r.temp / "sub"));
  EXPECT_TRUE(fs::exists(r.temp / "keep.pcd"));
  EXPECT_EQ(log.count(kFailed), 0) << log.text();
}

TEST(PcdCleanup, RefusesNamesThatReachTheTempFolderItselfOrBeyond) {
  CleanupRun r;
  CleanupRun::touch(r.outside / "victim.pcd");
  CleanupRun::touch(r.temp / "sub" / "kept.pcd");
  // Through this link, link/victim.pcd looks like a path inside temp but leads to the outside
  // folder. Comparing path text alone would not notice that.
  fs::create_directory_symlink(r.outside, r.temp / "link");
  const std::string absolute = (r.outside / "victim.pcd").u8string();
  const std::string names[] = {"", absolute, "../outside/victim.pcd", "sub/../../outside",
                               ".", "./", "sub/..", "..",
                               "..\\outside", "link/victim.pcd"};
  for (const std::string& name : names) {
    SCOPED_TRACE("name \"" + name + "\"");
    LogCapture log;
    ASSERT_TRUE(r.run->delete_pcd_queue.try_push(name));
    // A refused name is still taken off the queue, so it cannot block the names behind it.
    EXPECT_TRUE(r.run->delete_next_pcd());
    EXPECT_EQ(log.count(kFailed), 1) << log.text();
    EXPECT_TRUE(fs::exists(r.outside / "victim.pcd"));
    EXPECT_TRUE(fs::exists(r.temp / "sub" / "kept.pcd"));
  }
  // The link itself is an entry of the temp folder: it goes, its target stays.
  ASSERT_TRUE(r.run->delete_pcd_queue.try_push("link"));
  EXPECT_TRUE(r.run->delete_next_pcd());
  // symlink_status looks at the link itself, whereas a plain exists would follow it to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(r.temp / "link")));
  EXPECT_TRUE(fs::exists(r.outside / "victim.pcd"));

  // A run without a temp folder deletes nothing relative to the working folder.
  r.run->project_temp_path.clear();
  LogCapture log;
  ASSERT_TRUE(r.run->delete_pcd_queue.try_push("victim.pcd"));
  EXPECT_TRUE(r.run->delete_next_pcd());
  EXPECT_EQ(log.count(kFailed), 1);
}

TEST(PcdCleanup, FullQueueMakesTheProducerWaitUntilTheThreadTakesAName) {
  CleanupRun r;
  MappingProcess& run = *r.run;
  // 1000 names fill the queue. None of these files exist, so the thread can work through them
  // quickly.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(run.delete_pcd_queue.try_push(std::to_string(i) + ".pcd"));
  CleanupRun::touch(r.temp / "last.pcd");

  std::atomic<bool> consumer_started{false};
  std::mutex m;
  std::condition_variable cv;
  bool producer_done = false;
  bool pushed = false;
  bool consumer_was_running = false;
  std::thread producer([&] {
    const bool ok = run.queue_pcd_delete("last.pcd");
    // Read straight after the call returns. Had the name been queued before the clean-up started,
    // this would still be false.
    const bool seen = consumer_started.load();
    std::lock_guard<std::mutex> lock(m);
    pushed = ok;
    consumer_was_running = seen;
    producer_done = true;
    cv.notify_all();
  });
  // The ring is full and nothing consumes it: the producer cannot have
  // queued its name before the clean-up thread starts.
  consumer_started = true;
  std::thread cleanup([&] { MappingProcess::delete_pcd_thread(&run); });
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers a producer that finishes before the wait begins, when its notification
    // would otherwise be missed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return producer_done; }));
  }
  EXPECT_TRUE(pushed);
  EXPECT_TRUE(consumer_was_running);
  EXPECT_TRUE(eventually([&] { return !fs::exists(r.temp / "last.pcd"); }));
  // Set only once last.pcd is gone, because names still queued at the stop are not deleted.
  run.stop_flag = true;
  cleanup.join();
  producer.join();
  EXPECT_TRUE(run.pcd_cleanup_ended);
}

// With the queue full, queue_pcd_delete must give up and return false instead of blocking for
// ever. The first two rows allow 60 seconds but should return early because of the stop; the third
// has no stop and a limit of 0 ms, so the time limit alone ends the wait.
TEST(PcdCleanup, ProducerStopsWaitingOnceTheThreadHasStopped) {
  struct Case {
    const char* what;
    bool stop_flag;
    bool thread_ended;
    int max_wait_ms;
  };
  const Case cases[] = {
      {"clean-up thread ended", true, true, 60000},
      {"stop flag set, thread not started", true, false, 60000},
      {"thread running but no slot within the bound", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CleanupRun r;
    MappingProcess& run = *r.run;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(run.delete_pcd_queue.try_push(std::to_string(i) + ".pcd"));
    run.stop_flag = c.stop_flag;
    if (c.thread_ended) {
      // Runs the loop on the test's own thread. That returns only because stop_flag was set first,
      // and it takes no names, so the queue still holds 1000 below.
      MappingProcess::delete_pcd_thread(&run);  // sees the stop at once
      ASSERT_TRUE(run.pcd_cleanup_ended);
    }
    EXPECT_FALSE(run.queue_pcd_delete("late.pcd", std::chrono::milliseconds(c.max_wait_ms)));
    EXPECT_EQ(run.delete_pcd_queue.size(), 1000u);
  }
}

TEST(PcdCleanup, NamesQueuedAfterTheStopStayOnDisk) {
  CleanupRun r;
  MappingProcess& run = *r.run;
  CleanupRun::touch(r.temp / "first.pcd");
  CleanupRun::touch(r.temp / "a.pcd");
  CleanupRun::touch(r.temp / "b.pcd");
  std::thread cleanup([&] { MappingProcess::delete_pcd_thread(&run, std::chrono::milliseconds(1)); });
  ASSERT_TRUE(run.queue_pcd_delete("first.pcd"));
  // Seeing the first file disappear proves that the thread was working before the stop is set.
  ASSERT_TRUE(eventually([&] { return !fs::exists(r.temp / "first.pcd"); }));
  run.stop_flag = true;
  cleanup.join();
  // Room is left, so queueing still succeeds, but nobody deletes them.
  EXPECT_TRUE(run.queue_pcd_delete("a.pcd"));
  EXPECT_TRUE(run.queue_pcd_delete("b.pcd"));
  EXPECT_EQ(run.delete_pcd_queue.size(), 2u);
  r.run.reset();  // the run drops the queued names
  EXPECT_TRUE(fs::exists(r.temp / "a.pcd"));
  EXPECT_TRUE(fs::exists(r.temp / "b.pcd"));
}
