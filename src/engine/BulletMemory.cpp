#include "engine/BulletMemory.h"

#include <LinearMath/btAlignedAllocator.h>

namespace engine {

void SetBulletAllocator(BulletAllocFunction allocate, BulletFreeFunction release) {
  btAlignedAllocSetCustom(allocate, release);
}

} // namespace engine
