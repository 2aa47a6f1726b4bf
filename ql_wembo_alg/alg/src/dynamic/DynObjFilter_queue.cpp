/*
 * Keeps a bounded ring of DynPoint pointers that gives up its oldest entries when a push
 * overflows. The queue only stores the pointers and never frees the records.
 */
#include <algorithm>
#include <iostream>

#include "wembo_refine/DynObjFilter.h"

void DynObjFilter::BoundedQueue::prepare(int capacity) {
  capacity_ = std::max(capacity, 0);
  slots_.assign(static_cast<std::size_t>(capacity_), nullptr);
  // An empty and a full ring both have head_ equal to tail_, so count_ tells them apart.
  count_ = head_ = tail_ = 0;
  prepared_ = true;
}

void DynObjFilter::BoundedQueue::push(DynPoint* const* refs, std::size_t n) {
  if (static_cast<std::size_t>(count_) + n > static_cast<std::size_t>(capacity_)) {
    std::cout << "Queue FULL. Head Element Popped! " << std::endl;
    if (n >= static_cast<std::size_t>(capacity_)) {
      // Only the newest capacity references survive.
      refs += n - static_cast<std::size_t>(capacity_);
      n = static_cast<std::size_t>(capacity_);
      count_ = head_ = tail_ = 0;
    } else {
      // With capacity 5, 4 held and 3 arriving, the 2 oldest are dropped.
      const int drop = count_ + static_cast<int>(n) - capacity_;
      head_ = (head_ + drop) % capacity_;
      count_ -= drop;
    }
  }
  // Also keeps a capacity of 0 away from the modulo below.
  if (n == 0) return;
  for (std::size_t i = 0; i < n; ++i)
    slots_[(static_cast<std::size_t>(tail_) + i) % static_cast<std::size_t>(capacity_)] = refs[i];
  tail_ = static_cast<int>((static_cast<std::size_t>(tail_) + n) % static_cast<std::size_t>(capacity_));
  count_ += static_cast<int>(n);
}

void DynObjFilter::BoundedQueue::pop() {
  if (count_ == 0) return;
  --count_;
  head_ = (head_ + 1) % capacity_;
}

DynPoint* DynObjFilter::BoundedQueue::front() const { return count_ > 0 ? slots_[head_] : nullptr; }
