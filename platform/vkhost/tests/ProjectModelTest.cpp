// The project model singleton and its classifier signals with the test kit's
// scripted slots.
#include "ProjectModel.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/ProjectModelSlots.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// Races eight threads for the model object, then drives its two classifier signals through
// scripted slots. The signals carry their outputs as reference arguments, so results can be read
// on the line after an emit only because the connected slots run inside that emit. The slots
// object is connected just for its own lifetime: a script is set first, the emit plays it back,
// and the recorded calls are read before the scope closes.
TEST(ProjectModel, ConcurrentFirstCallsMakeOneObject) {
  constexpr int kThreads = 8;
  std::vector<KT::Model::ProjectModel*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of the pre-sized vector, so no lock is needed, and the
  // joins below order the writes before the checks.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] { seen[t] = KT::Model::ProjectModel::instance(); });
  for (auto& th : threads)
    th.join();
  const std::set<KT::Model::ProjectModel*> distinct(seen.begin(), seen.end());
  ASSERT_EQ(1u, distinct.size());
  EXPECT_NE(nullptr, *distinct.begin());
  EXPECT_EQ(*distinct.begin(), KT::Model::ProjectModel::instance());
}

TEST(ProjectModel, DirectSlotsWriteResultsBeforeEmitReturns) {
  auto cloud = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(0, 0, 5).point(1, 1, 0.1f).build();
  QMap<QVariant, QVariant> settings;
  settings.insert(QString("cloth_resolution"), 0.5);
  KT::Model::ProjectModel* model = KT::Model::ProjectModel::instance();
  {
    vkhost_testkit::ProjectModelSlots hostSlots;
    hostSlots.scriptCsf({3, {2, 0}, {1}, {}});
    int status = -1;
    std::vector<int> ground, offGround;
    emit model->signalStartCSFAlg(cloud.get(), status, settings, ground, offGround);
    EXPECT_EQ(3, status);
    EXPECT_EQ(std::vector<int>({2, 0}), ground);
    EXPECT_EQ(std::vector<int>({1}), offGround);

    // Empty index lists with a predicate sort the points by height: z values 0, 5 and 0.1 against
    // the limit of 1 put 0 and 2 in the ground and 1 off it. Both vectors still hold the first
    // run's indices, so equality also shows that they are replaced, not appended to.
    hostSlots.scriptCsf({0, {}, {}, [](const CCVector3& p) { return p.z < 1.0f; }});
    emit model->signalStartCSFAlg(cloud.get(), status, settings, ground, offGround);
    EXPECT_EQ(0, status);
    EXPECT_EQ(std::vector<int>({0, 2}), ground);
    EXPECT_EQ(std::vector<int>({1}), offGround);
    const auto calls = hostSlots.csfCalls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(cloud.get(), calls[1].cloud);
    EXPECT_EQ(QVariant(0.5), calls[1].settings.value(QString("cloth_resolution")));

    hostSlots.scriptCanupo({true, true, {1, 2, 1}});
    bool refine = false, succeeded = false;
    emit model->signalStartCanupoAlg("classifier.prm", settings, cloud.get(), true, refine, succeeded);
    EXPECT_TRUE(refine);
    EXPECT_TRUE(succeeded);
    const int labels = cloud->getScalarFieldIndexByName("Classification");
    ASSERT_GE(labels, 0);
    EXPECT_EQ(std::vector<float>({1, 2, 1}), cloud->getScalarField(labels)->values());
    EXPECT_EQ(2.0f, cloud->getScalarField(labels)->getMax());
    const auto canupo = hostSlots.canupoCalls();
    ASSERT_EQ(1u, canupo.size());
    EXPECT_EQ("classifier.prm", canupo[0].path);
    EXPECT_TRUE(canupo[0].flag);
  }
  // Gone with the hostSlots object: nothing writes any more.
  int status = -7;
  std::vector<int> ground, offGround;
  emit model->signalStartCSFAlg(cloud.get(), status, settings, ground, offGround);
  EXPECT_EQ(-7, status);
  EXPECT_TRUE(ground.empty());
}

}  // namespace
