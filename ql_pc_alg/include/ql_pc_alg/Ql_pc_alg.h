// The class that bears the library's name. It holds nothing and does
// nothing; it is kept for hosts that create or assign it.
#pragma once

#include "ql_pc_alg_export.h"

class QL_PC_ALG_EXPORT Ql_pc_alg {
 public:
  Ql_pc_alg();
  // Both assignments leave the object as it is and return it.
  Ql_pc_alg& operator=(const Ql_pc_alg& other);
  Ql_pc_alg& operator=(Ql_pc_alg&& other);
};
