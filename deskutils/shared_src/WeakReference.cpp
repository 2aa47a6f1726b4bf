#include "deskutils/WeakReference.h"

namespace KT {
namespace Utility {

WeakReference::WeakReference(RefObject* referent) : m_referent(referent) {
  if (m_referent != nullptr) {
    m_referent->addDeathCallback(this);
  }
}

WeakReference::~WeakReference() {
  // A referent that outlives this reference must not call back into it.
  if (m_referent != nullptr) {
    m_referent->removeDeathCallback(this);
    m_referent = nullptr;
  }
}

RefObject* WeakReference::lock() {
  if (m_referent == nullptr) {
    return nullptr;
  }
  m_referent->addRef();
  return m_referent;
}

bool WeakReference::expired() {
  return m_referent == nullptr || m_referent->refCount() == 0;
}

void WeakReference::onDestructor(RefObject* dying) {
  if (dying == m_referent) {
    m_referent = nullptr;
  }
}

}  // namespace Utility
}  // namespace KT
