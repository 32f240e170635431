/*
 * Hands out 64-bit handles for records, packing generation, kind and slot index, and takes them
 * back under one mutex. Freed slots are reused first, with a new generation each time, so an old
 * handle no longer matches its slot.
 */
#include "engine/HandleTable.h"

namespace engine {

constinit HandleTable g_handleTable;

std::uint64_t HandleTable::add(HandleKind kind, void* record) {
  const std::lock_guard lock(mutex_);
  std::uint32_t index;
  // The free list stores index + 1, so 0 means empty: freeing slot 4 stores 5.
  if (freeHead_ != 0) {
    index = freeHead_ - 1;
    freeHead_ = entry(index).nextFree;
  } else {
    if (used_ > kIndexMask) {
      return 0;
    }
    index = used_;
    std::atomic<Entry*>& chunk = chunks_[index >> kChunkBits];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
      chunk.store(new Entry[kChunkSize], std::memory_order_release);
    }
    // Counted only once the chunk exists, so a throwing new leaves the table unchanged.
    ++used_;
  }
  Entry& slot = entry(index);
  ++slot.generation;
  const std::uint64_t handle = (std::uint64_t{slot.generation} << kGenerationShift) |
                               (static_cast<std::uint64_t>(kind) << kKindShift) | index;
  slot.record.store(record, std::memory_order_relaxed);
  // Stored after the record, so a reader that acquires this handle also sees its record.
  slot.handle.store(handle, std::memory_order_release);
  return handle;
}

void HandleTable::remove(std::uint64_t handle) noexcept {
  const std::lock_guard lock(mutex_);
  const auto index = static_cast<std::uint32_t>(handle & kIndexMask);
  Entry& slot = entry(index);
  slot.handle.store(0, std::memory_order_release);
  slot.record.store(nullptr, std::memory_order_relaxed);
  // A slot whose generations are used up is retired, so no handle ever comes back to life.
  if (slot.generation != 0xFFFFFFFF) {
    slot.nextFree = freeHead_;
    freeHead_ = index + 1;
  }
}

} // namespace engine
