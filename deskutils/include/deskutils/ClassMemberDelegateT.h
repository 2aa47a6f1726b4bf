/*
 * Stores a member function pointer with its target and calls the pair through the DelegateT
 * interface. The target is a raw pointer that is not owned, so it must still exist at each invoke.
 * Neither pointer is checked there; isValid tells beforehand whether both are set.
 */
#pragma once
#include <typeinfo>

#include "deskutils/DelegateT.h"
#include "deskutils/DeskutilsExport.h"

namespace KT {
namespace Utility {

template <typename T, typename Method>
class ClassMemberDelegateT;

// Calls a member function of one target object.
template <typename T, typename R, typename Arg>
class KT_UTILITY_EXPORT ClassMemberDelegateT<T, R (T::*)(Arg)> : public DelegateT<R, Arg> {
 public:
  using Method = R (T::*)(Arg);

  ClassMemberDelegateT(Method method, T* target) : m_method(method), m_target(target) {}

  bool isSameType(const std::type_info& type) const override { return type == typeid(ClassMemberDelegateT); }
  bool isValid() const override { return m_target != nullptr && m_method != nullptr; }
  R invoke(Arg arg) override { return (m_target->*m_method)(arg); }
  bool equals(const DelegateT<R, Arg>* other) const override {
    if (other == nullptr || !other->isSameType(typeid(ClassMemberDelegateT))) {
      return false;
    }
    // The type test above makes this cast valid, so delegates of another class or signature
    // compare unequal.
    const auto* same = static_cast<const ClassMemberDelegateT*>(other);
    return same->m_method == m_method && same->m_target == m_target;
  }

  Method method() const { return m_method; }
  T* target() const { return m_target; }

 private:
  Method m_method;
  T* m_target;
};

}  // namespace Utility
}  // namespace KT
