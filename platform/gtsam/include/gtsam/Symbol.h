// A key made of a character and an index: the character in the top 8 bits,
// the index in the low 56, so 'x' 3 and 'v' 3 are different variables.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "gtsam/Types.h"

namespace gtsam {

class Symbol {
 public:
  // Throws std::invalid_argument for an index that needs more than 56 bits,
  // which would otherwise change the character.
  Symbol(unsigned char c, std::uint64_t index) : key_((static_cast<Key>(c) << 56) | index) {
    if (index >> 56) throw std::invalid_argument("gtsam::Symbol: index does not fit in 56 bits");
  }
  Key key() const { return key_; }
  operator Key() const { return key_; }

 private:
  Key key_;
};

namespace symbol_shorthand {
inline Key X(std::uint64_t index) { return Symbol('x', index); }  // pose
inline Key V(std::uint64_t index) { return Symbol('v', index); }  // velocity
inline Key B(std::uint64_t index) { return Symbol('b', index); }  // IMU bias
}  // namespace symbol_shorthand

}  // namespace gtsam
