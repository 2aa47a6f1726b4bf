#pragma once
#include <typeinfo>

#include "deskutils/DeskutilsExport.h"

namespace KT {
namespace Utility {

// A callable taking one argument, held by pointer to its base so that
// callbacks of different kinds share one list.
template <typename R, typename Arg>
class KT_UTILITY_EXPORT DelegateT {
 public:
  virtual ~DelegateT() = default;
  // True when the delegate's own class is the given type.
  virtual bool isSameType(const std::type_info& type) const = 0;
  // False when the delegate has nothing to call.
  virtual bool isValid() const = 0;
  virtual R invoke(Arg arg) = 0;
  // True when other calls the same thing in the same way.
  virtual bool equals(const DelegateT* other) const = 0;
};

}  // namespace Utility
}  // namespace KT
