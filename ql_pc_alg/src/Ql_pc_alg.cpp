/*
 * Both assignment operators leave the target unchanged and ignore their argument.
 */
#include "ql_pc_alg/Ql_pc_alg.h"

Ql_pc_alg::Ql_pc_alg() = default;

Ql_pc_alg& Ql_pc_alg::operator=(const Ql_pc_alg&) { return *this; }

Ql_pc_alg& Ql_pc_alg::operator=(Ql_pc_alg&&) { return *this; }
