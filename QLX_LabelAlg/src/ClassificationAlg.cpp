/*
 * Defines the destructor out of line, with the default member-by-member cleanup.
 */
#include "QLX_LabelAlg/ClassificationAlg.h"

ClassificationAlg::~ClassificationAlg() = default;
