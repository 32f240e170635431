// scene_fuzz: scene files from the input, read as the runner and the workbench read them.
//
// The input is the file's text. The harness checks:
//  - reading never crashes, leaks or throws: a file it refuses gets one message;
//  - a scene it accepts builds every one of its objects and makes every one of its joints (nothing
//    the reader let through is refused when it is built), and two steps of it run;
//  - the world written out is a scene the reader accepts, and built and written again it gives
//    the same objects' text (the same bodies, bit for bit) and as many joints. The joints' text
//    may differ in the last bits: a joint read back is made anew where its child is, its pivot
//    carried into the child's frame and back.
#include "FuzzInput.h"

#include "physics/Newton_Joints.h"
#include "physics/Newton_Main.h"
#include "scenes/SceneFile.h"
#include "scenes/SceneLibrary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using fuzz::Violation;

std::size_t LiveJoints(const TNewtonWorld& world) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < world.JointCount(); ++i) {
    count += world.GetJoint(i) != nullptr ? 1 : 0;
  }
  return count;
}

// A written scene without its joints (the objects come first).
std::string_view ObjectsPart(std::string_view written) {
  return written.substr(0, written.find(",\n \"joints\": ["));
}

// A manager of its own for each input, freed on every path.
struct Manager {
  Manager() { CreateNewton(nullptr, nullptr, nullptr); }
  ~Manager() { FreeNewton(); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<scenes::TScene> scene = scenes::ParseScene(text, "fuzz", error);
  if (!scene) {
    if (error.empty() || error.find('\n') != std::string::npos) {
      Violation("a refused scene did not get one line of message", error);
    }
    return 0;
  }
  const Manager manager;
  GlobalNewton->Running = 1;
  TNewtonWorld* first = GlobalNewton->AddWorld(u"First", 1);
  TNewtonWorld* second = GlobalNewton->AddWorld(u"Second", 1);
  first->StepTime = second->StepTime = 1.0 / 60;
  if (scenes::BuildScene(*scene, *first) != scene->Objects.size()) {
    Violation("an accepted scene did not build every object");
  }
  if (LiveJoints(*first) != scene->Joints.size()) {
    Violation("an accepted scene did not make every joint");
  }
  const std::string written = scenes::WriteScene(*first);
  const std::optional<scenes::TScene> again = scenes::ParseScene(written, "written", error);
  if (!again) {
    Violation("a written scene was refused", error);
  }
  if (scenes::BuildScene(*again, *second) != again->Objects.size()) {
    Violation("a written scene did not build every object");
  }
  if (LiveJoints(*second) != again->Joints.size() || again->Joints.size() != LiveJoints(*first)) {
    Violation("a written scene did not make the joints of the world it came from");
  }
  const std::string rewritten = scenes::WriteScene(*second);
  if (ObjectsPart(rewritten) != ObjectsPart(written) ||
      (again->Joints.empty() && rewritten != written)) {
    Violation("a written scene built again wrote another text");
  }
  GlobalNewton->Update(1.0 / 60);
  GlobalNewton->Update(1.0 / 60);
  return 0;
}
