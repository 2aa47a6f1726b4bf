#pragma once
// Ends a time-offset estimate whose data cannot give a result. The message has
// been printed where the failure was found; run() turns this into false.
#include <stdexcept>

struct Offset_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
