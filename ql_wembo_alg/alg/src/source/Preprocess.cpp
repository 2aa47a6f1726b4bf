/*
 * Constructs line_clouds from kMaxLines and leaves destruction to the members.
 */
#include "wembo_refine/Preprocess.h"

Preprocess::Preprocess() : line_clouds(kMaxLines) {}

Preprocess::~Preprocess() = default;
