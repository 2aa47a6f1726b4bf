#pragma once
#include "deskutils/DeskutilsExport.h"
#include "deskutils/RefObject.h"

namespace KT {
namespace Utility {

// A non-owning reference to a RefObject that empties itself when the referent
// dies. It is itself a counted object. A weak reference destroyed before its
// referent withdraws its death callback, so the referent never calls into it.
class KT_UTILITY_EXPORT WeakReference : public RefObject {
 public:
  // Registers with a live referent. A null referent gives an empty reference.
  explicit WeakReference(RefObject* referent);
  ~WeakReference() override;

  // The referent with one more reference (the caller gives it back with
  // release()), or null once it has died. Not atomic with the referent's
  // death: lock only while no other thread can drop its last reference.
  RefObject* lock();
  // True when the referent is gone or its count is 0.
  bool expired();

 private:
  friend class RefObject;
  friend class RefObjectTestPeer;

  // Death callback: forgets the referent when it is the dying object.
  void onDestructor(RefObject* dying);

  RefObject* m_referent;
};

}  // namespace Utility
}  // namespace KT
