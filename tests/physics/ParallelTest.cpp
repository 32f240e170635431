// Worlds stepped on several threads at once end bit for bit where the manager's own Update
// puts them, report world by world, and carry out what their callbacks ask for once every
// world has finished.
#include "support/ManagerFixture.h"

#include "engine/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Parallel.h"
#include "physics/Newton_Primatives.h"

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A cube that does one thing at its next force callback, on whatever thread steps its world.
class TDoer : public TNewtonCube {
public:
  TDoer(TNewtonWorld* world, TFeedbackProc feedback) : TNewtonCube(u"TDoer", world, feedback) {}

  void OnForceAndTorque() override {
    TNewtonCube::OnForceAndTorque();
    if (Action) {
      const std::function<void(TDoer&)> action = std::move(Action);
      Action = nullptr;
      action(*this);
    }
  }

  std::function<void(TDoer&)> Action;
};

class TDoerRegister : public TNewtonObjectRegister {
public:
  TDoerRegister() { AssignWideName(u"Doer", Name); }
  std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld* world, TFeedbackProc feedback) override {
    return std::make_unique<TDoer>(world, feedback);
  }
};

// Three worlds of different step times, each with a floor, a doer and a loose pile of cubes
// that falls onto it and tumbles.
class ParallelTest : public ManagerFixture {
public:
  void SetUp() override {
    ManagerFixture::SetUp();
    Build();
  }

  // A fresh manager with the same worlds.
  void Rebuild() {
    FreeNewton();
    CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
    Doers.clear();
    Build();
  }

  void Build() {
    EXPECT_EQ(GlobalNewton->RegisterNewtonObjectType(std::make_unique<TDoerRegister>()), nullptr);
    const double stepTimes[] = {1.0 / 60, 1.0 / 120, 1.0 / 45};
    for (int w = 0; w < 3; ++w) {
      const std::u16string name = u"W" + std::u16string(1, static_cast<char16_t>(u'1' + w));
      TNewtonWorld* world = World(name.c_str());
      world->StepTime = stepTimes[w];
      Make(u"NewtonCube", u"Floor", world, Vector3(1000, 0.5, 1000), Vector3(0, -1, 0), 0);
      Doers.push_back(static_cast<TDoer*>(
          Make(u"Doer", u"Doer", world, Vector3(10, 10, 10), Vector3(-40, 5 + w, 0), 1)));
      for (int i = 0; i < 12; ++i) {
        Make(u"NewtonCube", u"Cube", world, Vector3(10, 10, 10),
             Vector3((i % 3) * 10.5 + 0.3 * w, 20 + 12 * i, (i / 3 % 2) * 4.0), 1 + i % 3);
      }
    }
    GlobalNewton->Running = 1;
    FeedbackRecorder::Clear();
  }

  static TNewtonObject* Make(const char16_t* type, const char16_t* name, TNewtonWorld* world,
                             TVector3 size, TVector3 at, double mass) {
    TNewtonObject* object = GlobalNewton->CreateNewtonObject(type, name, world);
    object->SetGravity(Vector3(0, -9.8, 0));
    object->SetSize(size);
    object->SetMass(mass);
    TMatrix4 m = IdentityMatrix;
    SetMatrixPosition(m, at);
    object->CreateObject(m);
    return object;
  }

  // Every object's matrix and each world's accumulator, in slot order (of one world if given).
  static std::vector<double> State(int only = -1) {
    std::vector<double> state;
    for (std::int32_t w = 0; w < GlobalNewton->WorldCount(); ++w) {
      const TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(w));
      if (only >= 0 && w != only) {
        continue;
      }
      if (world == nullptr) {
        continue;
      }
      state.push_back(world->Accumulator);
      for (std::size_t i = 0; i < world->ObjectCount(); ++i) {
        if (const TNewtonObject* object = world->GetObject(i)) {
          state.insert(state.end(), object->FMatrix.data(), object->FMatrix.data() + 16);
        }
      }
    }
    return state;
  }

  static void Frames(int count, TParallelUpdate* parallel) {
    for (int i = 0; i < count; ++i) {
      if (parallel != nullptr) {
        parallel->Update(*GlobalNewton, 1.0 / 60);
      } else {
        GlobalNewton->Update(1.0 / 60);
      }
    }
  }

  std::vector<TDoer*> Doers;
};

