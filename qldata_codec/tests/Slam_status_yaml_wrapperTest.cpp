/*
 * Pins down when a key counts as defined: only when it sits directly inside a post_proc mapping,
 * whatever its value. A table of small documents drives both overloads, the one taking a file path
 * and the one taking a pack with a parsed node, so each row states one answer for two routes. The
 * other tests fix the edges, where an absent file or an empty pack answers false and malformed
 * YAML throws.
 */
#include "qldata_codec/Slam_status_yaml_wrapper.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

using qltest::ScratchDir;
using qltest::writeFile;

TEST(Slam_status_yaml_wrapper, AnswersWhetherPostProcDefinesKey) {
  ScratchDir dir;
  struct Case {
    const char* yaml;
    const char* key;
    bool defined;
  };
  const Case cases[] = {
      {"post_proc:\n  already_convert_to_big_coord: true\n", "already_convert_to_big_coord", true},
      {"post_proc:\n  already_convert_to_big_coord: true\n", "merged_cloud", false},
      {"post_proc:\n  already_convert_to_big_coord: true\n", "", false},
      // A key with an empty value is still defined.
      {"post_proc:\n  merged_cloud:\n", "merged_cloud", true},
      {"product_type: k7\nalready_convert_to_big_coord: 1\n", "already_convert_to_big_coord", false},
      {"post_proc: done\n", "already_convert_to_big_coord", false},
      {"post_proc: [already_convert_to_big_coord]\n", "already_convert_to_big_coord", false},
      {"post_proc:\n", "merged_cloud", false},
      {"just text\n", "merged_cloud", false},
      {"", "merged_cloud", false},
  };
  for (const auto& c : cases) {
    writeFile(dir / "状态.yaml", c.yaml);
    Slam_status_yaml_wrapper w;
    EXPECT_EQ(w.has_defined_key(c.key, dir.w("状态.yaml")), c.defined) << c.yaml << " / " << c.key;
    Slam_status_yaml_qldata_pack pack;
    pack.node = YAML::Load(c.yaml);
    // Indexing a non-const YAML::Node can change it, so the text form from before the call is kept
    // for comparison.
    const std::string before = YAML::Dump(pack.node);
    EXPECT_EQ(w.has_defined_key(c.key, pack), c.defined) << "pack: " << c.yaml << " / " << c.key;
    EXPECT_EQ(YAML::Dump(pack.node), before) << "the lookup adds nothing";
  }
}

TEST(Slam_status_yaml_wrapper, MissingFileAnswersFalseAndBrokenYamlThrows) {
  ScratchDir dir;
  Slam_status_yaml_wrapper w;
  EXPECT_FALSE(w.has_defined_key("merged_cloud", dir.w("missing.yaml")));
  // The sequence and the mapping are left unclosed, so parsing fails, and that failure must reach
  // the caller instead of becoming false.
  writeFile(dir / "bad.yaml", "post_proc: {merged_cloud: [1\n");
  EXPECT_ANY_THROW(w.has_defined_key("merged_cloud", dir.w("bad.yaml")));
}

TEST(Slam_status_yaml_wrapper, PackWithoutDocumentAnswersFalse) {
  Slam_status_yaml_qldata_pack pack;
  Slam_status_yaml_wrapper w;
  EXPECT_FALSE(w.has_defined_key("already_convert_to_big_coord", pack));
  EXPECT_TRUE(pack.node.IsNull());
}
