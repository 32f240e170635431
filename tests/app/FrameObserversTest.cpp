// The frame's observers: called in the order they subscribed, safe to join and leave from inside
// a call, and no allocation in a steady frame.
#include "app/FrameObservers.h"

#include "support/CountingNew.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Records every call into a shared log ("<name><point>") and runs an action on its next call.
class TRecorder final : public TFrameObserver {
public:
  TRecorder(std::string& log, char name) : Calls(log), Letter(name) {}
  void FrameReached(TFramePoint point) override {
    Calls += Letter;
    Calls += point == TFramePoint::BeforePhysics ? 'b' : 'd';
    if (Then) {
      auto action = std::move(Then);
      Then = nullptr;
      action();
    }
  }
  std::function<void()> Then;

private:
  std::string& Calls;
  char Letter;
};

TEST(FrameObservers, CalledInTheOrderTheySubscribedOnceEach) {
  std::string log;
  TRecorder a(log, 'a'), b(log, 'b');
  TFrameObservers observers;
  EXPECT_TRUE(observers.Empty());
  observers.Notify(TFramePoint::BeforePhysics); // nobody there
  observers.Add(b);
  observers.Add(a);
  observers.Add(b); // once only
  EXPECT_EQ(observers.Count(), 2u);
  observers.Notify(TFramePoint::BeforePhysics);
  observers.Notify(TFramePoint::Drawn);
  EXPECT_EQ(log, "bbabbdad");
  observers.Remove(b);
  observers.Remove(b); // not there: nothing
  EXPECT_FALSE(observers.Contains(b));
  observers.Notify(TFramePoint::Drawn);
  EXPECT_EQ(log, "bbabbdadad");
}

TEST(FrameObservers, JoiningAndLeavingFromInsideACall) {
  struct TCase {
    const char* Name;
    // What the first observer, a, does on its first call; b and c are subscribed after it.
    std::function<void(TFrameObservers&, TRecorder&, TRecorder&, TRecorder&)> Action;
    const char* FirstFrame;
    const char* SecondFrame;
    std::size_t CountAfter;
  };
  const TCase cases[] = {
      {"leaves itself",
       [](TFrameObservers& o, TRecorder& a, TRecorder&, TRecorder&) { o.Remove(a); }, "abbbcb",
       "bbcb", 2},
      {"removes the next one",
       [](TFrameObservers& o, TRecorder&, TRecorder& b, TRecorder&) { o.Remove(b); }, "abcb",
       "abcb", 2},
      {"removes all",
       [](TFrameObservers& o, TRecorder& a, TRecorder& b, TRecorder& c) {
         o.Remove(a);
         o.Remove(b);
         o.Remove(c);
       },
       "ab", "", 0},
      {"leaves and joins again: called from the next point on, last",
       [](TFrameObservers& o, TRecorder& a, TRecorder&, TRecorder&) {
         o.Remove(a);
         o.Add(a);
       },
       "abbbcb", "bbcbab", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string log;
    TRecorder a(log, 'a'), b(log, 'b'), d(log, 'c');
    TFrameObservers observers;
    observers.Add(a);
    observers.Add(b);
    observers.Add(d);
    a.Then = [&] { c.Action(observers, a, b, d); };
    observers.Notify(TFramePoint::BeforePhysics);
    EXPECT_EQ(log, c.FirstFrame);
    log.clear();
    observers.Notify(TFramePoint::BeforePhysics);
    EXPECT_EQ(log, c.SecondFrame);
    EXPECT_EQ(observers.Count(), c.CountAfter);
  }
}

TEST(FrameObservers, ANewcomerWaitsForTheNextPoint) {
  std::string log;
  TRecorder a(log, 'a'), b(log, 'b');
  TFrameObservers observers;
  observers.Add(a);
  a.Then = [&] { observers.Add(b); };
  observers.Notify(TFramePoint::BeforePhysics);
  EXPECT_EQ(log, "ab");
  observers.Notify(TFramePoint::Drawn);
  EXPECT_EQ(log, "abadbd");
}

TEST(FrameObservers, ASteadyFrameAllocatesNothing) {
  std::string log;
  log.reserve(64);
  TRecorder a(log, 'a'), b(log, 'b');
  TFrameObservers observers;
  observers.Notify(TFramePoint::BeforePhysics);
  observers.Add(a);
  observers.Add(b);
  observers.Remove(b);
  const countingnew::AllocationCounter counter;
  for (int i = 0; i < 8; ++i) {
    log.clear();
    observers.Notify(TFramePoint::BeforePhysics);
    observers.Notify(TFramePoint::Drawn);
    observers.Add(b); // back into the place it had
    observers.Remove(b);
  }
  EXPECT_EQ(counter.Count(), 0);
  EXPECT_EQ(log, "abad");
}

} // namespace
