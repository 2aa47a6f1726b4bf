// The std::any payload protocol shared by the classifiers: a payload or a
// member of another type than the one named throws std::bad_any_cast before
// the host is called.
#include "QLX_LabelAlg/ClassificationIndoorAlg.h"
#include "QLX_LabelAlg/ClasssificationAlgCSF.h"
#include "QLX_LabelAlg/ClasssificationAlgCanupo.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/ProjectModelSlots.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One row of the table: payload builds the std::any from the loop's cloud and lists, and run hands
// it to one classifier. All builders take the same three pointers, so one signature serves the
// records of the three classifiers.
struct ProtocolCase {
  std::string name;
  std::function<std::any(vkPointCloud*, std::vector<int>*, std::vector<vkPointCloud*>*)> payload;
  std::function<std::any(const std::any&)> run;
};

TEST(PayloadProtocol, WrongTypesThrowBadAnyCastWithoutCallingTheHost) {
  const ClasssificationAlgCSF csf;
  const ClasssificationAlgCanupo canupo;
  const ClassificationIndoorAlg indoor;
  auto runCsf = [&](const std::any& a) { return csf.classify(a); };
  auto runCanupo = [&](const std::any& a) { return canupo.classify(a); };
  auto runIndoor = [&](const std::any& a) { return indoor.classify(a); };
  // The CSF, CANUPO and indoor record builders return a record whose members all have the expected
  // types. Both CSF lists may share one vector here because the call is expected to throw before
  // anything is written to them.
  auto csfRecord = [](vkPointCloud* cloud, std::vector<int>* list) {
    ClasssificationAlgCSF::ClassificationAlgParams p;
    p.groundIndexes = list;
    p.offGroundIndexes = list;
    p.cloud = cloud;
    return p;
  };
  auto canupoRecord = [](vkPointCloud* cloud) {
    ClasssificationAlgCanupo::ClassificationAlgParams p;
    p.params = ClasssificationAlgCanupo::ClassifyParams();
    // std::any keeps the exact static type of what is assigned, so this has to be a QString; the
    // row with a std::string holds the same text and must still throw.
    p.runArgument = QString("trunk.prm");
    p.runFlag = true;
    p.cloud = cloud;
    return p;
  };
  auto indoorRecord = [](vkPointCloud* cloud, std::vector<vkPointCloud*>* results) {
    ClassificationIndoorAlg::ClassificationAlgParams p;
    p.resultClouds = results;
    p.enabledLabels = std::vector<int>{12, 13, 14};
    // The indoor record carries its cloud as vkHObject*, while the CSF and CANUPO records carry
    // vkPointCloud*. std::any_cast does not convert between base and derived pointers, so the cast
    // at the assignment decides what the classifier can read.
    p.entity = static_cast<vkHObject*>(cloud);
    return p;
  };
  using Lists = std::vector<int>;
  using Results = std::vector<vkPointCloud*>;
  // Apart from the rows with an empty payload, a foreign record or a record by pointer, each row
  // starts from a valid record and changes one member, so a missing throw points to that member.
  const std::vector<ProtocolCase> cases = {
      {"csf: empty payload", [](vkPointCloud*, Lists*, Results*) { return std::any(); }, runCsf},
      {"canupo: empty payload", [](vkPointCloud*, Lists*, Results*) { return std::any(); }, runCanupo},
      {"indoor: empty payload", [](vkPointCloud*, Lists*, Results*) { return std::any(); }, runIndoor},
      {"csf: a CANUPO record", [&](vkPointCloud* c, Lists*, Results*) { return std::any(canupoRecord(c)); }, runCsf},
      {"canupo: a CSF record", [&](vkPointCloud* c, Lists* l, Results*) { return std::any(csfRecord(c, l)); },
       runCanupo},
      {"csf: record by pointer",
       [&](vkPointCloud* c, Lists* l, Results*) {
         // Static, because the payload holds its address and is used after this lambda has
         // returned.
         static ClasssificationAlgCSF::ClassificationAlgParams kept;
         kept = csfRecord(c, l);
         return std::any(&kept);
       },
       runCsf},
      {"csf: cloud as vkHObject*",
       [&](vkPointCloud* c, Lists* l, Results*) {
         auto p = csfRecord(c, l);
         p.cloud = static_cast<vkHObject*>(c);
         return std::any(p);
       },
       runCsf},
      {"canupo: cloud as vkHObject*",
       [&](vkPointCloud* c, Lists*, Results*) {
         auto p = canupoRecord(c);
         p.cloud = static_cast<vkHObject*>(c);
         return std::any(p);
       },
       runCanupo},
      {"csf: ground list by value",
       [&](vkPointCloud* c, Lists* l, Results*) {
         auto p = csfRecord(c, l);
         p.groundIndexes = std::vector<int>();
         return std::any(p);
       },
       runCsf},
      {"csf: off-ground list empty",
       [&](vkPointCloud* c, Lists* l, Results*) {
         auto p = csfRecord(c, l);
         // A member without a value must fail like one of the wrong type: std::any_cast by value
         // throws for both.
         p.offGroundIndexes = std::any();
         return std::any(p);
       },
       runCsf},
      {"canupo: settings by pointer",
       [&](vkPointCloud* c, Lists*, Results*) {
         static ClasssificationAlgCanupo::ClassifyParams settings;
         auto p = canupoRecord(c);
         p.params = &settings;
         return std::any(p);
       },
       runCanupo},
      {"canupo: text as std::string",
       [&](vkPointCloud* c, Lists*, Results*) {
         auto p = canupoRecord(c);
         p.runArgument = std::string("trunk.prm");
         return std::any(p);
       },
       runCanupo},
      {"canupo: flag as int",
       [&](vkPointCloud* c, Lists*, Results*) {
         auto p = canupoRecord(c);
         // An int converts to bool in plain C++ but not through std::any_cast.
         p.runFlag = 1;
         return std::any(p);
       },
       runCanupo},
      {"indoor: entity as vkPointCloud*",
       [&](vkPointCloud* c, Lists*, Results* r) {
         auto p = indoorRecord(c, r);
         p.entity = c;
         return std::any(p);
       },
       runIndoor},
      {"indoor: result list by value",
       [&](vkPointCloud* c, Lists*, Results* r) {
         auto p = indoorRecord(c, r);
         p.resultClouds = Results();
         return std::any(p);
       },
       runIndoor},
      {"indoor: labels by pointer",
       [&](vkPointCloud* c, Lists*, Results* r) {
         static std::vector<int> labels{13};
         auto p = indoorRecord(c, r);
         p.enabledLabels = &labels;
         return std::any(p);
       },
       runIndoor},
  };

  auto cloud = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(1, 0, 0).point(0, 1, 0).build();
  vkhost_testkit::ProjectModelSlots hostSlots;
  hostSlots.scriptCanupo({true, true, {3, 3, 2}});
  for (const ProtocolCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh vectors for each case, since the payload points to them and the check for empty
    // results must speak for this case alone.
    std::vector<int> list;
    std::vector<vkPointCloud*> results;
    // Built outside EXPECT_THROW, so that an exception from the builder cannot pass for the
    // classifier's.
    const std::any payload = c.payload(cloud.get(), &list, &results);
    EXPECT_THROW(c.run(payload), std::bad_any_cast);
    EXPECT_TRUE(results.empty());
  }
  // These totals cover all cases together. The indoor rows have no call count here; the empty
  // results stand for them.
  EXPECT_EQ(0u, hostSlots.csfCalls().size());
  EXPECT_EQ(0u, hostSlots.canupoCalls().size());
  EXPECT_EQ(-1, cloud->getScalarFieldIndexByName("Classification"));
}

TEST(PayloadProtocol, ClassifiersHoldNoStateBetweenCalls) {
  // One const object serves many calls; copies behave alike.
  const ClasssificationAlgCSF csf;
  const ClasssificationAlgCSF copy = csf;
  ClasssificationAlgCSF moved = ClasssificationAlgCSF(copy);
  moved = csf;
  const ClassificationAlg& base = moved;
  ClasssificationAlgCSF::ClassificationAlgParams p;
  // The null needs its type: a bare nullptr would be stored as std::nullptr_t and the cast would
  // throw. With the right type the cast succeeds and the null cloud is answered with -1.
  p.cloud = static_cast<vkPointCloud*>(nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(-1, std::any_cast<int>(base.classify(p)));
    EXPECT_EQ(-1, std::any_cast<int>(copy.classify(p)));
  }
}

}  // namespace
