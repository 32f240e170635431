// Steps a manager's active worlds on several threads at once: each world is independent of
// the others, so a machine with several cores runs several worlds in the time of one.
//
// Each world takes exactly the steps the manager's Update would give it (its accumulator, step
// time and timer work the same), so its bodies end bit for bit where they would end stepped
// one world after the other. What differs is what the worlds' code sees of each other:
// - Objects' callbacks of different worlds run at the same time. They may use their own world
//   (its objects and bodies, creating objects in it) and read the manager; they must not touch
//   another world or delete a world or the manager directly. What they ask for through
//   DestroyWorld, FreeObjects, FreeNewton or CreateNewton waits until every world has finished
//   its steps of this update, and then runs in world order.
// - The feedback of each world's steps is held and sent once every world has finished, world
//   after world in slot order, before those requests run.
// - Update of the manager from a callback is refused with a report, as it is without threads.
// - An exception a callback throws (other than the engine's, which is reported) does not stop
//   the other worlds: the first one, in world order, is rethrown once all have finished.
#pragma once

#include <memory>

class TNewton;
class TNewtonWorld;

class TParallelUpdate {
public:
  // Threads: how many worlds may step at once (at least 1; the caller's thread is one of them,
  // so Threads - 1 threads are started and kept until destruction).
  explicit TParallelUpdate(int Threads);
  ~TParallelUpdate();
  TParallelUpdate(const TParallelUpdate&) = delete;
  TParallelUpdate& operator=(const TParallelUpdate&) = delete;

  int Threads() const;

  // Called on the stepping thread just before each world's Update, in every Update of this
  // object (with one thread too); nil: none. Lets a caller measure each world's steps on the
  // thread that takes them. It must not throw.
  using TWorldHook = void (*)(TNewtonWorld& World, void* Context);
  void SetBeforeWorld(TWorldHook Hook, void* Context);

  // What Manager.Update(ElapsedSeconds) does, with the active worlds stepped on up to Threads
  // threads at once. With one thread, or one active world, the worlds are stepped one after
  // the other exactly as Manager.Update steps them.
  void Update(TNewton& Manager, double ElapsedSeconds);

private:
  struct TShared;
  std::unique_ptr<TShared> Shared;
};
