// Name matching without regard to case, and error messages as UTF-16.
#include "physics/Newton_Text.h"

#include <gtest/gtest.h>

namespace {

TEST(LowerCase, MapsTheCommonAlphabets) {
  const struct {
    char16_t Upper, Lower;
  } cases[] = {
      {u'A', u'a'},           {u'Z', u'z'},           {u'\u00C4', u'\u00E4'}, // Ä ä
      {u'\u00DE', u'\u00FE'}, {u'\u0178', u'\u00FF'}, {u'\u0130', u'i'},      // Þ þ, Ÿ ÿ, İ i
      {u'\u0152', u'\u0153'}, {u'\u01C4', u'\u01C6'}, {u'\u0391', u'\u03B1'}, // Œ œ, Ǆ ǆ, Α α
      {u'\u03A9', u'\u03C9'}, {u'\u0386', u'\u03AC'}, {u'\u0401', u'\u0451'}, // Ω ω, Ά ά, Ё ё
      {u'\u042F', u'\u044F'}, {u'\u0531', u'\u0561'}, {u'\u10A0', u'\u2D00'}, // Я я, Ա ա, Ⴀ ⴀ
      {u'\u1E9E', u'\u00DF'}, {u'\u1EA0', u'\u1EA1'}, {u'\u2160', u'\u2170'}, // ẞ ß, Ạ ạ, Ⅰ ⅰ
      {u'\u24B6', u'\u24D0'}, {u'\uFF21', u'\uFF41'}, {u'\u0102', u'\u0103'}, // Ⓐ ⓐ, Ａ ａ, Ă ă
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int(LowerCaseUnit(c.Upper)), int(c.Lower)) << std::hex << int(c.Upper);
  }
  for (char16_t same : {u'a', u'1', u' ', u'\u00DF', u'\u00E4', u'\u4E2D', char16_t(0xD83D),
                        char16_t(0xDE00), u'\u00D7', u'\uFFFF'}) {
    EXPECT_EQ(LowerCaseUnit(same), same) << std::hex << int(same);
  }
}

TEST(LowerCase, IsStableOnItsOwnResults) {
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const char16_t lower = LowerCaseUnit(static_cast<char16_t>(u));
    ASSERT_EQ(LowerCaseUnit(lower), lower) << std::hex << u;
  }
}

TEST(SameName, IgnoresCaseOnly) {
  EXPECT_TRUE(SameName(u"BremWorld", u"bremworld"));
  EXPECT_TRUE(SameName(u"Box", u"box"));
  EXPECT_TRUE(SameName(u"МИР", u"мир"));
  EXPECT_TRUE(SameName(u"ΑΘΗΝΑ", u"αθηνα"));
  EXPECT_TRUE(SameName(u"", nullptr)); // nil is the empty name
  EXPECT_FALSE(SameName(u"Box", u"Boxes"));
  EXPECT_FALSE(SameName(u"Box", u"Bo"));
  EXPECT_FALSE(SameName(u"stra\u00DFe", u"STRASSE")); // one unit to one unit only
  EXPECT_FALSE(SameName(u"Box", nullptr));
}

TEST(WidenMessage, DecodesUtf8) {
  EXPECT_EQ(WidenMessage("plain"), u"plain");
  EXPECT_EQ(WidenMessage("Gr\xC3\xB6\xC3\x9F"
                         "e \xE2\x82\xAC"),
            u"Größe €");
  EXPECT_EQ(WidenMessage("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(WidenMessage("bad \xC3 end"), u"bad \uFFFD end");
  EXPECT_EQ(WidenMessage("\xC0\x80"), u"\uFFFD"); // overlong
  EXPECT_EQ(WidenMessage("\xFF"), u"\uFFFD");
  EXPECT_EQ(WidenMessage(nullptr), u"");
}

} // namespace
