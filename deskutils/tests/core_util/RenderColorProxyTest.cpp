/*
 * Checks that threads racing for the colour proxy get one shared object, then that values set
 * through one reference are seen through another.
 */
#include "qqlx_core_util/RenderColorProxy.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>
#include <vector>

using KT::Utility::RenderColorProxy;

TEST(RenderColorProxy, OneObjectForEveryCallerWithoutAnApplication) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  // Several threads racing for the first call all get the same holder.
  constexpr int kThreads = 8;
  // Sized before the threads start, so each writes its own slot and nothing is reallocated.
  std::vector<const void*> seen(kThreads, nullptr);
  // Holds the threads back until all are created, so that their first calls overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      seen[t] = RenderColorProxy::instance().data();
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  for (const void* p : seen) EXPECT_EQ(p, RenderColorProxy::instance().data());

  auto& first = RenderColorProxy::instance();
  auto& second = RenderColorProxy::instance();
  EXPECT_EQ(&first, &second);
  first->updateRGBColorBrightContrastValue(60, 70);
  first->initRGBColorBrightContrastValue(0, 255, 10);
  EXPECT_FLOAT_EQ(second->colorBright(), 0.6f);
  EXPECT_FLOAT_EQ(second->colorContrast(), 0.7f);
  // With threshold 10, level 9 maps to 0 and level 10 to 255.
  EXPECT_EQ(second->m_Colorvaluse[9], 0);
  EXPECT_EQ(second->m_Colorvaluse[10], 255);
  // The shared object outlives this test, so the percentages must not stay at 60 and 70.
  first->updateRGBColorBrightContrastValue(15, 25);
}
