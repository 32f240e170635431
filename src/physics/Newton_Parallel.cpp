#include "physics/Newton_Parallel.h"

#include "physics/Newton_Main.h"
#include "physics/Newton_StepGuard.h"
#include "util/FeedBack_Unit.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What one world's steps left for the calling thread.
struct TWorldResult {
  TNewtonWorld* World = nullptr;
  TFeedbackLog Feedback;
  stepguard::TWaitingRequests Requests;
  std::exception_ptr Error;
};

} // namespace

struct TParallelUpdate::TShared {
  int ThreadCount = 1;
  std::vector<std::thread> Workers;

  std::mutex Mutex;
  std::condition_variable Start;
  std::condition_variable Done;
  std::uint64_t Generation = 0; // one per update handed to the workers
  int Working = 0;              // workers not yet done with this generation
  bool Quit = false;

  TWorldHook BeforeWorld = nullptr;
  void* BeforeWorldContext = nullptr;

  // The update being run.
  TNewton* Manager = nullptr;
  double Elapsed = 0.0;
  std::vector<TWorldResult> Results; // the active worlds, in slot order
  std::atomic<std::size_t> Next{0};  // the next world to take

  // Takes worlds until none is left.
  void StepWorlds() noexcept {
    // On this thread too, the manager is being updated: its Update from a callback is refused.
    const stepguard::TRunGuard managerUpdating(Manager);
    for (std::size_t i = Next++; i < Results.size(); i = Next++) {
      TWorldResult& result = Results[i];
      const TFeedbackHold hold(result.Feedback);
      try {
        // Busy for the whole update: the world's requests wait instead of running here.
        const stepguard::TBusyScope busy;
        if (BeforeWorld != nullptr) {
          BeforeWorld(*result.World, BeforeWorldContext);
        }
        result.World->Update(Elapsed);
      } catch (...) {
        result.Error = std::current_exception();
      }
      try {
        result.Requests = stepguard::TakeWaiting();
      } catch (...) {
        if (!result.Error) {
          result.Error = std::current_exception();
        }
      }
    }
  }

  void WorkerLoop() noexcept {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(Mutex);
        Start.wait(lock, [&] { return Quit || Generation != seen; });
        if (Quit) {
          return;
        }
        seen = Generation;
      }
      StepWorlds();
      {
        const std::lock_guard lock(Mutex);
        if (--Working == 0) {
          Done.notify_one();
        }
      }
    }
  }
};

TParallelUpdate::TParallelUpdate(int Threads) : Shared(std::make_unique<TShared>()) {
  Shared->ThreadCount = std::max(1, Threads);
  for (int i = 1; i < Shared->ThreadCount; ++i) {
    Shared->Workers.emplace_back([shared = Shared.get()] { shared->WorkerLoop(); });
  }
}

TParallelUpdate::~TParallelUpdate() {
  {
    const std::lock_guard lock(Shared->Mutex);
    Shared->Quit = true;
  }
  Shared->Start.notify_all();
  for (std::thread& worker : Shared->Workers) {
    worker.join();
  }
}

int TParallelUpdate::Threads() const {
  return Shared->ThreadCount;
}

void TParallelUpdate::SetBeforeWorld(TWorldHook Hook, void* Context) {
  Shared->BeforeWorld = Hook;
  Shared->BeforeWorldContext = Context;
}

void TParallelUpdate::Update(TNewton& Manager, double ElapsedSeconds) {
  TShared& shared = *Shared;
  int active = 0;
  for (std::int32_t i = 0; i < Manager.WorldCount(); ++i) {
    const TNewtonWorld* world = Manager.GetWorld(static_cast<std::uint32_t>(i));
    active += world != nullptr && world->Active != 0 ? 1 : 0;
  }
  if (shared.ThreadCount == 1 || active < 2 || Manager.Running == 0 ||
      stepguard::Running(&Manager)) {
    if (shared.BeforeWorld == nullptr || Manager.Running == 0 || stepguard::Running(&Manager)) {
      Manager.Update(ElapsedSeconds); // refuses or does nothing in the last two cases
      return;
    }
    // The manager's Update, with the hook before each world.
    const stepguard::TRunGuard run(&Manager);
    for (std::int32_t i = 0; i < Manager.WorldCount(); ++i) {
      TNewtonWorld* world = Manager.GetWorld(static_cast<std::uint32_t>(i));
      if (world != nullptr && world->Active != 0) {
        shared.BeforeWorld(*world, shared.BeforeWorldContext);
        world->Update(ElapsedSeconds);
        if (!run.Alive()) {
          return;
        }
      }
    }
    return;
  }
  const stepguard::TRunGuard run(&Manager);
  shared.Results.clear();
  shared.Results.resize(static_cast<std::size_t>(active));
  std::size_t slot = 0;
  for (std::int32_t i = 0; i < Manager.WorldCount(); ++i) {
    TNewtonWorld* world = Manager.GetWorld(static_cast<std::uint32_t>(i));
    if (world != nullptr && world->Active != 0) {
      shared.Results[slot++].World = world;
    }
  }
  shared.Manager = &Manager;
  shared.Elapsed = ElapsedSeconds;
  shared.Next = 0;
  {
    const std::lock_guard lock(shared.Mutex);
    shared.Working = static_cast<int>(shared.Workers.size());
    ++shared.Generation;
  }
  shared.Start.notify_all();
  shared.StepWorlds();
  {
    std::unique_lock lock(shared.Mutex);
    shared.Done.wait(lock, [&] { return shared.Working == 0; });
  }

  // Back on one thread: the feedback world by world, then the requests in world order.
  for (TWorldResult& result : shared.Results) {
    result.Feedback.Send();
  }
  std::exception_ptr error;
  for (TWorldResult& result : shared.Results) {
    stepguard::Resume(std::move(result.Requests));
    if (!error) {
      error = result.Error;
    }
  }
  shared.Results.clear();
  stepguard::RunWaiting();
  if (error) {
    std::rethrow_exception(error);
  }
}
