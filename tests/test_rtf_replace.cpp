#include "quarn/rtfreplace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"

using namespace quarn;

namespace {

std::wstring W(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

StringT<char> A(std::string_view s) { return StringT<char>(s.data(), static_cast<int>(s.size())); }
StringT<wchar_t> WS(std::u16string_view s) {
  std::wstring w = W(s);
  return StringT<wchar_t>(w.data(), static_cast<int>(w.size()));
}
std::string Std(const StringT<char>& s) { return std::string(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }
std::wstring Std(const StringT<wchar_t>& s) { return std::wstring(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }

// Readable in a failure message: ASCII as is, other units as \uXXXX.
std::string Show(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) {
    auto u = static_cast<unsigned>(c) & 0xFFFFu;
    if (u >= 0x20 && u < 0x7F) {
      out += static_cast<char>(u);
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Translation against hand-made mapping tables: the pieces a reader would
// report, each (plain pos, plain len) from (source pos, source len).

struct Piece {
  int nPlainPos, nPlainLen, nSrcPos, nSrcLen;
};
struct Entry {
  int nPos, nLen;
  std::u16string text;
};

// The source position of the first occurrence of what in rtf.
int At(const std::string& rtf, std::string_view what) {
  size_t n = rtf.find(what);
  EXPECT_NE(std::string::npos, n) << what;
  return static_cast<int>(n);
}

std::string Translate(const std::string& rtf, std::u16string_view plain, const std::vector<Piece>& pieces,
                      const std::vector<Entry>& plan) {
  RTFMappingTable table;
  for (const Piece& p : pieces)
    table.Add(PairT<CharRange, CharRange>(CharRange{p.nPlainPos, p.nPlainLen}, CharRange{p.nSrcPos, p.nSrcLen}));
  ArrayT<TextReplacementT<wchar_t>> plainPlan;
  for (const Entry& e : plan) plainPlan.Add(TextReplacementT<wchar_t>(e.nPos, e.nLen, WS(e.text)));
  ArrayT<TextReplacementT<char>> sourcePlan;
  StringT<char> source = A(rtf);
  std::wstring p = W(plain);
  detail::TranslateRTFReplacementPlan_(LightStringT<char>(source),
                                       LightStringT<wchar_t>(p.data(), static_cast<int>(p.size())), table, plainPlan,
                                       sourcePlan);
  ApplyReplacementPlan<char>(source, sourcePlan);
  return Std(source);
}

TEST(RTFReplaceTranslation, SplitsTheTextOverThePiecesItTouches) {
  const std::string rtf = "{\\rtf1 Hello {\\b World}}";
  const std::vector<Piece> pieces = {{0, 6, 7, 6}, {6, 5, 17, 5}};
  EXPECT_EQ("{\\rtf1 HelXY{\\b rld}}", Translate(rtf, u"Hello World", pieces, {{3, 5, u"XY"}}));
  EXPECT_EQ("{\\rtf1 HelABC{\\b DEFGrld}}", Translate(rtf, u"Hello World", pieces, {{3, 5, u"ABCDEFG"}}));
  // Several replacements, one in each piece and one across.
  EXPECT_EQ("{\\rtf1 xello {\\b Wyrlz}}",
            Translate(rtf, u"Hello World", pieces, {{0, 1, u"x"}, {7, 1, u"y"}, {10, 1, u"z"}}));
}

// A surrogate pair that falls on the boundary of two pieces stays whole in
// the first.
TEST(RTFReplaceTranslation, KeepsASurrogatePairInOnePiece) {
  const std::string rtf = "{\\rtf1 ab{\\b cd}}";
  const std::vector<Piece> pieces = {{0, 2, 7, 2}, {2, 2, 13, 2}};
  EXPECT_EQ("{\\rtf1 a\\u-10179 ?\\u-8704 ?{\\b d}}", Translate(rtf, u"abcd", pieces, {{1, 2, u"\U0001F600"}}));
}

// Escapes decode to one plain character each; raw line breaks to none.
TEST(RTFReplaceTranslation, CountsEscapesAndRawLineBreaksAsTheReaderDecodesThem) {
  {
    const std::string rtf = "{\\rtf1 caf\\'e9 bar}";
    EXPECT_EQ("{\\rtf1 cafEar}", Translate(rtf, u"caf\u00e9 bar", {{0, 8, 7, 11}}, {{3, 3, u"E"}}));
  }
  {
    const std::string rtf = "{\\rtf1 ab\r\ncd}";
    EXPECT_EQ("{\\rtf1 ab\r\nZ}", Translate(rtf, u"abcd", {{0, 4, 7, 6}}, {{2, 2, u"Z"}}));
    EXPECT_EQ("{\\rtf1 aZd}", Translate(rtf, u"abcd", {{0, 4, 7, 6}}, {{1, 2, u"Z"}}));
  }
  {
    // \\, \{, \} and a \uN with the fallback it skips under \uc1.
    const std::string rtf = "{\\rtf1\\uc1 a\\\\b\\{c\\}\\u8364\\'80d}";
    const int s = At(rtf, "a\\\\");
    const std::u16string plain = u"a\\b{c}\u20acd";
    const int n = static_cast<int>(rtf.size()) - 1 - s;
    EXPECT_EQ("{\\rtf1\\uc1 a\\\\b\\{c\\}\\u8364\\'80X}", Translate(rtf, plain, {{0, 8, s, n}}, {{7, 1, u"X"}}));
    EXPECT_EQ("{\\rtf1\\uc1 a\\\\b\\{c\\}Xd}", Translate(rtf, plain, {{0, 8, s, n}}, {{6, 1, u"X"}}));
    EXPECT_EQ("{\\rtf1\\uc1 a\\\\Xc\\}\\u8364\\'80d}", Translate(rtf, plain, {{0, 8, s, n}}, {{2, 2, u"X"}}));
  }
  {
    // The skip count decides what the \uN took: 0, 1 or 2 characters.
    const std::string rtf0 = "{\\rtf1\\uc0 \\u233 xy}";
    EXPECT_EQ("{\\rtf1\\uc0 \\u233 xZ}", Translate(rtf0, u"\u00e9xy", {{0, 3, 11, 8}}, {{2, 1, u"Z"}}));
    const std::string rtf2 = "{\\rtf1\\uc2 \\u12354\\'82\\'a0x}";
    EXPECT_EQ("{\\rtf1\\uc2 \\u12354\\'82\\'a0Z}", Translate(rtf2, u"\u3042x", {{0, 2, 11, 16}}, {{1, 1, u"Z"}}));
  }
}

// Under a double-byte code page two escapes (or an
// escape and a raw byte) make one character.
TEST(RTFReplaceTranslation, TakesADoubleByteCharacterAsOne) {
  const std::string rtf = "{\\rtf1\\ansicpg932 \\'82\\'a0\\'82\xa2x}";
  const int s = At(rtf, "\\'82");
  const int n = static_cast<int>(rtf.size()) - 1 - s;
  // 82 A0 and 82 A2 are U+3042 and U+3044.
  const std::u16string plain = u"\u3042\u3044x";
  EXPECT_EQ("{\\rtf1\\ansicpg932 \\'82\\'a0\\'82\xa2Y}", Translate(rtf, plain, {{0, 3, s, n}}, {{2, 1, u"Y"}}));
  EXPECT_EQ("{\\rtf1\\ansicpg932 \\'82\\'a0Yx}", Translate(rtf, plain, {{0, 3, s, n}}, {{1, 1, u"Y"}}));
}

// The characters of \par, \tab and \pict count as what they made;
// touching them replaces the control word (a picture with its group).
TEST(RTFReplaceTranslation, ReplacesControlWordsAsTheCharactersTheyMade) {
  const std::string rtf = "{\\rtf1 ab\\par cd}";
  // CR LF from \par.
  const std::vector<Piece> pieces = {{0, 2, 7, 2}, {2, 2, 9, 5}, {4, 2, 14, 2}};
  EXPECT_EQ("{\\rtf1 ab\\par cZ}", Translate(rtf, u"ab\r\ncd", pieces, {{5, 1, u"Z"}}));
  EXPECT_EQ("{\\rtf1 aXd}", Translate(rtf, u"ab\r\ncd", pieces, {{1, 4, u"X"}}));
  EXPECT_EQ("{\\rtf1 a -- d}", Translate(rtf, u"ab\r\ncd", pieces, {{1, 4, u" -- "}}));
  // Half of the CR LF still takes the whole word, and two replacements in
  // it become one.
  EXPECT_EQ("{\\rtf1 ab;cd}", Translate(rtf, u"ab\r\ncd", pieces, {{2, 1, u";"}}));
  EXPECT_EQ("{\\rtf1 abABcd}", Translate(rtf, u"ab\r\ncd", pieces, {{2, 1, u"A"}, {3, 1, u"B"}}));

  const std::string pict = "{\\rtf1 a{\\pict\\pngblip 0102}b}";
  const std::vector<Piece> pictPieces = {{0, 1, 7, 1}, {1, 1, At(pict, "\\pict"), 5}, {2, 1, At(pict, "b}"), 1}};
  EXPECT_EQ("{\\rtf1 a[img]b}", Translate(pict, u"a b", pictPieces, {{1, 1, u"[img]"}}));
  EXPECT_EQ("{\\rtf1 aX{\\pict\\pngblip 0102}b}", Translate(pict, u"a b", pictPieces, {{1, 0, u"X"}}));
  EXPECT_EQ("{\\rtf1 a{\\pict\\pngblip 0102}Xb}", Translate(pict, u"a b", pictPieces, {{2, 0, u"X"}}));
  const std::string shp = "{\\rtf1 a{\\*\\shppict{\\pict\\pngblip 0102}}b}";
  const std::vector<Piece> shpPieces = {{0, 1, 7, 1}, {1, 1, At(shp, "\\pict"), 5}, {2, 1, At(shp, "b}"), 1}};
  EXPECT_EQ("{\\rtf1 a_b}", Translate(shp, u"a b", shpPieces, {{1, 1, u"_"}}));
}

// Text that lands behind a control word without its delimiter must not
// become part of it.
TEST(RTFReplaceTranslation, KeepsControlWordsBeforeTheReplacementIntact) {
  const std::string rtf = "{\\rtf1 \\b\\tab x}";
  const std::vector<Piece> pieces = {{0, 1, 9, 5}, {1, 1, 14, 1}};
  EXPECT_EQ("{\\rtf1 \\b x}", Translate(rtf, u"\tx", pieces, {{0, 1, u""}}));
  EXPECT_EQ("{\\rtf1 \\b 1x}", Translate(rtf, u"\tx", pieces, {{0, 1, u"1"}}));
  EXPECT_EQ("{\\rtf1 \\b  x}", Translate(rtf, u"\tx", pieces, {{0, 1, u" "}}));
  EXPECT_EQ("{\\rtf1 \\b\\{x}", Translate(rtf, u"\tx", pieces, {{0, 1, u"{"}}));
  const std::string esc = "{\\rtf1 \\f1\\'e9}";
  EXPECT_EQ("{\\rtf1 \\f1 2}", Translate(esc, u"\u00e9", {{0, 1, 10, 4}}, {{0, 1, u"2"}}));
}

// An insertion lands in the piece that holds its position, or
// after the last piece at the end of the text.
TEST(RTFReplaceTranslation, InsertsAtPieceBoundariesAndAtTheEnd) {
  const std::string rtf = "{\\rtf1 Hello {\\b World}}";
  const std::vector<Piece> pieces = {{0, 6, 7, 6}, {6, 5, 17, 5}};
  EXPECT_EQ("{\\rtf1 XHello {\\b World}}", Translate(rtf, u"Hello World", pieces, {{0, 0, u"X"}}));
  EXPECT_EQ("{\\rtf1 Hello {\\b XWorld}}", Translate(rtf, u"Hello World", pieces, {{6, 0, u"X"}}));
  EXPECT_EQ("{\\rtf1 Hello {\\b WoXrld}}", Translate(rtf, u"Hello World", pieces, {{8, 0, u"X"}}));
  EXPECT_EQ("{\\rtf1 Hello {\\b WorldX}}", Translate(rtf, u"Hello World", pieces, {{11, 0, u"X"}}));
  // A regular expression that matches empty text everywhere.
  const std::string ab = "{\\rtf1 a{\\b b}}";
  EXPECT_EQ("{\\rtf1 -a{\\b -b-}}",
            Translate(ab, u"ab", {{0, 1, 7, 1}, {1, 1, 12, 1}}, {{0, 0, u"-"}, {1, 0, u"-"}, {2, 0, u"-"}}));
  // No plain text at all: the text goes before the closing brace.
  EXPECT_EQ("{\\rtf1{\\fonttbl x;}new}\r\n", Translate("{\\rtf1{\\fonttbl x;}}\r\n", u"", {}, {{0, 0, u"new"}}));
}

// Inserted \uN escapes read back right whatever \uc is in effect.
TEST(RTFReplaceTranslation, WritesUnicodeEscapesThatReadBackUnderAnySkipCount) {
  const std::string plain1 = "{\\rtf1 cafe}";
  EXPECT_EQ("{\\rtf1 caf\\u233 ?}", Translate(plain1, u"cafe", {{0, 4, 7, 4}}, {{3, 1, u"\u00e9"}}));
  EXPECT_EQ("{\\rtf1 \\u-1 ?\\u1234 ?}", Translate(plain1, u"cafe", {{0, 4, 7, 4}}, {{0, 4, u"\uffff\u04d2"}}));
  // Where the document sets other counts, each run of escapes gets a group
  // with \uc1 of its own.
  const std::string uc0 = "{\\rtf1\\uc0 cafe}";
  EXPECT_EQ("{\\rtf1\\uc0 caf{\\uc1\\u233 ?\\u233 ?}!}",
            Translate(uc0, u"cafe", {{0, 4, 11, 4}}, {{3, 1, u"\u00e9\u00e9!"}}));
}

TEST(RTFReplaceTranslation, WritesSpecialCharactersAsRTF) {
  const std::string rtf = "{\\rtf1 a}";
  EXPECT_EQ("{\\rtf1 \\{x\\}\\\\y}", Translate(rtf, u"a", {{0, 1, 7, 1}}, {{0, 1, u"{x}\\y"}}));
  EXPECT_EQ("{\\rtf1 1\\tab 2\\par 3\\par 4\\par 5\\'01}",
            Translate(rtf, u"a", {{0, 1, 7, 1}}, {{0, 1, u"1\t2\r\n3\n4\r5\x01"}}));
}

// A piece the rules cannot decode (here: a plain text that does not fit the
// source) is written anew from its plain text, with all its replacements.
TEST(RTFReplaceTranslation, RewritesAPieceItCannotDecodeWhole) {
  const std::string rtf = "{\\rtf1 \\'e9\\'e9}";
  EXPECT_EQ("{\\rtf1 \\u233 ?x\\u233 ?y}",
            Translate(rtf, u"\u00e9\u00e9\u00e9", {{0, 3, 7, 8}}, {{1, 1, u"x"}, {3, 0, u"y"}}));
}

TEST(RTFReplaceTranslation, AssertsOnPositionsOutsideThePlainText) {
  const std::string rtf = "{\\rtf1 Hello}";
  quarn_test::ExpectAssert(
      [&] {
        Translate(rtf, u"Hello", {{0, 5, 7, 5}}, {{-1, 1, u"x"}});
      },
      "0 <= index", "source\\quarn_Arrays");
  quarn_test::ExpectAssert(
      [&] {
        Translate(rtf, u"Hello", {{0, 5, 7, 5}}, {{4, 2, u"x"}});
      },
      "ch != '\\0'", "source\\quarn_rtf");
  quarn_test::ExpectAssert(
      [&] {
        Translate(rtf, u"Hello", {{0, 5, 7, 5}}, {{6, 0, u"x"}});
      },
      "ch != '\\0'", "source\\quarn_rtf");
}

// The mapping sink keeps the table sorted by plain position whatever the
// order of the reports, and leaves out pieces without plain characters.
TEST(RTFReplaceMapping, RecordsPiecesInPlainOrder) {
  RTFMappingTable table;
  CoPtr<IRTFMappingEvents> pSink = detail::CreateRTFMappingSink_(&table);
  pSink->OnMapping(CharRange{10, 2}, CharRange{0, 2});
  pSink->OnMapping(CharRange{30, 2}, CharRange{5, 1});
  pSink->OnMapping(CharRange{20, 5}, CharRange{2, 3});
  pSink->OnMapping(CharRange{40, 1}, CharRange{6, 0});
  for (int i = 0; i < 1000; ++i) pSink->OnMapping(CharRange{100 + i, 1}, CharRange{6 + i, 1});
  ASSERT_EQ(1003, table.GetCount());
  EXPECT_EQ(0, table[0].first.Pos);
  EXPECT_EQ(2, table[1].first.Pos);
  EXPECT_EQ(20, table[1].second.Pos);
  EXPECT_EQ(5, table[2].first.Pos);
  for (int i = 1; i < table.GetCount(); ++i) EXPECT_LT(table[i - 1].first.Pos, table[i].first.Pos);
  // It answers its own interface and its event source's.
  CoPtr<IEventSource> pEvents(pSink);
  EXPECT_FALSE(pEvents.IsEmpty());
}

// ---------------------------------------------------------------------------
// With the reader.

std::wstring Plain(const std::string& rtf, EolFormat eol = eolLF) {
  StringT<wchar_t> plain;
  EXPECT_TRUE(RTFToPlain(A(rtf), plain, eol)) << rtf;
  return Std(plain);
}

std::string Replaced(const std::string& rtf, std::u16string_view find, std::u16string_view replace,
                     EolFormat eol = eolLF, int nExpected = 1) {
  StringT<char> s = A(rtf);
  EXPECT_EQ(nExpected, RTFReplace(s, WS(find), WS(replace), false, eol)) << rtf;
  return Std(s);
}

std::string ReplacedAt(const std::string& rtf, int pos, int len, std::u16string_view text, EolFormat eol = eolLF) {
  StringT<char> s = A(rtf);
  RTFReplace(s, pos, len, WS(text), eol);
  return Std(s);
}

// Whether every group is closed and no '}' closes a group that is not open,
// taking escapes and binary data into account.
bool Balanced(const std::string& rtf) {
  int depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    char c = rtf[i];
    if (c == '\\') {
      if (rtf.compare(i, 4, "\\bin") == 0) {
        size_t j = i + 4;
        long n = 0;
        while (j < rtf.size() && rtf[j] >= '0' && rtf[j] <= '9') n = n * 10 + (rtf[j++] - '0');
        if (j < rtf.size() && rtf[j] == ' ') ++j;
        i = j + static_cast<size_t>(n) - 1;
      } else {
        ++i;
      }
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

TEST(RTFReplace, ReplacesInsideTheDocumentKeepingItsFormatting) {
  EXPECT_EQ("{\\rtf1 HelXY{\\b rld}}", Replaced("{\\rtf1 Hello {\\b World}}", u"lo Wo", u"XY"));
  EXPECT_EQ("{\\rtf1 HelABC{\\b DEFGrld}}", Replaced("{\\rtf1 Hello {\\b World}}", u"lo Wo", u"ABCDEFG"));
  EXPECT_EQ("{\\rtf1 caf\\u233 ?}", Replaced("{\\rtf1 cafe}", u"e", u"\u00e9"));
  EXPECT_EQ("{\\rtf1 \\{x\\}}", Replaced("{\\rtf1 a}", u"a", u"{x}"));
  EXPECT_EQ("{\\rtf1 \\\\}", Replaced("{\\rtf1 a}", u"a", u"\\"));
  EXPECT_EQ("{\\rtf1 cafEar}", Replaced("{\\rtf1 caf\\'e9 bar}", u"\u00e9 b", u"E"));
  // Not found, in the font table only, or not RTF at all: nothing changes.
  EXPECT_EQ("{\\rtf1 abc}", Replaced("{\\rtf1 abc}", u"x", u"y", eolLF, 0));
  EXPECT_EQ("{\\rtf1{\\fonttbl{\\f0 Arial;}}Text}",
            Replaced("{\\rtf1{\\fonttbl{\\f0 Arial;}}Text}", u"Arial", u"y", eolLF, 0));
  EXPECT_EQ("abc", Replaced("abc", u"b", u"y", eolLF, 0));
  // A read that stops early (at a broken escape) changes nothing.
  EXPECT_EQ("{\\rtf1 {abc}\\'zz}", Replaced("{\\rtf1 {abc}\\'zz}", u"b", u"y", eolLF, 0));
  // Case is ignored when asked.
  StringT<char> s = A("{\\rtf1 Abc {\\i aBC}}");
  EXPECT_EQ(2, RTFReplace(s, WS(u"abc"), WS(u"x"), true, eolLF));
  EXPECT_EQ("{\\rtf1 x {\\i x}}", Std(s));
}

TEST(RTFReplace, ReplacesByRegularExpression) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  StringT<char> s = A("{\\rtf1 a1{\\b 2}b33 c}");
  EXPECT_EQ(2, RTFReplaceRegExp(s, WS(u"[0-9]+"), WS(u"#"), false, eolLF));
  EXPECT_EQ("{\\rtf1 a#{\\b }b# c}", Std(s));
  EXPECT_EQ(L"a#b# c", Plain(Std(s)));
  // Empty matches insert at their places, the end included.
  s = A("{\\rtf1 ab{\\b c}}");
  EXPECT_EQ(4, RTFReplaceRegExp(s, WS(u"x*"), WS(u"-"), false, eolLF));
  EXPECT_EQ(L"-a-b-c-", Plain(Std(s)));
  EXPECT_EQ("{\\rtf1 -a-b{\\b -c-}}", Std(s));
  // An invalid pattern throws and leaves the document as it was.
  s = A("{\\rtf1 ab}");
  EXPECT_THROW(RTFReplaceRegExp(s, WS(u"("), WS(u"-"), false, eolLF), SysErrorException);
  EXPECT_EQ("{\\rtf1 ab}", Std(s));
  CoUninitialize();
}

// Insertions through the position overload land where they are asked to.
TEST(RTFReplace, InsertsAtAnyPositionOfThePlainText) {
  const std::string rtf = "{\\rtf1 Hello {\\b World}}";
  EXPECT_EQ("{\\rtf1 Hello {\\b XWorld}}", ReplacedAt(rtf, 6, 0, u"X"));
  EXPECT_EQ("{\\rtf1 Hello {\\b WorldX}}", ReplacedAt(rtf, 11, 0, u"X"));
  EXPECT_EQ("{\\rtf1 XHello {\\b World}}", ReplacedAt(rtf, 0, 0, u"X"));
  EXPECT_EQ("{\\rtf1 He{\\b d}}", ReplacedAt(rtf, 2, 8, u""));
  EXPECT_EQ("{\\rtf1{\\info x}new}", ReplacedAt("{\\rtf1{\\info x}}", 0, 0, u"new"));
  EXPECT_EQ(L"new", Plain("{\\rtf1{\\info x}new}"));
  quarn_test::ExpectAssert([&] { ReplacedAt(rtf, 12, 0, u"X"); }, "ch != '\\0'", "source\\quarn_rtf");
  quarn_test::ExpectAssert([&] { ReplacedAt(rtf, -1, 1, u"X"); }, "0 <= index", "source\\quarn_Arrays");
  // Not RTF: nothing happens.
  EXPECT_EQ("plain", ReplacedAt("plain", 0, 1, u"X"));
}

// Behind and across \par, \line, \tab and \pict, and behind raw line
// breaks, replacements land and are sized right.
TEST(RTFReplace, CountsControlWordsAndRawLineBreaksAsTheirPlainCharacters) {
  struct Case {
    const char* rtf;
    EolFormat eol;
    const char16_t* find;
    const char16_t* replace;
    const char* expected;
  } cases[] = {
      {"{\\rtf1 ab\\par cd}", eolCRLF, u"d", u"Z", "{\\rtf1 ab\\par cZ}"},
      {"{\\rtf1 ab\\par cd}", eolCRLF, u"b\r\nc", u"X", "{\\rtf1 aXd}"},
      {"{\\rtf1 ab\\line cd\\par ef}", eolCRLF, u"f", u"Z", "{\\rtf1 ab\\line cd\\par eZ}"},
      {"{\\rtf1 a\\tab b\\tab c}", eolLF, u"c", u"Z", "{\\rtf1 a\\tab b\\tab Z}"},
      {"{\\rtf1 a\\tab b\\tab c}", eolLF, u"b\tc", u"Z", "{\\rtf1 a\\tab Z}"},
      {"{\\rtf1 a{\\pict\\pngblip 0102}bc}", eolLF, u"c", u"Z", "{\\rtf1 a{\\pict\\pngblip 0102}bZ}"},
      {"{\\rtf1 a{\\pict\\pngblip 0102}bc}", eolLF, u"a b", u"Z", "{\\rtf1 Zc}"},
      {"{\\rtf1 ab\r\ncd\r\nef}", eolLF, u"ef", u"Z", "{\\rtf1 ab\r\ncd\r\nZ}"},
      {"{\\rtf1 ab\r\ncd\r\nef}", eolLF, u"bcde", u"Z", "{\\rtf1 aZf}"},
      {"{\\rtf1 caf\\'e9\r\n\\'e9 x}", eolLF, u"x", u"Z", "{\\rtf1 caf\\'e9\r\n\\'e9 Z}"},
      // A raw carriage return the reader skipped would become text behind
      // the new text: it goes; one inside a run is text and stays.
      {"{\\rtf1 \\'e9\rx}", eolLF, u"\u00e9", u"E", "{\\rtf1 Ex}"},
      {"{\\rtf1 a\rb}", eolLF, u"a", u"X", "{\\rtf1 X\rb}"},
      // Once the raw text before it is gone, a lone carriage return would
      // be skipped: it is written as an escape.
      {"{\\rtf1 a\rb}", eolLF, u"a", u"", "{\\rtf1 \\'0db}"},
      {"{\\rtf1 a\r\rb}", eolLF, u"a", u"\u00e9", "{\\rtf1 \\u233 ?\\'0d\\'0db}"},
      {"{\\rtf1 \\b a\rb}", eolLF, u"a", u"\t", "{\\rtf1 \\b \\tab \\'0db}"},
      // Skipped line feeds or CR LF may stand before it.
      {"{\\rtf1 a\n\rb}", eolLF, u"a", u"", "{\\rtf1 \\'0db}"},
      {"{\\rtf1 a\r\n\rb}", eolLF, u"a", u"", "{\\rtf1 \\'0db}"},
      // Taking a run's only line feed with text after it makes the reader
      // drop its trailing breaks, lone carriage returns and all: those go
      // as escapes.
      {"{\\rtf1 ax\n\r\ryM\r\r\n\n}", eolLF, u"x\r", u"", "{\\rtf1 a\\'0dyM\\'0d\r\n\n}"},
      {"{\\rtf1 ab\nc\r\r\n}", eolLF, u"bc", u"X", "{\\rtf1 aX\\'0d\r\n}"},
      // So does taking the text after a run's last line feed, or writing a
      // word or brace in its place.
      {"{\\rtf1 a\r\r\nb}", eolLF, u"b", u"", "{\\rtf1 a\\'0d\r\n}"},
      {"{\\rtf1 a\r\r\nb}", eolLF, u"b", u"\u00e9", "{\\rtf1 a\\'0d\r\n\\u233 ?}"},
      {"{\\rtf1 a\r\nb\r\r\nc\\par d}", eolLF, u"c", u"", "{\\rtf1 a\r\nb\r\r\n\\par d}"},
      // Breaks a run dropped as its trailing ones would be text once the
      // run goes on past a removed word: they go with it.
      {"{\\rtf1 x\r\r\n\\emdash y}", eolLF, u"\u2014", u"", "{\\rtf1 xy}"},
      // A '-' after a control word stays text before inserted digits.
      {"{\\rtf1\\an-x}", eolLF, u"x", u"2", "{\\rtf1\\an-{}2}"},
      // The reader reads such a '-' as the word's parameter 0 as well,
      // which the word keeps when the '-' goes.
      {"{\\rtf1\\f-x}", eolLF, u"-", u"Z", "{\\rtf1\\f0 Zx}"},
      // The reader skips no data after \bin: the picture group ends at its
      // brace and goes whole, however far the count runs.
      {"{\\rtf1 {\\pict\\bin99999 ab}c}", eolLF, u" ", u"X", "{\\rtf1 {X}c}"},
      {"{\\rtf1 d{\\pict\\bin3 }ab}c}", eolLF, u" ", u"X", "{\\rtf1 d{X}ab}c}"},
      // A raw tab is text: where a \uN skipped one as its fallback, it goes
      // with the \uN.
      {"{\\rtf1 ab\\uc2 \\u65x\t\t\tc}", eolLF, u"bA", u"", "{\\rtf1 a\\uc2 \t\tc}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(c.expected, Replaced(c.rtf, c.find, c.replace, c.eol));
  }
}

// Inserted \uN escapes read back right under any \uc in effect.
// A lone carriage return written anew after one replacement is left to
// the next replacement when that one takes it.
TEST(RTFReplace, LeavesABreakTheNextReplacementTakesToIt) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  StringT<char> s = A("{\\rtf1 ab\n\rc}");
  EXPECT_EQ(2, RTFReplaceRegExp(s, WS(u"b|\r"), WS(u""), false, eolLF));
  EXPECT_EQ(L"ac", Plain(Std(s)));
  CoUninitialize();
}

TEST(RTFReplace, InsertedUnicodeReadsBackUnderAnySkipCount) {
  const char* documents[] = {
      "{\\rtf1 ab}", "{\\rtf1\\uc1 ab}", "{\\rtf1\\uc0 ab}", "{\\rtf1 {\\uc2 ab}}", "{\\rtf1\\uc2 x{\\uc0 ab}}",
  };
  for (const char* rtf : documents) {
    SCOPED_TRACE(rtf);
    std::string out = Replaced(rtf, u"b", u"\u00e9\u4e2d\U0001F600z");
    std::wstring expected = Plain(rtf);
    expected.replace(expected.find(L'b'), 1, W(u"\u00e9\u4e2d\U0001F600z"));
    EXPECT_EQ(Show(expected), Show(Plain(out))) << out;
    EXPECT_TRUE(Balanced(out)) << out;
  }
}

// The agreement rule: replacing a character made by a control word or
// symbol replaces that word or symbol.
TEST(RTFReplace, ReplacesTheControlWordsThatMadeTheCharacters) {
  struct Case {
    const char* rtf;
    const char16_t* find;
    const char16_t* replace;
    const char* expected;
  } cases[] = {
      {"{\\rtf1 a\\emdash b}", u"\u2014", u"-", "{\\rtf1 a-b}"},
      {"{\\rtf1 a\\emdash b}", u"a\u2014", u"x", "{\\rtf1 xb}"},
      {"{\\rtf1 \\ldblquote a\\rdblquote}", u"\u201ca\u201d", u"'a'", "{\\rtf1 'a'}"},
      {"{\\rtf1 a\\~b}", u"a b", u"c", "{\\rtf1 c}"},
      {"{\\rtf1 a\\_b}", u"-", u"+", "{\\rtf1 a+b}"},
      {"{\\rtf1 ab\\\r\ncd}", u"b\nc", u"-", "{\\rtf1 a-d}"},
      {"{\\rtf1 ab\\\ncd}", u"d", u"-", "{\\rtf1 ab\\\nc-}"},
      // The code page of \pc (437) and of a font's character set (932).
      {"{\\rtf1\\pc \\'82t\\'82}", u"t\u00e9", u"x", "{\\rtf1\\pc \\'82x}"},
      {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f1\\fcharset128 MS Mincho;}}\\f1 \\'82\\'a0\\'82\\'a2x}", u"\u3044",
       u"y", "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f1\\fcharset128 MS Mincho;}}\\f1 \\'82\\'a0yx}"},
      {"{\\rtf1\\ansicpg1251 \\'e0\\'e1x}", u"\u0431x", u"\u0432", "{\\rtf1\\ansicpg1251 \\'e0\\u1074 ?}"},
      // Headers are no part of the text.
      {"{\\rtf1{\\headerl a}b}", u"b", u"c", "{\\rtf1{\\headerl a}c}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(c.expected, Replaced(c.rtf, c.find, c.replace));
  }
}

// Text of the Unicode alternative of a \upr group: the group gives way to
// the new text, so that no reader is left with the old ANSI alternative.
TEST(RTFReplace, ReplacesBothAlternativesOfAUnicodeGroup) {
  const std::string rtf = "{\\rtf1 {\\upr{Stra\\'dfe}{\\*\\ud{Stra\\u223\\'dfe}}} and {\\upr{a}{\\*\\ud{b}}}.}";
  EXPECT_EQ(L"Stra\u00dfe and b.", Plain(rtf));
  std::string out = Replaced(rtf, u"\u00dfe", u"sse");
  EXPECT_EQ("{\\rtf1 Strasse and {\\upr{a}{\\*\\ud{b}}}.}", out);
  out = Replaced(rtf, u"e and b", u"E\u00e9");
  EXPECT_EQ(L"Stra\u00dfE\u00e9.", Plain(out));
  EXPECT_EQ(std::string::npos, out.find("upr")) << out;
}

// Malformed alternatives: the group of a Unicode alternative gives way
// with all the text it holds, in order; the document's own group stays.
TEST(RTFReplace, ReplacesInsideMalformedUnicodeGroups) {
  const struct {
    const char* rtf;
    const char16_t* find;
    const char16_t* replace;
    const wchar_t* after;
  } cases[] = {
      {"{\\rtf1 a{\\upr{A}{\\*\\ud{U1\\par U2}}}e}", u"U2", u"X", L"aU1\nXe"},
      {"{\\rtf1 a{\\upr x\\lquote y{A}{\\*\\ud{U}}}e}", u"yU", u"Z", L"ax\u2018Ze"},
      {"{\\rtf1 a{\\upr{A}{\\*\\ud{\\b U}{\\i V}}}e}", u"a", u"Q", L"QUVe"},
      {"{\\rtf1 a{\\upr{A}{\\*\\ud{\\b U}{\\i V}}}e}", u"UV", u"W", L"aWe"},
      {"{\\rtf1 a\\upr{A}{\\*\\ud{U}}b}", u"U", u"X", L"aXb"},
      // The brace of the group ended the fallback of the \\u before it.
      {"{\\rtf1 \\u8364{\\upr{A}{\\*\\ud{U}}}x}", u"U", u"Z", L"\u20acZx"},
      {"{\\rtf1 \\u{\\upr{\\ud}9a}}", u"9", u"", L"\uffffa"},
      {"{\\rtf1 \\u{\\upr{\\ud}a}9}", u"a", u"", L"\uffff9"},
      {"{\\rtf1 \\u9999999999999999999999999999999999999999{\\upr{\\ud}9a}}", u"9", u"", L"\uffffa"},
      {"{\\rtf1 {\\upr{\\ud x\\nestcell y}}}", u"y", u"", L"x\t"},
      {"{\\rtf1 a{\\upr b{\\upr c}d}e}", u"cd", u"Q", L"abQe"},
      {"{\\rtf1 a{\\upr{A}{\\*\\ud{U}}} b{\\upr{B}{\\*\\ud{V{\\upr{C}{\\*\\ud{W}}}}}}}", u"U bVW", u"Y", L"aY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    const std::string out = Replaced(c.rtf, c.find, c.replace);
    EXPECT_EQ(c.after, Plain(out)) << out;
    EXPECT_TRUE(Balanced(out)) << out;
  }
}

// Every replacement at once, each reading back where it was made: where the
// document's own group is a Unicode group, its groups are the ANSI
// alternative, and a replacement keeps both its new text and the Unicode
// alternative that hides the ANSI one; text for characters made deep inside
// a group that became a destination goes after all of that group.
TEST(RTFReplace, ReadsBackEveryReplacementInOddlyNestedGroups) {
  const struct {
    const char* rtf;
    const char16_t* find;
    const char16_t* replace;
    const wchar_t* after;
    int count = 1;
  } cases[] = {
      {"{\\rtf1 a\\upr{x}{\\upr b{\\*\\ud{c}}\\ud d}}", u"d", u"Z", L"aZ"},
      {"{\\rtf1 a\\upr{x}{\\upr b{\\*\\ud{c}}\\ud d}}", u"d", u"", L"a"},
      {"{\\rtf1\\uc0 a\\upr{x}{\\*\\ud{c}} e}", u"e", u"\u20ac", L"ac \u20ac"},
      {"{\\rtf1\\uc0\\upr a{x}{\\*\\ud{c}}}", u"a", u"\u20ac", L"\u20acc"},
      {"{\\rtf1 a{\\b b\\footnote x{\\i y\\par z}{\\par}} c}", u"\n", u"Q", L"abQQ c", 2},
      // A \upr group is written anew, the characters of its destinations
      // with the rest.
      {"{\\rtf1 {\\upr b{\\*\\ud D {\\pict c}9}}}", u" ", u"Z", L"bDZZ9", 2},
      {"{\\rtf1 {\\upr b{\\*\\ud D{\\footnote x\\par y}9}}}", u"\n", u"Z", L"bDZ9"},
      // Its default font and font table still apply after it.
      {"{\\rtf1 {\\upr{\\ud{ri\\deff0{\\fonttbl{\\f0\\fcharset128}}}}}s\xa4x}", u"i", u"Q", L"rQs\uff64x"},
      // A picture group whose \\u before the word made a character stays.
      {"{\\rtf1 {\\u\\d\\pict}}", u" ", u"", L"\uFFFF"},
      // The count a document sets decides the fallback, also above 8.
      {"{\\rtf1 \\lang1041\\uc9 \\u\xef\xef\xefjef\xef\xef\xef\xef!}", u"\uFFFD", u"", L"\uFFFF!"},
      // Not a \\deff that a \\u skipped as its fallback.
      {"{\\rtf1 {\\upr{\\ud{u{\\u\\deff0{\\fonttbl\\f0\\fcharset128}8}}}x}\xa4y}", u"x", u"", L"u\uFFFF8\u00a4y"},
      // Not so one inside a destination.
      {"{\\rtf1 \\footnote{\\upr{\\ud\\par}}}", u"\n", u"l", L"l"},
      {"{\\rtf1 {\\upr{\\ud{ri\\deff0{\\fonttbl{\\f0\\~\\fcharset128}}}}}s\xa4x}", u"i", u"Q", L"rQ s\uff64x"},
      {"{\\rtf1 {\\upr{\\ud{ri\\deff0{(\\fonttbl{\\f0\\fcharset128}}}}}s\xa4x}", u"i", u"Q", L"rQ(s\uff64x"},
      {"{\\rtf1 a\\upr{\\upr b{\\*\\ud{c}}\\ud d}{x}}", u"d", u"Z", L"aZ"},
      // The \\ud word of a group written anew told that the document has a
      // Unicode alternative, which hides its first group.
      {"{\\rtf1 \\upr{u}\\ud{x\\upr{\\ud}\\ud}}", u"x", u"", L""},
      {"{\\rtf1 \\upr{u}\\ud{x\\upr{\\ud}\\ud}}", u"x", u"A", L"A"},
      // Under \uc1 as under \uc2 the fallback would read the same: the
      // count the document sets decides.
      {"{\\rtf1\\uc2 \\u9?\\u65 AAA}", u"\t", u"\u20ac", L"\u20acAAA"},
      // A \upr group that opened as a header group still drops the text
      // before it.
      {"{\\rtf1 a{\\listtable\\upr x{A}{\\*\\ud{U}}}}", u"U", u"Z", L"xZ"},
      // A \ud group outside any \upr group is text like any other.
      {"{\\rtf1 {\\*\\ud x{\\pict}a}}", u" ", u"\u20ac", L"x\u20aca"},
      // Text put in a group of its own before a header group leaves the
      // carriage return after it alone, where the reader would skip it.
      {"{\\rtf1 {x\r{\\revtbl}}}", u"x", u"Q", L"Q\r"},
      // Nor does what is left of a group become a header group.
      {"{\\rtf1 ~{r\\revtbl}}", u"r", u"", L"~"},
      {"{\\rtf1 ~{\\*  r\\generator x}}", u"r", u"", L"~  x"},
      // The breaks a replacement that begins with a word leaves trailing
      // their run may follow the text of the replacement before.
      {"{\\rtf1 a\n\x01\r\r\n\x01}", u"\x01", u"\u00e9#", L"a\u00e9#\r\u00e9#", 2},
      // With the text between gone, a \\par before a \\cell would end
      // the cell's last paragraph, which makes no break of its own.
      {"{\\rtf1\\trowd a\\par x\\cell b\\row}", u"x", u"", L"a\n\tb\n"},
      // Also when the picture the removal ends in already hides it.
      {"{\\rtf1 \\cell\x08\\pict\\cell}", u"\x08 ", u"", L"\t"},
      // A group the reader takes for no destination silences the tab of
      // its \\cell by its \\row like any other.
      {"{\\rtf1 {\\ftncn\\cell\\row}}", u"\n", u"?", L"?"},
      // A \\*\\ud group is no destination: its \\cell lets the tab out.
      {"{\\rtf1 a\\cell x{\\*\\ud\\cell}}", u"x", u"", L"a\t"},
      // The \\tab that stands for a cell's waiting tab goes before the
      // \\par that ends the cell's last paragraph.
      {"{\\rtf1 a\\par\\cell x}", u"x", u"", L"a\t"},
      // Also with white space between them, which is text yet leaves the
      // \\par silent: it goes before the \\par too.
      {"{\\rtf1 a\\par  \\cell x}", u"x", u"", L"a \t"},
      {"{\\rtf1 a\\par\f\\cell x}", u"x", u"", L"a\f\t"},
      // Nor does text that takes the place of that white space end the
      // paragraph with a break: it goes before the \\par.
      {"{\\rtf1 a\\par\f\\cell b}", u"\f", u"Q", L"aQ\tb"},
      {"{\\rtf1 a\\par \f\f \\cell b}", u"\f", u"Q", L"aQQ \tb", 2},
      {"{\\rtf1 a\\par\f\t\f\\cell b}", u"\f", u"Q", L"aQ\tQ\tb", 2},
      // Across a brace it cannot move: the \\par goes.
      {"{\\rtf1 a{\\par}\f\\cell b}", u"\f", u"Q", L"aQ\tb"},
      // As it goes with the \\cell, past the white space.
      {"{\\rtf1 a\\par\f\\cell b}", u"\t", u"", L"a\fb"},
      // A lone carriage return after the white space would follow the \\par.
      {"{\\rtf1 a\\par\f\r\\cell b}", u"\f", u"s", L"as\r\tb"},
      // A \\par a \\u skips as its fallback ends no paragraph.
      {"{\\rtf1 \\u\\par\f\\cell x}", u"x", u"", L"\uffff\f\t"},
      // A cell word in a destination named from the middle of a group, seen
      // from inside a group of that destination, lets no waiting tab out.
      {"{\\rtf\\cell\xff\\footer{\\par\\\n\\\n}{{\\cell}}}", u"\u00ff\n\n\n", u"", L"\t"},
      // Text of raw characters that a replacement writes goes on with the
      // run before it, whose line feed then has text after it.
      {"{\\rtf1 a\n\\u?b\\u\xefM\r\r\n}", u"\uffff", u"@", L"a@b@M", 2},
      // A header group with a picture in it stays, and hides the text before it.
      {"{\\rtf1 ~{\\fonttbl\\pict}}", u" ", u"", L""},
      // A Unicode alternative for a group written anew stays the document's
      // own child when a header group follows.
      {"{\\rtf1 \\upr{u}\\ud{\\upr\xfc\\ud{\\ud}}{\\generator}}", u"\u00fc", u"", L""},
      {"{\\rtf1 \\upr{u}\\ud{\xff\\upr\\ud{\\ud}}\\{{\\revtblto}}", u"\u00ff{", u"\U0001F604\\", L"\xD83D\xDE04\\"},
      // An empty header group written for a group anew also ends the fallback
      // its brace ended, and keeps hiding the text before it.
      {"{\\rtf1 \\u?d{\\revtbl\xb2\\upr{\\ud}}}", u"\u00b2", u"", L"\uffff"},
      // A \\u skipped as another's fallback is no escape: the text after it
      // is the run's.
      {"{\\rtf1 \\u\\u=\r\r\nq}", u"q", u"", L"\uffff=\r"},
      // Text moved before a cell's silent \\par joins the replacement before.
      {"{\\rtf1 \\par\\par\f\\cell}", u"\n\f", u"\\l", L"\\l"},
      // Text for a picture nested in a group that a picture made hidden
      // goes after that group.
      {"{\\rtf1 {\\i\\pict{\\pict}}x}", u" ", u"?", L"??x", 2},
      // A cell's tab that a break in a destination lets out is no
      // character of the destination.
      {"{\\rtf1 \\cell{\\fonttbl\\par}x}", u"\nx", u"", L"\t"},
      // Removing a break joins the runs around it, also where a later
      // removal of raw text stands in the run after it.
      {"{\\rtf1 e\n\\\r0\rJ\r\r\n}", u"\n", u"", L"e0\rJ"},
      {"{\\rtf1 e\n\\\r0\rJ\r\r\n}", u"\r", u"", L"e\n0J"},
      // A carriage return before the document's brace that was text stays text.
      {"\t\r{\\rtf1 x}", u"\t", u"", L"\rx"},
      // A picture's group that goes whole still ends the fallback of a \\u
      // before it.
      {"{\\rtf1 \\u{\\pict}\xaa}", u" ", u"", L"\uffff\u00aa"},
      // So does a group written anew, also after a fallback longer than a
      // glance back reaches.
      {"{\\rtf1 \\uc50\\u aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa{\\upr{\\ud x}y}z}", u"x", u"Q", L"\uffffQyz"},
      // A break that a group written anew ends with inside a group of its
      // own, before a cell word, stays a break.
      {"{\\rtf1 \\upr{\\upr\\ud{\\ud}\\par\x03}\\cell}", u"\x03", u"", L"\n"},
      // A cell's silent \\par that also names its group goes for a word that
      // names it and makes no break: the rest of the group stays hidden.
      {"{\\rtf1 {\\*\\par\f}\\cell\x01}", u"\t", u"", L"\x01"},
      {"{\\rtf1 {\\*\\par\f}\\cell x}", u"\t", u"y", L"yx"},
      // Removals between a break that a group written anew ends with and
      // a cell word count as nothing between them.
      {"{\\rtf1 {\\upr{\\ud}\\par\x03}\f\x03\\cell}", u"\x03", u"", L"\n\f", 2},
      // White space left between removals before a cell word keeps the
      // \\par before them a break; what the removals took is not asked.
      {"{\\rtf1 \\par\f*\f\f\f*\f\\cell}", u"\f*\f", u"", L"\n\f", 2},
      // Text for a break in a picture in a group that became a destination
      // from the middle goes after that group, where it is seen.
      {"{\\rtf1 {i\\fonttbl{\\pict\\par}}\xaa}", u"\n", u"f", L"i f\u00aa"},
      // A \\cell after \\*\\nesttableprops, which names no destination, goes
      // with the \\row that kept its tab from showing.
      {"{\\rtf1 {{\\*\\nesttableprops\\cell}}\\row}", u"\n", u"?", L"?"},
      // Nor after a destination renamed so, whose rest is none.
      {"{\\rtf1 {\\footer\\*\\nesttableprops\\cell\\row}}", u"\n", u"?", L"?"},
      // An empty group that keeps a lone lead byte apart begins a new run,
      // whose trailing breaks would take the carriage return it kept as text.
      {"{\\rtf1 {\\ansicpg932 ei\n4\x81\x01\xff\r\r\n\x01}9}", u"\x01", u"", L"ei4\ufffd\uf8f3\r9", 2},
      // A \\* that marks nothing and opens a header group keeps it one when
      // the space between it and the group's word goes.
      {"{\\rtf1 1{\\* \\revtbl x}}", u" ", u"", L"x"},
      // Other text in place of that space goes after the group's word, or
      // after the group where the word makes it a destination.
      {"{\\rtf1 1{\\* \\revtbl x}}", u" ", u"i", L"ix"},
      {"{\\rtf1 1{\\* \\fonttbl{\\f0 x;}}y}", u" ", u"i", L"iy"},
      // Past the group of a break that a picture hides, the document is
      // still the picture's until a rename to nesttableprops ends it.
      {"{\\rtf1 \\pict{\\par}\\*\\nesttableprops x}", u"\n", u"f", L" fx"},
      {"{\\rtf1 \\pict\\line\\*\\nesttableprops x}", u"\n", u"f", L" fx"},
      // The second picture of a font table that a word made one from the
      // middle: its text goes after the table, not before its own group.
      {"{\\rtf1 {i\\fonttbl{\\pict}{\\pict}}x}", u" ", u"f", L"iffx", 2},
      // A upr group written anew that opened as a header group after "{\\*"
      // and white space leaves an empty one, without the white space.
      {"{\\rtf1 {\\* \\revtbl\\upr x{\\ud y}}}", u" ", u"", L"xy"},
      // A \\ud that a \\u skips as its fallback gives the group written anew
      // no Unicode alternative, which would hide the text before it.
      {"{\\rtf1 \\upr{\\ud\\upr]{\\uc2\\upr{\\ud}\\u\\ud}}}", u"]\xffff", u"\xa0", L"\xa0"},
      // A break that a header hides, in a upr group that a later word makes
      // a footer: the group written anew holds its text.
      {"{\\rtf1 {{<\\header\\par}a\\upr b\\footer{\\ud}}}", u"\n", u"x", L"<xab"},
      // A \\row whose break goes takes no cell word of a destination with
      // it: after a \\* it named the group, which would show without it.
      {"{\\rtf1 {l\\*\\cell x}\\row}", u"\n", u"", L"l"},
      // A header group that is a destination may still show a symbol or a
      // break: the text goes before it, with the white space before it.
      {"{\\rtf1 1{\\*\f\f\\fonttbl\\~}}", u"\f", u"r", L"rr ", 2},
      {"{\\rtf1 1{\\* \f \\fonttbl\\~}}", u"\f", u"r", L" r  "},
      // Deeper in, the reader drops no run before it.
      {"{\\rtf1 {u{\\*\f\\fonttbl}}}", u"\f", u"s", L"us"},
      // White space left between that text and the word goes with it.
      {"{\\rtf1 1{\\*   \\revtbl x}}", u"  ", u"_", L"_ x"},
      {"{\\rtf1 1{\\*\f\f\f\\revtbl x}}", u"\f\f", u"_", L"_\fx"},
      {"{\\rtf1 1{\\* \r\\revtbl x}}", u" ", u"_", L"_\rx"},
      // So does what later entries write there.
      {"{\\rtf1 1{\\* \t \\revtbl x}}", u" ", u"_", L"_\t_x", 2},
      // Text before a word that names a group in a document that is itself
      // a upr group goes into a Unicode alternative of its own.
      {"{\\rtf1\\upr a\\pict{\\ud}}", u" ", u"x", L"ax"},
      // After a \\u's fallback the reader begins its run anew: with the text
      // after them gone, the breaks that end it take the lone CR with them.
      {"{\\rtf1 \\uc2\\u\\s=\n4\r\r\n\x01}", u"\x01", u"", L"\uffff" L"4\r"},
      // What takes the place of a character right after the word follows
      // the moved text.
      {"{\\rtf1 1{\\* \\revtbl\\'01}}", u" \x01", u"ab", L"ab"},
      // Removals that together make of a group a header group, before
      // which the reader drops the text run, leave it none.
      {"{\\rtf1 \xff{\\*\x01 \x01\\revtbl}}", u"\x01", u"", L"\u00ff ", 2},
      // A \\ud word that a \\u skips as its fallback leaves the document's
      // group a \\upr group, whose groups are its ANSI alternative.
      {"{\\rtf\\uc2\\upr{\\ud}\\u\xff\\ud x}", u"x", u"\u20ac", L"\uffff\u20ac"},
      // So does a \\uc word skipped so, which leaves the count as it was.
      {"{\\rtf\\uc2\\upr\\u\\uc{\\ud}\\u\xff\\ud x}", u"x", u"\u20ac", L"\uffff\uffff\u20ac"},
      // Text before the document's brace put the document's group inside
      // another, before whose header groups no text run is dropped; with
      // that text gone the runs stay seen.
      {"\v{\\rtf\x06{\\revtbl}}", u"\v", u"", L"\x06"},
      {" {\\rtf1 a {\\fonttbl{\\f0 x;}} b\\par {\\*\\generator y}c}", u" ", u"", L"ab\nc", 3},
      {" {\\rtf1 ab\r\n{\\fonttbl{\\f0 x;}}}", u" a", u"", L"b"},
      // A cell word in a \\upr group whose waiting tab nothing lets out
      // any more: the group is written anew, the tab as a \\tab.
      {"{\\rtf1 {\\upr\\ud{\\cell\\ud}}\xd8}", u"\u00d8", u"", L"\t"},
      // A header group the text for a group written anew begins with stays
      // next to the text run before it, which it hid, and apart from one it
      // did not.
      {"{\\rtf1 \\upr]{\\revtbl\\upr\\ud\x1f{\\ud}}}", u"\x1f", u"", L""},
      {"{\\rtf1 \xf1\\\\{\\revtbl\xb2\\upr{\\ud}}}", u"\\\u00b2", u"", L"\u00f1"},
      {"{\\rtf1 \\\\{\\revtbl\xb2\\upr{\\ud}}}", u"\\\u00b2", u"t", L"t"},
      // Removals on either side of a brace leave a \\par next to a \\cell.
      {"{\\rtf1 {\\par\xff}\xff\\cell x}", u"\u00ff", u"", L"\n\tx", 2},
      // A \\par that goes for text before its \\cell takes the breaks that
      // began the run after it.
      {"{\\rtf1 \xff\\par\r\f\\cell}", u"\f", u"s", L"\u00ffs"},
      // A picture's group that goes whole keeps the default font and font
      // table it set for the text after it.
      {"{\\rtf1 {{\\pict\\deff0{\\fonttbl{\\f0\\fcharset128}}}\xaa\xfc}\xaa\xfc}", u" \uff6a\ufffd\uff6a", u"",
       L"\ufffd"},
      // A carriage return that goes as no text lets no text out before a
      // header group.
      {"{\\rtf1 \xff\n\\u\xefM\r\r\n{\\revtbl}}", u"\uffff", u"", L"\u00ff"},
      // Removals on both sides of a bare \\* bring a lone lead byte and a
      // byte together.
      {"{\\rtf1 \\lang1041\xef!\\*!\xef}", u"!", u"", L"\ufffd\ufffd", 2},
      // Text moved before a \\par leaves the space after it text.
      {"{\\rtf1 \\par\f \\cell x}", u"\f", u"s", L"s \tx"},
      // White space in a \\upr group written anew stays where it is.
      {"{\\rtf1 {\\upr{\\ud\x01}B\\par\f}\\cell\x01}", u"\x01", u"", L"B\f\t", 2},
      // A break the text of a group written anew ends with, before a cell
      // word, stays a break; so does one a replacement writes there.
      {"{\\rtf1 {\\upr{\\ud{{{\\par}}r}}}\\cell}", u"r", u"", L"\n"},
      {"{\\rtf1 x\\cell y}", u"x", u"y\n", L"y\n\ty"},
      // Replacements that write only white space around a brace leave a
      // \\par next to a \\cell too.
      {"{\\rtf1 {\\par\xff }\xff\\cell}", u"\u00ff", u" ", L"\n   ", 2},
      // A font's number given as a lone '-' is 0 in a kept font table too.
      {"{\\rtf1 {{\\pict{\\deff0{\\fonttbl\\f-\\fcharset204}}}\xaa\xfc}\xaa\xfc}", u" \u0404\u044c\u0404", u"",
       L"\u044c"},
      {"{\\rtf1 {\\pict\\deff-{\\fonttbl\\f-\\fcharset204}}\xaa}", u" ", u"", L"\u0404"},
      // Nor a font word that a \\u's fallback took the backslash of.
      {"{\\rtf1 {\\pict\\deff0{\\fonttbl\\u\\f-\\fcharset204}}\xaa}", u" ", u"", L"\u00aa"},
      // A picture's group inside a font table keeps the fonts it defines.
      {"{\\rtf1 \\f-{\\fonttbl{\\pict{\\f-\\fcharset204}}}\xaa}", u" ", u"", L"\u0404"},
      // A carriage return in white space moved before a \\par is still one.
      {"{\\rtf1 \\par\f\r\\cell x}", u"x", u"", L"\f\r\t"},
      // A cell word that a destination from the middle of the group hides
      // lets no waiting tab out.
      {"{\\rtf1 a\\cell b\\row\\footer x\\nestcell y}", u"b\n", u"", L"a\t"},
      // Removing a word between two runs joins them: a line feed with text
      // after it in the first keeps the lone carriage returns the second
      // dropped, which go.
      {"{\\rtf1 x\ny\r\r\\qmspace\r0\rM\r\r\n\n\n\\u-4064 z}", u"\r\u20050\r", u"", L"xy\rM\xf020"},
      // A replacement that takes such breaks on the way leaves nothing to
      // take for the one before (two plan entries overlapped).
      {"{\\rtf1 a\n}b\r\r\n}}", u"}", u"s", L"asbs", 2},
      // Or when the run goes on only past a removal that touches this one.
      {"{\\rtf1 J\r\r\n\\}\n\\}x}", u"}", u"", L"Jx", 2},
      // Also when the run before reaches back past a removed word.
      {"{\\rtf1 \\u?a\n\\u\xefM\r\r\n}", u"\uFFFF", u"", L"aM", 2},
      // The breaks after the word before the run are no part of it.
      {"{\\rtf1\\fs20\n\nx\r\r\nQ\ny}", u"Q", u"\u00e9", L"x\r\u00e9y"},
      // Or begin in the text of one, which ends them at a word.
      {"{\\rtf1 a\n\x01\r\r\n\\b x}", u"\x01", u"\u00e9#", L"a\u00e9#\rx"},
      // Nor when a removal that leaves them trailing the run is closed in
      // a group of its own before a header group.
      {"{\\rtf1 ~\r\r\n\r\\\rb{\\revtbl}}", u"\r\n", u"", L"~\r"},
      // The fallback of a \\uN is no part of the run after it, which
      // begins with the breaks after the fallback.
      {"{\\rtf1 \\u8364=\r\r\n4=\r\r\nq}", u"q", u"", L"\u20ac4=\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    const std::string out = Replaced(c.rtf, c.find, c.replace, eolLF, c.count);
    EXPECT_EQ(c.after, Plain(out)) << out;
    EXPECT_TRUE(Balanced(out)) << out;
  }
}

// Under a double-byte code page or UTF-8 the bytes of one character,
// raw or escaped, go together.
TEST(RTFReplace, TakesTheBytesOfOneCharacterTogether) {
  struct Case {
    const char* rtf;
    const char16_t* find;
    const char16_t* replace;
    const char* expected;
  } cases[] = {
      {"{\\rtf1\\ansicpg932 \\'82\xa0\\'82\\'a2x}", u"\u3044", u"y", "{\\rtf1\\ansicpg932 \\'82\xa0yx}"},
      {"{\\rtf1\\ansicpg936 \xd6\xd0\xce\xc4x}", u"\u6587x", u"y", "{\\rtf1\\ansicpg936 \xd6\xd0y}"},
      {"{\\rtf1\\ansicpg65001 caf\xc3\xa9 \xf0\x9f\x98\x80x}", u"\U0001F600", u"!",
       "{\\rtf1\\ansicpg65001 caf\xc3\xa9 !x}"},
      {"{\\rtf1\\ansicpg65001 caf\xc3\xa9 \xf0\x9f\x98\x80x}", u"x", u"y",
       "{\\rtf1\\ansicpg65001 caf\xc3\xa9 \xf0\x9f\x98\x80y}"},
      // A \uN that skips a lead byte as its fallback: the bytes after it
      // still pair up.
      {"{\\rtf1{\\lang1041 \\u-4064\\'e9\x82\xa0}}", u"\uf020", u"Z", "{\\rtf1{\\lang1041 Z\x82\xa0}}"},
      // The reader passes over a \\* that marks nothing to the byte after it.
      {"{\\rtf1 \\lang1041\xfb!\\*\xef}", u"!", u"", "{\\rtf1 \\lang1041\xfb{}\\*\xef}"},
      // Nor do the replacement's readings take a lead byte alone there.
      {"{\\rtf1 \\lang1041\\u\xef\xef\\*\xef}", u"\ufffd", u"", "{\\rtf1 \\lang1041\\u\xef}"},
      // Nor when a removal after the \\* brings the byte next to it.
      {"{\\rtf1 \\lang1041\xef\\*!\xef}", u"!", u"", "{\\rtf1 \\lang1041\xef\\*{}\xef}"},
      // The reader passes over raw breaks between a lead byte and its trail:
      // they are part of the character, not breaks of the run.
      {"{\\rtf1\\ansicpg932 c\\'83\xff\xff d\x81\r\n\\'66}", u"c\ufffd\uf8f3\uf8f3", u"Z",
       "{\\rtf1\\ansicpg932 Z d\x81\r\n\\'66}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(c.expected, Replaced(c.rtf, c.find, c.replace));
  }
}

// Cells stay cells: replacing text inside them keeps the row's structure.
TEST(RTFReplace, KeepsTableCellsApart) {
  const std::string rtf = "{\\rtf1\\trowd\\cellx1000\\cellx2000 foo\\cell bar\\cell\\row}";
  EXPECT_EQ(L"foo\tbar\n", Plain(rtf));
  std::string out = Replaced(rtf, u"bar", u"baz");
  EXPECT_EQ("{\\rtf1\\trowd\\cellx1000\\cellx2000 foo\\cell baz\\cell\\row}", out);
  EXPECT_EQ(L"foo\tbaz\n", Plain(out));
  // A replacement across the separator replaces the \cell that made it:
  // the two cells become one.
  EXPECT_EQ("{\\rtf1\\trowd\\cellx1000\\cellx2000 fo-ar\\cell\\row}", Replaced(rtf, u"o\tb", u"-"));
  // Replacing a row's break takes the last cell's \cell, which the \row
  // kept from making a tab, and the \par it kept silent, with it.
  const std::string row = "{\\rtf1\\trowd a\\cell b\\cell\\row c}";
  EXPECT_EQ("{\\rtf1\\trowd Xc}", Replaced(row, u"a\tb\n", u"X"));
  EXPECT_EQ("{\\rtf1\\trowd a\\cell Xc}", Replaced(row, u"b\n", u"X"));
  EXPECT_EQ("{\\rtf1\\trowd a\\nestcell Xc}", Replaced("{\\rtf1\\trowd a\\nestcell b\\nestcell\\nestrow c}", u"b\n", u"X"));
  // Either row word silences the tab of either cell word.
  EXPECT_EQ("{\\rtf1\\trowd a\\nestcell Xc}", Replaced("{\\rtf1\\trowd a\\nestcell b\\nestcell\\row c}", u"b\n", u"X"));
  EXPECT_EQ("{\\rtf1\\trowd a{\\b X}c}", Replaced("{\\rtf1\\trowd a{\\b b\\par }\\cell\\row c}", u"b\n", u"X"));
  EXPECT_EQ("{\\rtf1\\trowd a{\\b X}c}", Replaced("{\\rtf1\\trowd a{\\b b\\par6 }\\cell\\row c}", u"b\n", u"X"));
  // So does replacing a cell's tab.
  EXPECT_EQ("{\\rtf1\\trowd {X}b\\cell\\row c}", Replaced("{\\rtf1\\trowd {a\\par}\\cell b\\cell\\row c}", u"a\t", u"X"));
}

// The tab of a \cell waits for more of its row; where the replacement
// removes all that came after it before the row ends, or the document does,
// a \tab before the \cell keeps it.
TEST(RTFReplace, KeepsTheTabOfACellWhoseRestIsRemoved) {
  struct Case {
    const char* rtf;
    const char16_t* find;
    const char* expected;
  } cases[] = {
      {"{\\rtf1 a\\cell b}", u"b", "{\\rtf1 a\\tab \\cell }"},
      {"{\\rtf1 a\\cell {b}}", u"b", "{\\rtf1 a\\tab \\cell {}}"},
      {"{\\rtf1 a\\cell\\cell b}", u"b", "{\\rtf1 a\\cell\\tab \\cell }"},
      {"{\\rtf1\\trowd a\\cell b\\row}", u"b", "{\\rtf1\\trowd a\\tab \\cell \\row}"},
      {"{\\rtf1\\trowd a\\cell b\\cell\\row c}", u"b\nc", "{\\rtf1\\trowd a\\tab \\cell }"},
      // The row's last \cell makes no tab of its own but lets the waiting
      // one out: nothing to add.
      {"{\\rtf1\\trowd a\\cell b\\cell\\row c}", u"b", "{\\rtf1\\trowd a\\cell \\cell\\row c}"},
      {"{\\rtf1 a\\cell b\\cell}", u"b", "{\\rtf1 a\\cell \\cell}"},
      // A destination word that a \\u skips as its fallback hides no cell.
      {"{\\rtf1 \\u65\\footnote\\cell b\\cell}", u"b", "{\\rtf1 \\u65\\footnote\\cell \\cell}"},
      // A \\par of an ANSI alternative breaks no line: the \\tab goes right
      // before the \\cell. One of a Unicode alternative stays silent.
      {"{\\rtf1 \\upr{\\ud}{\\par}\\cell b}", u"b", "{\\rtf1 \\upr{\\ud}{\\par}\\tab \\cell }"},
      {"{\\rtf1 a{\\upr{\\ud x}{\\par}}\\cell b}", u"b", "{\\rtf1 a{\\upr{\\ud x}{\\par}}\\tab \\cell }"},
      {"{\\rtf1 a{\\upr{y}{\\ud x\\par}}\\cell b}", u"b", "{\\rtf1 a{\\upr{y}{\\ud x\\tab \\par}}\\cell }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf);
    std::wstring expected = Plain(c.rtf);
    expected.replace(expected.find(W(c.find)), std::char_traits<char16_t>::length(c.find), L"");
    const std::string out = Replaced(c.rtf, c.find, u"");
    EXPECT_EQ(c.expected, out);
    EXPECT_EQ(Show(expected), Show(Plain(out)));
  }
}

// The reader holds text until a word or a brace reports it; a destination
// word in the middle of a group (a \pict in the outermost one) makes that
// text part of the destination, and a header group at the outermost level
// drops the text run before it. Replacement text, and text whose word the
// replacement removes, go in a group of their own there; a bare \* keeps
// apart from a word written after it.
TEST(RTFReplace, KeepsTextVisibleWhereTheGroupBecomesADestinationLater) {
  struct Case {
    const char* rtf;
    const char16_t* find;
    const char16_t* replace;
    const char* expected;
  } cases[] = {
      {"{\\rtf1 {x\\par y\\footnote z}}", u"\n", u"", "{\\rtf1 {xy\\footnote z}}"},
      {"{\\rtf1 {x\\par y\\footnote z}}", u"\n", u"Q", "{\\rtf1 {xQy\\footnote z}}"},
      {"{\\rtf1 a\\par b\\pict c}", u"a\n", u"Q", "{\\rtf1 Qb\\pict c}"},
      {"{\\rtf1 a\\par\\*\\foo b}", u"\n", u"", "{\\rtf1 a\\*\\foo b}"},
      {"{\\rtf1 {a\\_\\pict 01}}", u"- ", u"Q", "{\\rtf1 {aQ\\*\\shppict 01}}"},
      // Removing a \pict that made its group a picture from the middle
      // leaves the rest of the group hidden.
      {"{\\rtf1 {x\\par y\\pict 01}}", u" ", u"", "{\\rtf1 {x\\par y\\*\\shppict 01}}"},
      // A picture group that makes more characters than the picture's
      // space stays, as a destination.
      {"{\\rtf1 a{\\pict\\tab 01}b}", u" ", u"", "{\\rtf1 a{\\*\\shppict \\tab 01}b}"},
      // So does a word after \* that makes a character.
      {"{\\rtf1 a{\\*\\par x\\par}b}", u"a\n", u"Q", "{\\rtf1 Q{\\*\\shppict x\\par}b}"},
      {"{\\rtf1 a\\par{\\fonttbl x}b}", u"\n", u"", "{\\rtf1 a{}{\\fonttbl x}b}"},
      {"{\\rtf1 a\\'e9 11{\\fonttbl{\\f0 x;}}b}", u"\u00e9", u"xy", "{\\rtf1 a{xy} 11{\\fonttbl{\\f0 x;}}b}"},
      {"{\\rtf1 a\\*x\\b y}", u"x", u"", "{\\rtf1 a\\*{}\\b y}"},
      // The words a \uN skips as its fallback report nothing.
      {"{\\rtf1\\uc2 {x\\par y\\u65 \\pca\\b z\\footer w}}", u"\n", u"", "{\\rtf1\\uc2 {xy\\u65 \\pca\\b z\\footer w}}"},
      // Text held in a group that the document never closes is never
      // reported.
      {"{\\rtf1 a\\par b", u"\n", u"", "{\\rtf1 a{}b"},
      // Before the document's brace only white space may stand.
      {" {\\rtf1 a}", u" ", u"-", "{\\rtf1 {-}a}"},
      {"   {\\rtf1 a}", u"  ", u"-", "{\\rtf1 {- }a}"},
      {"{\\rtf1 a\\*x y}", u"x", u"\u00e9", "{\\rtf1 a\\*{}\\u233 ? y}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf);
    std::wstring expected = Plain(c.rtf);
    expected.replace(expected.find(W(c.find)), std::char_traits<char16_t>::length(c.find), W(c.replace));
    const std::string out = Replaced(c.rtf, c.find, c.replace);
    EXPECT_EQ(c.expected, out);
    EXPECT_EQ(Show(expected), Show(Plain(out)));
  }
}

// Replacements that the raw line breaks between them join read as one:
// a control word before the first keeps its delimiter.
TEST(RTFReplace, JoinsReplacementsThatBreaksBetweenThemJoin) {
  StringT<char> s = A(std::string("{\\rtf1\\trowd\x01\x01\n\x01 a}"));
  EXPECT_EQ(3, RTFReplace(s, WS(u"\x01"), WS(u""), false, eolLF));
  EXPECT_EQ(L" a", Plain(Std(s)));
}

// Text that replaces characters all made inside a destination (a footnote's
// breaks, a picture's space) cannot go where they were: it goes before the
// destination's group when they are its first characters, after it when
// they are its last, and before the text the reader held when a group
// became a destination from the middle.
TEST(RTFReplace, PutsTextForCharactersInsideADestinationBesideIt) {
  struct Case {
    const char* rtf;
    const char16_t* find;
    const char* expected;
  } cases[] = {
      {"{\\rtf1 a{\\footnote x\\tab y\\par}b}", u"\n", "{\\rtf1 a{\\footnote x\\tab y}{Q}b}"},
      {"{\\rtf1 a{\\footnote x\\tab y\\par}b}", u"\t", "{\\rtf1 a{Q}{\\footnote xy\\par}b}"},
      {"{\\rtf1 {x\\par y\\pict 01}z}", u" ", "{\\rtf1 {x\\par y{Q}\\*\\shppict 01}z}"},
      {"{\\rtf1 a\\par b\\pict 0}", u" ", "{\\rtf1 a\\par b{Q}\\*\\shppict 0}"},
      {"{\\rtf1 {x\\par y\\footnote w\\par}z}", u"y\n", "{\\rtf1 {x\\par Q\\footnote w}z}"},
      // A destination group inside such a group.
      {"{\\rtf1 {a\\par\\footnote{\\*\\x \\tab}}b}", u"\t", "{\\rtf1 {a\\par{Q}\\footnote{\\*\\x }}b}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf);
    std::wstring expected = Plain(c.rtf);
    expected.replace(expected.find(W(c.find)), std::char_traits<char16_t>::length(c.find), L"Q");
    const std::string out = Replaced(c.rtf, c.find, u"Q");
    EXPECT_EQ(c.expected, out);
    EXPECT_EQ(Show(expected), Show(Plain(out)));
  }
}

// Raw control bytes are text like any other, also where a \uN skips some of
// them as its fallback.
TEST(RTFReplace, CountsRawControlBytesAsText) {
  using namespace std::string_literals;
  const struct {
    std::string rtf;
    std::u16string find;
  } cases[] = {
      {"{\\rtf1\\uc2 \\u65 \0\0\0\0\0\0\0" "299b}"s, u"\0"s u"29"},
      {"{\\rtf1 \\u65 \0\0\x01z}"s, u"\0\x01"s},
      {"{\\rtf1\\deff1\0\0\0\0" "12c}"s, u"\0"s u"1"},
      // The reader saturates the parameter of a \u that overflows: U+0000.
      {"{\\rtf1 \\u?\\u-9999999999\0}"s, u"\0"s},
      // A lone '-' after \\u is the parameter 0, and the first character of
      // the fallback.
      {"{\\rtf1 \\uc2\\u\xffu\\u-\0}"s, u"\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(std::wstring(c.rtf.begin(), c.rtf.end())));
    std::wstring expected = Plain(c.rtf);
    ASSERT_NE(std::wstring::npos, expected.find(W(c.find)));
    expected.replace(expected.find(W(c.find)), c.find.size(), L"Z");
    const std::string out = Replaced(c.rtf, c.find, u"Z");
    EXPECT_EQ(Show(expected), Show(Plain(out)));
  }
}

// ---------------------------------------------------------------------------
// The real documents: replacements across formatting, paragraphs and escapes
// give the plain text with the same replacement applied, and the document
// stays readable.

std::vector<std::filesystem::path> Documents() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QUARN_TEST_DATA_DIR) / "rtf"))
    if (entry.path().extension() == ".rtf") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Which plain characters come from inside a destination (the line breaks
// of a header, say): text replacing only those cannot be put where they were.
class HiddenSink final : public IRTFPlainTextEvents {
  QUARN_UNKNOWN_IMPL(HiddenSink)

 public:
  std::vector<bool> hidden;

  bool STDMETHODCALLTYPE OnLineBreak(const CharRange&, const CoPtrC<IRTFStack>& stack) override {
    hidden.push_back(InDestination(stack));
    return true;
  }
  bool STDMETHODCALLTYPE OnText(const CharRange&, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override {
    hidden.insert(hidden.end(), static_cast<size_t>(text.GetLength()), InDestination(stack));
    return true;
  }
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFPlainTextEvents>(this, riid, ppv);
  }

 private:
  ~HiddenSink() = default;
  static bool InDestination(const CoPtrC<IRTFStack>& stack) {
    for (int level = 0; level < stack->GetDepth(); ++level) {
      StringT<char> name = stack->GetName(level);
      if (!name.IsEmpty() && name != "ud" && name != "upr" && name != "nesttableprops") return true;
    }
    return false;
  }
};

std::vector<bool> HiddenCharacters(const std::string& rtf) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<IEventSource> pEvents(pReader);
  HiddenSink* pSink = new HiddenSink;
  CoPtr<IUnknown> pUnknown(CreateInstance_<IRTFPlainTextEvents>(pSink));
  pEvents->AttachSink(pUnknown);
  pReader->Read(A(rtf));
  pEvents->DetachSink(pUnknown);
  return pSink->hidden;
}

TEST(RTFReplace, AgreesWithThePlainTextOnRealDocuments) {
  const std::u16string texts[] = {u"", u"X", u"new text", u"\u00e9\u00df\u0416\u4e2d", u"{\\}", u"\U0001F600"};
  std::mt19937 random(7);
  int nChecked = 0;
  for (const auto& path : Documents()) {
    SCOPED_TRACE(path.filename().string());
    const std::string rtf = ReadFile(path);
    const std::wstring plain = Plain(rtf);
    if (plain.empty()) continue;
    const bool bTable = rtf.find("\\cell") != std::string::npos;
    const std::vector<bool> hidden = HiddenCharacters(rtf);
    ASSERT_EQ(plain.size(), hidden.size());
    for (int round = 0; round < 200; ++round) {
      int pos = static_cast<int>(random() % (plain.size() + 1));
      int len = static_cast<int>(random() % std::min<size_t>(12, plain.size() - static_cast<size_t>(pos) + 1));
      // Cell and row separators stay out of it: replacing them rebuilds no
      // table.
      std::wstring replaced = plain.substr(static_cast<size_t>(pos), static_cast<size_t>(len));
      if (replaced.find_first_of(bTable ? L"\t\n" : L"\t") != std::wstring::npos) continue;
      bool bAllHidden = true;
      for (int i = pos; i < std::max(pos + len, pos + 1); ++i)
        bAllHidden = bAllHidden && hidden[static_cast<size_t>(std::min<int>(i, static_cast<int>(plain.size()) - 1))];
      if (bAllHidden) continue;
      const std::u16string& text = texts[random() % (sizeof(texts) / sizeof(texts[0]))];
      // Deleting the last paragraph of a cell makes the break before it end
      // the cell, and such a break gives none of its own.
      if (bTable && text.empty() && pos > 0 && plain[static_cast<size_t>(pos) - 1] == L'\n') continue;
      std::string out = ReplacedAt(rtf, pos, len, text);
      std::wstring expected = plain;
      expected.replace(static_cast<size_t>(pos), static_cast<size_t>(len), W(text));
      EXPECT_EQ(Show(expected), Show(Plain(out))) << "at " << pos << " length " << len;
      EXPECT_TRUE(Balanced(out)) << "at " << pos << " length " << len;
      ++nChecked;
    }
  }
  EXPECT_GT(nChecked, 100);
}

}  // namespace
