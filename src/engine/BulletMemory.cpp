// Extension of the engine layer, not one of the 20 (BulletMemory.h).
#include "engine/BulletMemory.h"

#include <LinearMath/btAlignedAllocator.h>

namespace engine {

void SetBulletAllocator(BulletAllocFunction allocate, BulletFreeFunction release) {
  btAlignedAllocSetCustom(allocate, release);
}

} // namespace engine
