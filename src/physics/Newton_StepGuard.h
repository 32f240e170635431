// Requests that would tear down what a running engine call still uses wait until that call has
// returned.
//
// The framework runs user code inside engine calls: an object's force and transform callbacks
// run inside a world's step, and a body iterator inside a world's body query. Such code may ask
// for anything the framework offers. Requests that destroy a world, a world's objects or the
// manager (DestroyWorld, FreeObjects, FreeNewton, CreateNewton) are not carried out in the
// middle of the call: they wait here and run, in the order they were made, as soon as the
// outermost such call on this thread has returned. Objects and worlds deleted directly go at
// once; the engine then finishes their bodies and engine worlds after the call.
#pragma once

#include <functional>
#include <memory>

namespace stepguard {

// True while a world's step or body query runs on this thread (callbacks included).
bool Busy() noexcept;

// Runs Action at once when nothing is busy; otherwise keeps it until the outermost busy call has
// returned. Owner names what the action works on, so that the request can be dropped if the
// owner goes first (see Forget).
void Defer(const void* Owner, std::function<void()> Action);

// Drops the waiting requests of Owner, which is going away.
void Forget(const void* Owner) noexcept;

// Marks this thread busy for its lifetime; scopes nest.
class TBusyScope {
public:
  TBusyScope() noexcept;
  ~TBusyScope();
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;
};

// Runs the waiting requests once nothing is busy any more; does nothing while something is.
// Called by the busy calls after their scope has ended.
void RunWaiting();

// Requests taken from one thread to be run on another (worlds stepped on several threads at
// once hand their requests to the thread that stepped them all).
class TWaitingRequests {
public:
  TWaitingRequests();
  ~TWaitingRequests();
  TWaitingRequests(TWaitingRequests&&) noexcept;
  TWaitingRequests& operator=(TWaitingRequests&&) noexcept;
  bool Empty() const noexcept;

private:
  friend TWaitingRequests TakeWaiting();
  friend void Resume(TWaitingRequests&& Requests);
  struct TList;
  std::unique_ptr<TList> List;
};

// Takes every request waiting on this thread; none is left here.
TWaitingRequests TakeWaiting();
// Adds the requests after those waiting on this thread, to run with them (RunWaiting).
void Resume(TWaitingRequests&& Requests);

// Marks Subject (a world or the manager) as running a call for the guard's lifetime, and tells
// that call whether Subject was destroyed meanwhile (by code it ran). Guards nest.
class TRunGuard {
public:
  explicit TRunGuard(const void* Subject) noexcept;
  ~TRunGuard();
  TRunGuard(const TRunGuard&) = delete;
  TRunGuard& operator=(const TRunGuard&) = delete;

  // False once Subject has been destroyed: the call must not touch it again.
  bool Alive() const noexcept { return Living; }

private:
  friend bool Running(const void* Subject) noexcept;
  friend void Destroyed(const void* Subject) noexcept;
  const void* Subject;
  bool Living = true;
  TRunGuard* Outer;
};

// True while a guarded call of Subject runs on this thread.
bool Running(const void* Subject) noexcept;
// Subject is being destroyed: its running calls learn it, and its waiting requests are dropped.
void Destroyed(const void* Subject) noexcept;

} // namespace stepguard
