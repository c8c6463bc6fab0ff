/*
 * Checks the two line-break functions for char and wchar_t: GetEOL, which gives the text of a
 * format, and AdaptEOL, which rewrites the breaks of a string in one format. The expected texts
 * are written once as narrow literals, and the helpers widen them to the character type under
 * test. A format value outside the four named ones has to raise an AssertException, and AdaptEOL
 * then leaves its destination as it was.
 */
#include "quarn/eol.h"

#include <gtest/gtest.h>

#include <string>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Widens one character at a time, which is enough for the ASCII literals used here. Built from
// iterators, the result keeps embedded zeros.
template <class C>
std::basic_string<C> Text(const std::string& s) {
  return std::basic_string<C>(s.begin(), s.end());
}

template <class C>
StringT<C> Str(const std::string& s) {
  std::basic_string<C> t = Text<C>(s);
  return StringT<C>(t.data(), static_cast<int>(t.size()));
}

template <class C>
std::basic_string<C> Std(const StringT<C>& s) {
  return std::basic_string<C>(s.GetBuffer(), static_cast<size_t>(s.GetLength()));
}

template <class C>
class EolTest : public ::testing::Test {};
using CharTypes = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(EolTest, CharTypes);

TYPED_TEST(EolTest, GetEOLGivesTheTextOfEachFormat) {
  using C = TypeParam;
  const struct {
    EolFormat format;
    const char* text;
  } cases[] = {{eolCRLF, "\r\n"}, {eolCR, "\r"}, {eolLF, "\n"}, {eolSpace, " "}};
  for (const auto& c : cases) {
    LightStringT<C> eol = GetEOL<C>(c.format);
    EXPECT_EQ(Text<C>(c.text), std::basic_string<C>(eol.GetBuffer(), static_cast<size_t>(eol.GetLength())));
    // A view of the library's own constant text, the same every time.
    EXPECT_EQ(eol.GetBuffer(), GetEOL<C>(c.format).GetBuffer());
  }
  for (int bad : {4, -1, 100}) {
    try {
      GetEOL<C>(static_cast<EolFormat>(bad));
      ADD_FAILURE() << "no assertion for " << bad;
    } catch (const AssertException& e) {
      EXPECT_EQ("eolFormat == eolSpace", e.GetExpression());
      EXPECT_EQ("source\\quarn_text", e.GetModule());
    }
  }
}

TYPED_TEST(EolTest, AdaptEOLRewritesEveryBreak) {
  using C = TypeParam;
  const struct {
    std::string src;
    EolFormat format;
    std::string dst;
  } cases[] = {
      {"", eolCRLF, ""},
      {"a\r\nb", eolLF, "a\nb"},
      {"a\nb", eolCRLF, "a\r\nb"},
      // LF CR is two breaks; CR CR LF as well.
      {"a\n\rb", eolCRLF, "a\r\n\r\nb"},
      {"a\r\r\nb", eolCRLF, "a\r\n\r\nb"},
      {"a\r", eolLF, "a\n"},
      {"\n\n", eolCR, "\r\r"},
      {"one\r\ntwo\nthree", eolSpace, "one two three"},
      // Already in the target format: unchanged.
      {"a\r\nb\r\n", eolCRLF, "a\r\nb\r\n"},
      // Other characters, zeros included, are copied as they are.
      {std::string("x\0y\r\n\tz", 7), eolLF, std::string("x\0y\n\tz", 6)},
      // Without breaks the format is never asked for.
      {"no breaks", static_cast<EolFormat>(9), "no breaks"},
  };
  for (const auto& c : cases) {
    // The old text makes a call that leaves dst alone fail, even in the row whose expected result
    // is empty.
    StringT<C> dst = Str<C>("old");
    AdaptEOL<C>(Str<C>(c.src), dst, c.format);
    EXPECT_EQ(Text<C>(c.dst), Std(dst)) << c.format;
  }
}

TYPED_TEST(EolTest, AdaptEOLWorksInPlaceAndFailsWithoutTouchingTheResult) {
  using C = TypeParam;
  StringT<C> s = Str<C>("a\r\nb\rc\nd");
  // Source and destination are one object, and the text grows from 8 to 10 characters, so output
  // written straight over the input would destroy text still to be read.
  AdaptEOL<C>(s, s, eolCRLF);
  EXPECT_EQ(Text<C>("a\r\nb\r\nc\r\nd"), Std(s));

  StringT<C> dst = Str<C>("kept");
  try {
    // The source needs a break in it: a text without one would be copied without a look at the bad
    // format.
    AdaptEOL<C>(Str<C>("ab\ncd"), dst, static_cast<EolFormat>(4));
    ADD_FAILURE() << "no assertion";
  } catch (const AssertException& e) {
    EXPECT_EQ("eolFormat == eolSpace", e.GetExpression());
  }
  EXPECT_EQ(Text<C>("kept"), Std(dst));
}

}  // namespace
