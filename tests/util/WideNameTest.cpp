#include "util/WideName.h"

#include <gtest/gtest.h>

namespace {

TEST(WideName, NilAndEmptyAreDifferent) {
  WideName nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_EQ(nil.c_str(), nullptr);

  WideName empty;
  EXPECT_EQ(AssignWideName(u"", empty), 1u); // the terminator alone
  EXPECT_FALSE(empty.IsNil());
  ASSERT_NE(empty.c_str(), nullptr);
  EXPECT_EQ(empty.c_str()[0], u'\0');
}

TEST(WideName, AssignCopiesTheTextAndCountsTheTerminator) {
  char16_t source[] = u"BremWorld";
  WideName name;
  EXPECT_EQ(AssignWideName(source, name), 10u);
  source[0] = u'X'; // the copy is independent of the source
  EXPECT_EQ(name.view(), u"BremWorld");
  EXPECT_NE(name.c_str(), source);

  // Non-ASCII and surrogate pairs are copied code unit for code unit.
  EXPECT_EQ(AssignWideName(u"W\u00f6rld\U0001F600", name), 8u);
  EXPECT_EQ(name.view(), u"W\u00f6rld\U0001F600");
}

TEST(WideName, NilTextLeavesTheTargetNilAndFreeReleases) {
  WideName name(u"old");
  EXPECT_EQ(AssignWideName(nullptr, name), 0u);
  EXPECT_TRUE(name.IsNil());

  AssignWideName(u"again", name);
  FreeWideName(name);
  EXPECT_TRUE(name.IsNil());
  FreeWideName(name); // freeing a nil name is harmless
  EXPECT_TRUE(name.IsNil());
}

TEST(WideName, CopiesOwnTheirOwnText) {
  WideName a(u"cube");
  WideName b = a;
  EXPECT_NE(a.c_str(), b.c_str());
  EXPECT_EQ(b.view(), u"cube");
  b = b; // self-assignment keeps the text
  EXPECT_EQ(b.view(), u"cube");
  WideName nil;
  b = nil;
  EXPECT_TRUE(b.IsNil());
}

} // namespace