TEST_F(ParallelTest, WorldsEndBitForBitWhereTheManagersUpdatePutsThem) {
  Frames(240, nullptr);
  const std::vector<double> sequential = State();
  for (const int threads : {2, 3, 8}) {
    Rebuild();
    TParallelUpdate parallel(threads);
    Frames(240, &parallel);
    const std::vector<double> state = State();
    ASSERT_EQ(state.size(), sequential.size());
    EXPECT_EQ(std::memcmp(state.data(), sequential.data(), state.size() * sizeof(double)), 0)
        << threads << " threads";
    EXPECT_TRUE(FeedbackRecorder::Take().empty());
  }
}

TEST_F(ParallelTest, FeedbackArrivesWorldByWorldAsWithoutThreads) {
  const auto failEveryWorld = [this] {
    for (TDoer* doer : Doers) {
      doer->Action = [](TDoer& self) {
        self.Feedback(u"Act", u"about to fail", flInfo);
        throw std::runtime_error("no force today");
      };
    }
  };
  // Two frames: the third world's first step comes in the second.
  failEveryWorld();
  Frames(2, nullptr);
  const std::vector<FeedbackLine> sequential = FeedbackRecorder::Take();
  ASSERT_EQ(sequential.size(), 6u);
  Rebuild();
  failEveryWorld();
  TParallelUpdate parallel(3);
  Frames(2, &parallel);
  EXPECT_EQ(FeedbackRecorder::Take(), sequential);
}

TEST_F(ParallelTest, RequestsFromCallbacksRunOnceEveryWorldHasStepped) {
  TParallelUpdate parallel(2);
  TNewtonWorld* first = GlobalNewton->GetWorld(0);
  // The second world asks for the first to go; the first has already taken its step by then.
  Doers[1]->Action = [first](TDoer& self) { self.FNewtonWorld->Manager()->DestroyWorld(first); };
  Frames(1, &parallel);
  EXPECT_EQ(GlobalNewton->GetWorld(0), nullptr);
  const std::vector<FeedbackLine> lines = FeedbackRecorder::Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            (FeedbackLine{"TNewton.DestroyWorld - Newton has destroyed \"W1\"", flInfo}));

  // The third world frees the whole manager: the update ends cleanly with nothing left.
  Doers[2]->Action = [](TDoer&) { FreeNewton(); };
  Frames(1, &parallel);
  EXPECT_EQ(GlobalNewton, nullptr);
  CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr); // for the fixture's tear-down
}

TEST_F(ParallelTest, UpdateFromACallbackIsRefusedOnEveryThread) {
  TParallelUpdate parallel(3);
  for (TDoer* doer : Doers) {
    doer->Action = [](TDoer& self) { self.FNewtonWorld->Manager()->Update(1.0); };
  }
  Frames(2, &parallel); // the third world steps first in the second frame
  const FeedbackLine refused{
      "TNewton.Update - Update refused: the worlds are already being updated", flWarning};
  EXPECT_EQ(FeedbackRecorder::Take(), std::vector<FeedbackLine>(3, refused));
}

TEST_F(ParallelTest, ForeignExceptionIsRethrownOnceEveryWorldHasStepped) {
  TParallelUpdate parallel(2);
  Frames(1, &parallel); // the third world's first step comes in the second frame
  Doers[0]->Action = [](TDoer&) { throw 42; };
  Doers[2]->Action = [](TDoer&) { throw 43; };
  const std::vector<double> before = State(1);
  try {
    Frames(1, &parallel);
    ADD_FAILURE() << "nothing thrown";
  } catch (int thrown) {
    EXPECT_EQ(thrown, 42) << "the first in world order";
  }
  EXPECT_NE(State(1), before) << "the world between them took its steps";
}

} // namespace
