// The same scene gives the same bits: run again in the same process, and built in two worlds
// stepped side by side, every body ends at exactly the same matrix after 20 simulated seconds.
#include "app/TestObjects.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "support/ManagerFixture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kSteps = 20 * 60; // 20 s of steps of 1/60 s

using Build = std::function<void(const char16_t* world)>;

// The demo scene's rows, in the named world.
void DemoRows(const char16_t* world) {
  AddDemoObject(u"NewtonCube", u"MyFirstCube", world, Vector3(0.0, -9.8, 0.0),
                Vector3(100.0, 50.0, 50.0), Vector3(-200.0, 150.0, 0.0), 10.0);
  AddDemoObject(u"NewtonCube", u"MySecondCube", world, Vector3(0.0, -9.8, 0.0),
                Vector3(50.0, 50.0, 50.0), Vector3(-150.0, 50.0, 0.0), 5.0);
  AddDemoObject(u"NewtonCube", u"MyFloor", world, Vector3(0.0, 0.0, 0.0),
                Vector3(10000000.0, 0.5, 10000000.0), Vector3(0.0, -1.0, 0.0), 0.0);
}

// 200 cubes of 50 units in ten layers of 5 x 4, each layer shifted a little so that they
// topple onto each other, above the demo's floor.
void PileRows(const char16_t* world) {
  AddDemoObject(u"NewtonCube", u"Floor", world, Vector3(0.0, 0.0, 0.0),
                Vector3(10000000.0, 0.5, 10000000.0), Vector3(0.0, -1.0, 0.0), 0.0);
  for (int i = 0; i < 200; ++i) {
    const int layer = i / 20, row = (i % 20) / 5, column = i % 5;
    const std::u16string name = u"Cube" + std::u16string(1, char16_t(u'A' + layer)) +
                                std::u16string(1, char16_t(u'a' + row * 5 + column));
    AddDemoObject(
        u"NewtonCube", name.c_str(), world, Vector3(0.0, -9.8, 0.0), Vector3(50.0, 50.0, 50.0),
        Vector3(column * 60.0 + layer * 7.0, 30.0 + layer * 60.0, row * 60.0 - layer * 5.0),
        1.0 + (i % 3));
  }
}

// Every object's matrix of each of the worlds, in slot order, after kSteps steps of all of them
// in lockstep through the manager.
std::vector<std::vector<TMatrix4>> Run(const Build& build, int worlds) {
  CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  const char16_t* names[] = {u"First", u"Second"};
  for (int w = 0; w < worlds; ++w) {
    GlobalNewton->AddWorld(names[w], 1)->StepTime = 1.0 / 60;
    build(names[w]);
  }
  GlobalNewton->Running = 1;
  for (int i = 0; i < kSteps; ++i) {
    GlobalNewton->Update(1.0 / 60);
  }
  std::vector<std::vector<TMatrix4>> result(worlds);
  for (int w = 0; w < worlds; ++w) {
    const TNewtonWorld* world = GlobalNewton->GetWorld(w);
    for (std::size_t slot = 0; slot < world->ObjectCount(); ++slot) {
      result[w].push_back(world->GetObject(slot)->FMatrix);
    }
  }
  FreeNewton();
  FeedbackRecorder::Clear();
  return result;
}

bool SameBits(const std::vector<TMatrix4>& a, const std::vector<TMatrix4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TMatrix4)) == 0;
}

void ExpectDeterministic(const Build& build) {
  const auto once = Run(build, 1);
  const auto again = Run(build, 1);
  const auto sideBySide = Run(build, 2);
  ASSERT_FALSE(once[0].empty());
  EXPECT_TRUE(SameBits(once[0], again[0])) << "a second run in the same process differs";
  EXPECT_TRUE(SameBits(once[0], sideBySide[0])) << "a world beside another differs";
  EXPECT_TRUE(SameBits(sideBySide[0], sideBySide[1])) << "two worlds of one scene differ";
  // The bits compared are those of a simulation, not of the start: the cube in slot 1 (made
  // 30 or more units up) has come down to rest.
  EXPECT_LT(once[0][1].m[3][1], 30.0);
}

TEST(Determinism, DemoSceneGivesTheSameBitsEveryTime) {
  ExpectDeterministic(&DemoRows);
}

TEST(Determinism, PileOf200CubesGivesTheSameBitsEveryTime) {
  ExpectDeterministic(&PileRows);
}

} // namespace
