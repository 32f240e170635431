// Change lists of scene variants: the texts read, the errors named, the text written back, and
// the changes applied to a scene whole or not at all.
#include "compare/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using compare::ChangesText;
using compare::ParseChanges;
using compare::TObjectChange;

// Exact comparison with no tolerance, because texts and scenes are expected to carry every double
// through unchanged. A NaN component never compares equal, and 0.0 equals -0.0, so the sign of a
// zero goes unnoticed here.
bool Same(const TVector3& a, const TVector3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Order counts: the same changes listed in another order are not the same. An absent mass differs
// from a mass of 0, since the optionals themselves are compared.
bool Same(const std::vector<TObjectChange>& a, const std::vector<TObjectChange>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The has_value comparison comes first, so when a size is dereferenced both sides are known to
    // hold one.
    if (a[i].Object != b[i].Object || a[i].Mass != b[i].Mass ||
        a[i].Size.has_value() != b[i].Size.has_value() ||
        (a[i].Size && !Same(*a[i].Size, *b[i].Size)) || !Same(a[i].Nudge, b[i].Nudge)) {
      return false;
    }
  }
  return true;
}

// Uses EXPECT rather than ASSERT because it returns a value. A text that fails to parse is
// reported with its error, and the caller goes on with an empty list.
std::vector<TObjectChange> Parse(const std::string& text) {
  std::string error;
  std::optional<std::vector<TObjectChange>> changes = ParseChanges(text, error);
  EXPECT_TRUE(changes.has_value()) << text << ": " << error;
  return changes.value_or(std::vector<TObjectChange>{});
}

