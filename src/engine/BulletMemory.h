// Extension of the engine layer, not one of the 20 functions the framework calls (those are all
// in NewtonImport.h); a call site shows it by its namespace, engine::.
//
// Routes Bullet's own allocations (contact pools, broadphase trees, internal arrays) through
// the given functions, for every world in the process; nullptrs restore Bullet's default
// (malloc). Lets a caller count what Bullet allocates during a step without including a
// Bullet header. Set it while no world exists: a block must be freed by the allocator that
// made it.
#pragma once

#include <cstddef>

namespace engine {

using BulletAllocFunction = void* (*)(std::size_t size);
using BulletFreeFunction = void (*)(void* block);

void SetBulletAllocator(BulletAllocFunction allocate, BulletFreeFunction release);

} // namespace engine
