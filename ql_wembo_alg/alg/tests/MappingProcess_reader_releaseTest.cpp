// Readers replaced by a reset while a reader thread runs: kept until the
// thread is done with everything it holds, then freed once.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"

namespace {

template <class Base>
class CountedReader : public Base {
 public:
  explicit CountedReader(std::shared_ptr<std::atomic<int>> deaths) : deaths_(std::move(deaths)) {}
  ~CountedReader() override { deaths_->fetch_add(1); }
  int touch() const { return deaths_ ? 1 : 0; }

 private:
  std::shared_ptr<std::atomic<int>> deaths_;
};

// Captured by a reader thread's body; when the body is released it reads the
// reader once more and records whether the run still counted the thread.
struct LastTouch {
  const MappingProcess* run;
  const CountedReader<K7_data_wrapper>* reader;
  std::atomic<int>* counted_at_release;
  ~LastTouch() { counted_at_release->store(run->running_reader_threads() * reader->touch()); }
};

}  // namespace

TEST(MappingProcessReaders, TwoResetsDuringAReaderThreadFreeEverySetAfterItsCapturesAreGone) {
  MappingProcess run;
  auto deaths = std::make_shared<std::atomic<int>>(0);
  run.m2_wrapper = std::make_unique<CountedReader<M2_data_wrapper>>(deaths);
  run.m4_wrapper = std::make_unique<CountedReader<M4_data_wrapper>>(deaths);
  auto k7 = std::make_unique<CountedReader<K7_data_wrapper>>(deaths);
  const auto* k7_reader = k7.get();
  run.k7_wrapper = std::move(k7);
  run.control_point = std::make_unique<CountedReader<Control_Point>>(deaths);

  std::atomic<bool> go_on{false};
  std::atomic<int> counted_at_release{-1};
  auto capture = std::make_shared<LastTouch>(LastTouch{&run, k7_reader, &counted_at_release});
  std::thread reader = run.start_reader_thread([capture = std::move(capture), &go_on] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!go_on.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  });

  run.init_run_objects();
  run.init_run_objects();
  EXPECT_EQ(deaths->load(), 0);
  EXPECT_FALSE(run.release_retired_readers());
  EXPECT_NE(run.k7_wrapper.get(), k7_reader);

  go_on = true;
  reader.join();
  EXPECT_EQ(counted_at_release.load(), 1);  // released while the thread still counted
  EXPECT_EQ(deaths->load(), 0);             // nothing freed behind the owner's back
  EXPECT_TRUE(run.release_retired_readers());
  EXPECT_EQ(deaths->load(), 4);
  EXPECT_TRUE(run.release_retired_readers());  // nothing left, nothing freed twice
  EXPECT_EQ(deaths->load(), 4);
}
