#pragma once
#include <utility>

#include "deskutils/DeskutilsExport.h"

namespace KT {
namespace Utility {

template <typename Signature>
class Delegate;

// Callables of one signature, kept as elements of an intrusive singly linked
// list (next) whose owner deletes them.
template <typename R, typename... Args>
class KT_UTILITY_EXPORT Delegate<R(Args...)> {
 public:
  class DelegateImplBase {
   public:
    DelegateImplBase() = default;
    DelegateImplBase(const DelegateImplBase&) = delete;
    DelegateImplBase& operator=(const DelegateImplBase&) = delete;
    virtual ~DelegateImplBase() = default;
    // A new element calling the same thing, not linked to any list.
    virtual DelegateImplBase* clone() const = 0;
    virtual R invoke(Args... args) = 0;

    DelegateImplBase* next = nullptr;
  };

  template <typename Function>
  class DelegateImpl;

  // A member function bound to its target object: (target, member function).
  template <typename T>
  class DelegateImpl<std::pair<T*, R (T::*)(Args...)>> : public DelegateImplBase {
   public:
    using Function = std::pair<T*, R (T::*)(Args...)>;

    explicit DelegateImpl(const Function& function) : m_function(function) {}

    DelegateImplBase* clone() const override { return new DelegateImpl(m_function); }
    R invoke(Args... args) override { return (m_function.first->*m_function.second)(std::forward<Args>(args)...); }

    const Function& function() const { return m_function; }

   private:
    Function m_function;
  };
};

}  // namespace Utility
}  // namespace KT
