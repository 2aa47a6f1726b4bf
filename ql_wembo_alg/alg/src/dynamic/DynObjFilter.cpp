#include "dynamic/DynObjFilter.h"

// The filter has no settings yet, so there is nothing to read.
void DynObjFilter::load_params(std::string /*profile_path*/) {}
