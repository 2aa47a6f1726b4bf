// The test kit's progress callback and log capture, as the host libraries'
// tests use them.
#include "vkhost_testkit/LogCapture.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

namespace {

// Tries out two helpers: a progress callback that records its calls and reports a cancel from a
// chosen query on, and a log capture that holds the global sink while it is in scope.
TEST(RecordingProgress, KeepsEveryPercentAndCancelsFromTheChosenQuery) {
  vkhost_testkit::RecordingProgress progress(3);
  VKCoreLib::GenericProgressCallback& host = progress;
  host.start();
  host.update(1.0f);
  EXPECT_FALSE(host.isCancelRequested());
  host.update(2.0f);
  EXPECT_FALSE(host.isCancelRequested());
  host.update(12.0f);
  // The limit of 3 counts queries, not updates: the first two answer false, the third and later
  // ones true.
  EXPECT_TRUE(host.isCancelRequested());
  EXPECT_TRUE(host.isCancelRequested());  // and stays cancelled
  host.stop();
  EXPECT_EQ(std::vector<float>({1.0f, 2.0f, 12.0f}), progress.percents());
  EXPECT_EQ(4u, progress.queries());
  EXPECT_EQ(1u, progress.starts());
  EXPECT_EQ(1u, progress.stops());

  vkhost_testkit::RecordingProgress never;
  for (int i = 0; i < 100; ++i)
    EXPECT_FALSE(never.isCancelRequested());
}

TEST(LogCapture, CollectsFormattedMessagesByLevelAndRestoresTheSink) {
  std::vector<QString> outer;
  // Installed before the capture, so that it is the sink to be restored. The three messages inside
  // the block must not reach it.
  vkLog::setSink([&outer](vkLog::MessageLevel, const QString& text) { outer.push_back(text); });
  {
    vkhost_testkit::LogCapture capture;
    EXPECT_TRUE(vkLog::Error("load_cloud() failed: %s (%d)", "no file", 2));
    vkLog::Warning("%.2f%%", 12.5);
    vkLog::LogMessage("plain", vkLog::LOG_STANDARD);
    EXPECT_TRUE(capture.contains("load_cloud() failed: no file (2)", vkLog::LOG_ERROR));
    EXPECT_TRUE(capture.contains("12.50%", vkLog::LOG_WARNING));
    EXPECT_FALSE(capture.contains("plain", vkLog::LOG_ERROR));
    EXPECT_EQ(3u, capture.entries().size());
  }
  vkLog::Print("after");
  // The sink refers to the local vector, so it has to be replaced before the test returns.
  vkLog::setSink({});
  EXPECT_EQ(std::vector<QString>({"after"}), outer);
}

}  // namespace
