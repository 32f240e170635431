#include "support/EngineCallbacks.h"

#include <cmath>
#include <cstring>

namespace testsupport {

namespace {

// The list the innermost running AllBodies fills (the query's callback takes no user data).
thread_local std::vector<PNewtonBody>* t_found = nullptr;

void Collect(PNewtonBody body) {
  t_found->push_back(body);
}

} // namespace

std::vector<PNewtonBody> AllBodies(PNewtonWorld world) {
  const double lo[3] = {-INFINITY, -INFINITY, -INFINITY}, hi[3] = {INFINITY, INFINITY, INFINITY};
  std::vector<PNewtonBody> found;
  // An outer AllBodies (this one runs inside a callback) gets its list back, also on a throw.
  struct Restore {
    std::vector<PNewtonBody>* Outer;
    ~Restore() { t_found = Outer; }
  } restore{t_found};
  t_found = &found;
  NewtonWorldForEachBodyInAABBDo(world, lo, hi, Collect);
  return found;
}

bool TBodyState::operator==(const TBodyState& other) const {
  return Body == other.Body && std::memcmp(&Matrix, &other.Matrix, sizeof Matrix) == 0 &&
         std::memcmp(Mass, other.Mass, sizeof Mass) == 0 && UserData == other.UserData &&
         Collision == other.Collision;
}

TBodyState ReadBody(PNewtonBody body) {
  TBodyState state;
  state.Body = body;
  NewtonBodyGetMatrix(body, state.Matrix.data());
  NewtonBodyGetMassMatrix(body, &state.Mass[0], &state.Mass[1], &state.Mass[2], &state.Mass[3]);
  state.UserData = NewtonBodyGetUserData(body);
  state.Collision = NewtonBodyGetCollision(body);
  return state;
}

std::vector<TBodyState> Snapshot(PNewtonWorld world) {
  std::vector<TBodyState> states;
  for (PNewtonBody body : AllBodies(world)) {
    states.push_back(ReadBody(body));
  }
  return states;
}

} // namespace testsupport
