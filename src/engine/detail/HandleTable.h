// The table behind the engine layer's handles. A handle is a number, not a pointer: it names a
// slot of this table, the kind of record it stands for and the slot's generation. A lookup
// compares the whole number with what the slot holds now, so a handle whose record was
// destroyed (its slot since emptied or reused under a newer generation), a handle of another
// kind and an arbitrary value are all refused without reading anything the caller pointed at.
//
// Layout of a handle (64 bits): bits 0-27 the slot index, bits 28-31 the kind (never 0),
// bits 32-63 the slot's generation (never 0). So no handle is 0, the null handle.
//
// The table grows in chunks that never move and are never freed. Lookups take no lock (two
// dependent loads and a compare); adding and removing take the table's mutex, so worlds used
// on different threads may create and destroy at the same time. Removing a handle while
// another thread looks it up is a use of a dying object from two threads: not supported.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace engine {

enum class HandleKind : std::uint64_t { World = 1, Body = 2, Collision = 3, Joint = 4 };

class HandleTable {
public:
  constexpr HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // The record of a live handle of this kind; nullptr for any other value.
  void* Find(std::uint64_t handle, HandleKind kind) const noexcept {
    if (((handle >> kKindShift) & kKindMask) != static_cast<std::uint64_t>(kind)) {
      return nullptr;
    }
    const std::uint64_t index = handle & kIndexMask;
    const Entry* chunk = Chunks[index >> kChunkBits].load(std::memory_order_acquire);
    if (chunk == nullptr) {
      return nullptr;
    }
    const Entry& entry = chunk[index & (kChunkSize - 1)];
    if (entry.Handle.load(std::memory_order_acquire) != handle) {
      return nullptr;
    }
    return entry.Record.load(std::memory_order_relaxed);
  }

  // A new handle for the record; 0 when every slot is taken. Throws std::bad_alloc when a new
  // chunk cannot be had.
  std::uint64_t Add(HandleKind kind, void* record);

  // Makes the handle dead at once; its slot is reused under a newer generation.
  void Remove(std::uint64_t handle) noexcept;

private:
  static constexpr unsigned kIndexBits = 28;
  static constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
  static constexpr unsigned kKindShift = 28;
  static constexpr std::uint64_t kKindMask = 0xF;
  static constexpr unsigned kGenerationShift = 32;
  static constexpr unsigned kChunkBits = 12;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
  static constexpr std::size_t kChunkCount = std::size_t{1} << (kIndexBits - kChunkBits);

  struct Entry {
    std::atomic<std::uint64_t> Handle{0}; // the live handle of this slot, 0 while free
    std::atomic<void*> Record{nullptr};
    std::uint32_t Generation = 0; // of the last handle given out; guarded by the mutex
    std::uint32_t NextFree = 0;   // the next emptied slot's index + 1 (0: none); guarded too
  };

  Entry& SlotAt(std::uint32_t index) const {
    return Chunks[index >> kChunkBits].load(std::memory_order_relaxed)[index & (kChunkSize - 1)];
  }

  std::mutex Mutex;
  std::atomic<Entry*> Chunks[kChunkCount]{};
  std::uint32_t Used = 0;     // slots handed out at least once
  std::uint32_t FreeHead = 0; // the first emptied slot's index + 1 (0: none), reused first
};

// The process's one table: handles are unique across all worlds. Zero-initialised before any
// code runs, and never torn down: its chunks stay reachable, and a world destroyed during
// static destruction can still be looked up.
extern constinit HandleTable TheHandleTable;

inline HandleTable& Handles() noexcept {
  return TheHandleTable;
}

} // namespace engine
