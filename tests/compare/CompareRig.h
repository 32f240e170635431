// Variants of a scene built in GlobalNewton's worlds and stepped by the manager's Update with a
// divergence tracker, as the workbench and testapp-run drive it: StepTaken from each world's
// step observer, Collect after each update.
#pragma once

#include "compare/Divergence.h"
#include "compare/Variant.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "scenes/SceneLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace comparetest {

class TRig {
public:
  // GlobalNewton must exist. Each variant's scene is built in a new world ("Variant1", ...),
  // with the variant's changes and step (its StepTime and EngineStepLength); the tracker reads
  // them as built.
  TRig(const std::vector<scenes::TScene>& scenes, const std::vector<compare::TVariant>& variants,
       double tolerance = compare::kDefaultTolerance) {
    GlobalNewton->Running = 1;
    Observed.reserve(variants.size());
    for (std::size_t k = 0; k < variants.size(); ++k) {
      const std::string name = "Variant" + std::to_string(k + 1);
      TNewtonWorld* world =
          GlobalNewton->AddWorld(std::u16string(name.begin(), name.end()).c_str(), 1);
      world->StepTime = variants[k].Step;
      world->EngineStepLength = variants[k].Step;
      scenes::TScene changed = scenes[std::min(k, scenes.size() - 1)];
      std::string error;
      EXPECT_TRUE(compare::ApplyChanges(changed, variants[k].Changes, error)) << error;
      EXPECT_EQ(scenes::BuildScene(changed, *world), changed.Objects.size());
      Worlds.push_back(world);
      Observed.push_back({this, k});
      world->StepObserver = &TRig::Observer;
      world->StepObserverContext = &Observed.back();
    }
    Tracker = std::make_unique<compare::TDivergenceTracker>(Worlds, tolerance);
  }
  // The same scene in every variant.
  TRig(const scenes::TScene& scene, const std::vector<compare::TVariant>& variants,
       double tolerance = compare::kDefaultTolerance)
      : TRig(std::vector<scenes::TScene>{scene}, variants, tolerance) {}
  TRig(const std::string& sceneText, const std::vector<compare::TVariant>& variants,
       double tolerance = compare::kDefaultTolerance)
      : TRig(Scene(sceneText), variants, tolerance) {}
  ~TRig() {
    for (TNewtonWorld* world : Worlds) {
      world->StepObserver = nullptr;
    }
  }
  TRig(const TRig&) = delete;
  TRig& operator=(const TRig&) = delete;

  static scenes::TScene Scene(const std::string& text) {
    std::string error;
    std::optional<scenes::TScene> scene = scenes::MakeScene(text, error);
    EXPECT_TRUE(scene.has_value()) << error;
    return scene.value_or(scenes::TScene{});
  }

  // One manager update of `seconds`, then Collect.
  void Frame(double seconds = 1.0 / 60.0) {
    GlobalNewton->Update(seconds);
    Tracker->Collect();
  }
  void Frames(int count, double seconds = 1.0 / 60.0) {
    for (int i = 0; i < count; ++i) {
      Frame(seconds);
    }
  }

  // Every body of every variant sleeps.
  bool AllAsleep() const {
    for (const TNewtonWorld* world : Worlds) {
      for (std::size_t slot = 0; slot < world->ObjectCount(); ++slot) {
        const TNewtonObject* object = world->GetObject(slot);
        if (object != nullptr && object->FBody != nullptr &&
            ext::NewtonBodyGetAwake(object->FBody)) {
          return false;
        }
      }
    }
    return true;
  }

  std::vector<TNewtonWorld*> Worlds;
  std::unique_ptr<compare::TDivergenceTracker> Tracker;

private:
  struct TObserved {
    TRig* Rig;
    std::size_t Variant;
  };
  static void Observer(TNewtonWorld& /*world*/, void* context) {
    const auto* observed = static_cast<const TObserved*>(context);
    observed->Rig->Tracker->StepTaken(observed->Variant);
  }
  std::vector<TObserved> Observed;
};

// A variant of step 1/60 with these changes ("" for none).
inline compare::TVariant Variant(const std::string& changes = "", double step = 1.0 / 60.0) {
  std::string error;
  std::optional<std::vector<compare::TObjectChange>> parsed = compare::ParseChanges(changes, error);
  EXPECT_TRUE(parsed.has_value()) << error;
  return compare::TVariant{step, parsed.value_or(std::vector<compare::TObjectChange>{})};
}

} // namespace comparetest
