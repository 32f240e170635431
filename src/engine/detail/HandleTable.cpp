/*
 * Hands out handle numbers and takes them back under one mutex, refilling emptied slots, last
 * emptied first, before it opens fresh ones.
 */
#include "engine/detail/HandleTable.h"

namespace engine {

constinit HandleTable TheHandleTable;

std::uint64_t HandleTable::Add(HandleKind kind, void* record) {
  const std::lock_guard lock(Mutex);
  std::uint32_t index;
  if (FreeHead != 0) {
    index = FreeHead - 1;
    FreeHead = SlotAt(index).NextFree;
  } else {
    if (Used > kIndexMask) {
      return 0;
    }
    index = Used;
    std::atomic<Entry*>& chunk = Chunks[index >> kChunkBits];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
      chunk.store(new Entry[kChunkSize], std::memory_order_release);
    }
    // Counted only once the chunk exists, so an allocation that throws leaves the table as it was.
    ++Used;
  }
  Entry& slot = SlotAt(index);
  // A fresh slot starts at 0, so its first handle carries generation 1.
  ++slot.Generation;
  const std::uint64_t handle = (std::uint64_t{slot.Generation} << kGenerationShift) |
                               (static_cast<std::uint64_t>(kind) << kKindShift) | index;
  slot.Record.store(record, std::memory_order_relaxed);
  // Stored after the record: this release pairs with the acquire in Find, so a lookup that matches
  // the handle also sees its record.
  slot.Handle.store(handle, std::memory_order_release);
  return handle;
}

void HandleTable::Remove(std::uint64_t handle) noexcept {
  const std::lock_guard lock(Mutex);
  const auto index = static_cast<std::uint32_t>(handle & kIndexMask);
  Entry& slot = SlotAt(index);
  slot.Handle.store(0, std::memory_order_release);
  slot.Record.store(nullptr, std::memory_order_relaxed);
  // A slot whose generations are used up is retired, so no handle ever comes back to life.
  if (slot.Generation != 0xFFFFFFFF) {
    slot.NextFree = FreeHead;
    FreeHead = index + 1;
  }
}

} // namespace engine