// Each text is checked twice: parsed against the expected list, then written and parsed again. The
// round trip compares changes and not strings, since spacing, key case and number format may
// differ in the written text.
TEST(CompareVariantTest, GoodTextsReadAsTheirChangesAndWriteBackTheSame) {
  using std::nullopt;
  struct Case {
    const char* Text;
    std::vector<TObjectChange> Changes;
  };
  const Case cases[] = {
      {"", {}},
      {"  ; ;\t", {}},
      {"MyFirstCube.nudge=1e-9; MySecondCube.mass=20",
       {{"MyFirstCube", nullopt, nullopt, {1e-9, 0, 0}},
        {"MySecondCube", 20.0, nullopt, {0, 0, 0}}}},
      {" Cube3 . SIZE = 1, 2 ,3 ", {{"Cube3", nullopt, TVector3{1, 2, 3}, {0, 0, 0}}}},
      {"Cube3.size=2", {{"Cube3", nullopt, TVector3{2, 2, 2}, {0, 0, 0}}}},
      {"a.b.c.Mass=0;", {{"a.b.c", 0.0, nullopt, {0, 0, 0}}}},
      {"Box 1.nudge=+0.5,-2,1e-300", {{"Box 1", nullopt, nullopt, {0.5, -2, 1e-300}}}},
      {"Floor.nudge=0", {{"Floor", nullopt, nullopt, {0, 0, 0}}}},
      // Several items of one object: masses and sizes replace, nudges add up; the order of
      // first mention is kept.
      {"A.nudge=1; B.mass=2; A.nudge=0,2,0; A.mass=1; A.mass=3; A.size=4; A.size=5,6,7",
       {{"A", 3.0, TVector3{5, 6, 7}, {1, 2, 0}}, {"B", 2.0, nullopt, {0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::vector<TObjectChange> parsed = Parse(c.Text);
    EXPECT_TRUE(Same(parsed, c.Changes)) << ChangesText(parsed);
    const std::string written = ChangesText(parsed);
    EXPECT_TRUE(Same(Parse(written), parsed)) << written;
  }
  // Pins the written form itself: 1e-9 comes out as 1e-09, a nudge along x alone is written as one
  // value, and a size with different edges is written as three.
  EXPECT_EQ(ChangesText(Parse("MyFirstCube.nudge=1e-9; MySecondCube.mass=20; X.size=1,2,3")),
            "MyFirstCube.nudge=1e-09; MySecondCube.mass=20; X.size=1,2,3");
}

TEST(CompareVariantTest, NumbersWriteBackExactly) {
  // Values that lose something when written with too few digits or parsed carelessly: fractions
  // with no finite binary form, the smallest subnormal, the largest double, and the neighbour just
  // above 1.0.
  const double awkward[] = {0.1,
                            1.0 / 3.0,
                            -2.0 / 7.0,
                            1e-9,
                            -0.0,
                            5e-324,
                            std::numeric_limits<double>::max(),
                            std::nextafter(1.0, 2.0),
                            123456789.123456789};
  std::vector<TObjectChange> changes;
  for (const double value : awkward) {
    // Built so that the parser accepts every item: masses go through abs because negative ones are
    // refused, and 1.0 is added to the size so that no edge is 0. The numbered names keep the
    // objects apart; equal names would be merged into one change.
    changes.push_back({"Cube" + std::to_string(changes.size()),
                       std::abs(value),
                       TVector3{std::abs(value) + 1.0, 1.0, std::nextafter(2.0, 0.0)},
                       {value, -value, value / 3.0}});
  }
  const std::string text = ChangesText(changes);
  EXPECT_TRUE(Same(Parse(text), changes)) << text;
}

TEST(CompareVariantTest, BadTextsNameTheItemAndWhy) {
  struct Case {
    const char* Text;
    const char* Error;
  };
  // The error quotes only the failing item with its outer spaces trimmed, so " .mass=1" is
  // reported as ".mass=1". In the last case each nudge is finite, but 3e308 exceeds the largest
  // double, about 1.8e308.
  const Case cases[] = {
      {"Cube3.mass=x", R"("Cube3.mass=x": "x" is not a number)"},
      {"Cube3.speed=1", R"("Cube3.speed=1": unknown key "speed" (mass, size or nudge))"},
      {"Cube3.mass", R"("Cube3.mass": expected NAME.KEY=VALUE)"},
      {"mass=1", R"("mass=1": expected NAME.KEY=VALUE)"},
      {" .mass=1", R"(".mass=1": no object name before ".")"},
      {"A.mass=1; B.mass=", R"("B.mass=": "" is not a number)"},
      {"A.mass=-1", R"("A.mass=-1": the mass must be >= 0 (0 makes the object static))"},
      {"A.mass=inf", R"("A.mass=inf": "inf" is not a finite number)"},
      {"A.nudge=nan", R"("A.nudge=nan": "nan" is not a finite number)"},
      {"A.nudge=1e400", R"("A.nudge=1e400": "1e400" is not a finite number)"},
      {"A.nudge=1,x,2", R"("A.nudge=1,x,2": "x" is not a number)"},
      {"A.nudge=0x10", R"("A.nudge=0x10": "0x10" is not a number)"},
      {"A.nudge=1 2", R"("A.nudge=1 2": "1 2" is not a number)"},
      {"A.size=0", R"("A.size=0": every edge of the size must be > 0)"},
      {"A.size=1,-1,1", R"("A.size=1,-1,1": every edge of the size must be > 0)"},
      {"A.size=1,2", R"("A.size=1,2": expected one value or three)"},
      {"A.nudge=1,2,3,4", R"("A.nudge=1,2,3,4": expected one value or three)"},
      {"A.mass=1,2,3", R"("A.mass=1,2,3": expected one value)"},
      {"A.nudge=1.5e308; A.nudge=1.5e308",
       R"("A.nudge=1.5e308": the nudges of "A" add up to more than a finite number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // The preset text shows that a failure replaces the old message rather than adding to it.
    std::string error = "stale";
    EXPECT_FALSE(ParseChanges(c.Text, error).has_value());
    EXPECT_EQ(error, c.Error);
  }
}

// Builds a new scene on each call, so a test can change one copy and compare it with another.
scenes::TScene Demo() {
  std::string error;
  return scenes::MakeScene("demo", error).value();
}

void ExpectSameScene(const scenes::TScene& a, const scenes::TScene& b) {
  // A count mismatch leaves this helper at once; otherwise the loop could index past the end of b.
  ASSERT_EQ(a.Objects.size(), b.Objects.size());
  EXPECT_EQ(a.Text, b.Text);
  for (std::size_t i = 0; i < a.Objects.size(); ++i) {
    const scenes::TSceneObject &x = a.Objects[i], &y = b.Objects[i];
    EXPECT_TRUE(x.Name == y.Name && x.TypeName == y.TypeName && Same(x.Size, y.Size) &&
                Same(x.Position, y.Position) && Same(x.Gravity, y.Gravity) && x.Mass == y.Mass)
        << i;
  }
}

TEST(CompareVariantTest, ApplyChangesSetsTheNamedObjects) {
  scenes::TScene scene = Demo();
  const scenes::TScene before = scene;
  std::string error = "stale";
  ASSERT_TRUE(compare::ApplyChanges(
      scene, Parse("MyFirstCube.nudge=1,2,3; MySecondCube.mass=0; MySecondCube.size=1,2,3"),
      error));
  EXPECT_EQ(error, "");
  // The demo cube starts at (-200, 150, 0), so the nudge (1, 2, 3) puts it at (-199, 152, 3). Its
  // size and mass, which the change does not mention, must stay as they were.
  EXPECT_TRUE(Same(scene.Objects[0].Position, Vector3(-199, 152, 3)));
  EXPECT_TRUE(Same(scene.Objects[0].Size, before.Objects[0].Size));
  EXPECT_EQ(scene.Objects[0].Mass, before.Objects[0].Mass);
  EXPECT_EQ(scene.Objects[1].Mass, 0.0);
  EXPECT_TRUE(Same(scene.Objects[1].Size, Vector3(1, 2, 3)));
  EXPECT_TRUE(Same(scene.Objects[1].Position, before.Objects[1].Position));
  // A list in code that names an object twice: nudges add up there too.
  const std::vector<TObjectChange> twice{{"MyFloor", std::nullopt, std::nullopt, {1, 0, 0}},
                                         {"MyFloor", std::nullopt, std::nullopt, {0.5, 0, 0}}};
  // Built by hand because Parse would already have merged the two items. 1 + 0.5 is exact in
  // binary, so the comparison below can be exact too.
  ASSERT_TRUE(compare::ApplyChanges(scene, twice, error));
  EXPECT_EQ(scene.Objects[2].Position.x, before.Objects[2].Position.x + 1.5);
}

TEST(CompareVariantTest, AChangeThatCannotBeAppliedLeavesTheSceneUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<TObjectChange> Changes;
    const char* Error;
  };
  // The first two lists start with a change that is valid on its own, so an implementation that
  // applied changes as it checked them would leave the first cube altered. The other lists hold
  // values the parser refuses, which only code can pass in.
  const Case cases[] = {
      {Parse("MyFirstCube.mass=3; Cube99.nudge=1"),
       R"(no object named "Cube99" in the scene "demo")"},
      {{{"MyFirstCube", 1.0, std::nullopt, {1, 0, 0}}, {"MySecondCube", nan, std::nullopt, {}}},
       R"("MySecondCube": the mass nan is not a finite number >= 0)"},
      {{{"MyFirstCube", std::nullopt, TVector3{1, 0, 1}, {}}},
       R"("MyFirstCube": the size 1,0,1 is not finite and > 0)"},
      {{{"MyFirstCube", std::nullopt, std::nullopt, {0, 0, -INFINITY}}},
       R"("MyFirstCube": the nudge 0,0,-inf is not finite)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Error);
    scenes::TScene scene = Demo();
    std::string error;
    EXPECT_FALSE(compare::ApplyChanges(scene, c.Changes, error));
    EXPECT_EQ(error, c.Error);
    ExpectSameScene(scene, Demo());
  }
}

} // namespace
