// The library's named class: constructible, and both assignments hand back
// the object they were called on.
#include "ql_pc_alg/Ql_pc_alg.h"

#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

namespace {

static_assert(std::is_default_constructible_v<Ql_pc_alg>);
static_assert(std::is_copy_assignable_v<Ql_pc_alg> && std::is_move_assignable_v<Ql_pc_alg>);

TEST(Ql_pc_algTest, AssignmentsReturnTheObjectItself) {
  Ql_pc_alg a, b;
  EXPECT_EQ(&(a = b), &a);
  EXPECT_EQ(&(a = std::move(b)), &a);
}

}  // namespace
