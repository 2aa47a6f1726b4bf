#include "qldata_codec/Slam_status_yaml_wrapper.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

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
  }
}

TEST(Slam_status_yaml_wrapper, MissingFileAnswersFalseAndBrokenYamlThrows) {
  ScratchDir dir;
  Slam_status_yaml_wrapper w;
  EXPECT_FALSE(w.has_defined_key("merged_cloud", dir.w("missing.yaml")));
  writeFile(dir / "bad.yaml", "post_proc: {merged_cloud: [1\n");
  EXPECT_ANY_THROW(w.has_defined_key("merged_cloud", dir.w("bad.yaml")));
}
