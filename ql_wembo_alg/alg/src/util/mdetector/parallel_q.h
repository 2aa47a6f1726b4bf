// Fixed-capacity ring of strings for exactly one producer thread and one
// consumer thread, without a mutex: the producer publishes a filled slot with a
// release store of the write index, the consumer frees a slot with a release
// store of the read index. One slot stays unused, so a ring of capacity n holds
// at most n - 1 strings; it is empty when both indices are equal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT BoundedQueue {
 public:
  // capacity: number of slots, at least 2.
  explicit BoundedQueue(std::size_t capacity);
  ~BoundedQueue();
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Producer side: copies the name into the next slot; false (nothing queued)
  // when the ring is full.
  bool try_push(const std::string& name);
  // Consumer side: moves the oldest name out and leaves its slot empty; false
  // when the ring is empty.
  bool try_pop(std::string& name);

  // Drops the queued names and releases their storage. Only while neither the
  // producer nor the consumer runs (owner's reset and destruction).
  void clear();

  bool empty() const;
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  struct alignas(64) Slot {
    std::string name;
  };

  alignas(64) std::atomic<std::uint64_t> write_index_{0};
  alignas(64) std::atomic<std::uint64_t> read_index_{0};
  alignas(64) const std::size_t capacity_;
  std::unique_ptr<Slot[]> slots_;
};
