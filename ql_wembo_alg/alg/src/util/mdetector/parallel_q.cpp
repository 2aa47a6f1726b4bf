/*
 * Passes strings from one thread to another through a ring of slots. Each side loads its own index
 * relaxed, since it alone moves it, and the other side's index with acquire, which makes the slot
 * contents visible before they are touched.
 */
#include "util/mdetector/parallel_q.h"

#include <stdexcept>

BoundedQueue::BoundedQueue(std::size_t capacity) : capacity_(capacity) {
  if (capacity_ < 2) throw std::invalid_argument("BoundedQueue needs at least 2 slots");
  slots_.reset(new Slot[capacity_]);
}

BoundedQueue::~BoundedQueue() { clear(); }

bool BoundedQueue::try_push(const std::string& name) {
  const std::uint64_t write = write_index_.load(std::memory_order_relaxed);
  // With capacity 4 and write at 3, next is 0; if read is also 0 the ring is full with 3 names.
  const std::uint64_t next = (write + 1) % capacity_;
  if (next == read_index_.load(std::memory_order_acquire)) return false;
  slots_[write].name = name;
  write_index_.store(next, std::memory_order_release);
  return true;
}

bool BoundedQueue::try_pop(std::string& name) {
  const std::uint64_t read = read_index_.load(std::memory_order_relaxed);
  if (read == write_index_.load(std::memory_order_acquire)) return false;
  name = std::move(slots_[read].name);
  // A moved-from string may still own storage, so the swap frees it before the producer gets the
  // slot back.
  std::string().swap(slots_[read].name);
  read_index_.store((read + 1) % capacity_, std::memory_order_release);
  return true;
}

void BoundedQueue::clear() {
  if (!slots_) return;
  std::uint64_t read = read_index_.load(std::memory_order_acquire);
  const std::uint64_t write = write_index_.load(std::memory_order_acquire);
  while (read != write) {
    std::string().swap(slots_[read].name);
    read = (read + 1) % capacity_;
  }
  read_index_.store(write, std::memory_order_release);
}

bool BoundedQueue::empty() const {
  return read_index_.load(std::memory_order_acquire) == write_index_.load(std::memory_order_acquire);
}

std::size_t BoundedQueue::size() const {
  const std::uint64_t read = read_index_.load(std::memory_order_acquire);
  const std::uint64_t write = write_index_.load(std::memory_order_acquire);
  // Adding the capacity first keeps the unsigned difference from wrapping: capacity 8, read 6,
  // write 1 gives 3.
  return static_cast<std::size_t>((write + capacity_ - read) % capacity_);
}
