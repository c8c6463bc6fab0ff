#include "quarn/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Wide text from UTF-16 literals: a wchar_t holds one UTF-16 unit.
std::wstring W(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

template <class C>
std::basic_string<C> Text(const char* ascii) {
  std::basic_string<C> s;
  for (const char* p = ascii; *p; ++p) s += static_cast<C>(*p);
  return s;
}

template <class C>
StringT<C> Str(const std::basic_string<C>& s) {
  return StringT<C>(s.data(), static_cast<int>(s.size()));
}

template <class C>
std::basic_string<C> Std(const StringT<C>& s) {
  return std::basic_string<C>(s.GetBuffer(), static_cast<size_t>(s.GetLength()));
}

// Readable in a failure message: ASCII as is, other units as \uXXXX.
template <class C>
std::string Show(const std::basic_string<C>& s) {
  std::string out;
  for (C c : s) {
    auto u = static_cast<unsigned>(c) & (sizeof(C) == 1 ? 0xFFu : 0xFFFFu);
    if (u >= 0x20 && u < 0x7F) {
      out += static_cast<char>(u);
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, sizeof(C) == 1 ? "\\x%02X" : "\\u%04X", u);
      out += buf;
    }
  }
  return out;
}

struct Hit {
  int nPos;
  int nLen;
  bool operator==(const Hit&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << "(" << h.nPos << "," << h.nLen << ")"; }

template <class C>
std::vector<Hit> Collect(const std::basic_string<C>& text, const std::basic_string<C>& find, bool bIgnoreCase) {
  TextReplacementCollector_Simple<C> collector(Str(find), StringT<C>(), bIgnoreCase);
  ArrayT<TextReplacementT<C>> plan;
  collector.Execute(LightStringT<C>(text.data(), static_cast<int>(text.size())), plan);
  std::vector<Hit> hits;
  for (int i = 0; i < plan.GetCount(); ++i) hits.push_back({plan[i].Pos, plan[i].Len});
  return hits;
}

// The scan the collector must agree with: at every position the piece as long
// as the search text (shorter at the end) is compared by StrCompareEx; a match
// moves the scan behind it. The entry covers the compared piece.
template <class C>
std::vector<Hit> ReferenceScan(const std::basic_string<C>& text, const std::basic_string<C>& find, bool bIgnoreCase) {
  const unsigned long flags = bIgnoreCase ? 4097 : 4096;
  const int n = static_cast<int>(text.size()), m = static_cast<int>(find.size());
  std::vector<Hit> hits;
  if (m == 0) return hits;
  for (int pos = 0; pos < n;) {
    int len = n - pos < m ? n - pos : m;
    if (StrCompareEx<C>(1024, flags, text.data() + pos, len, find.data(), m) == 0) {
      hits.push_back({pos, len});
      pos += m;
    } else {
      ++pos;
    }
  }
  return hits;
}

// ---------------------------------------------------------------------------
// Replacement in both character types.

template <class C>
class TextReplaceTest : public ::testing::Test {};
using CharTypes = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(TextReplaceTest, CharTypes);

TYPED_TEST(TextReplaceTest, ReplacesLeftToRightWithoutOverlap) {
  using C = TypeParam;
  static const struct {
    const char* text;
    const char* find;
    const char* replace;
    bool bIgnoreCase;
    const char* result;
    int nCount;
  } cases[] = {
      {"", "a", "b", false, "", 0},
      {"aaaa", "aa", "b", false, "bb", 2},
      {"aaa", "aa", "b", false, "ba", 1},
      {"ABC abc", "abc", "x", true, "x x", 2},
      {"ABC abc", "abc", "x", false, "ABC x", 1},
      // The replacement text is never searched again.
      {"aa", "a", "aa", false, "aaaa", 2},
      {"ab", "abc", "x", false, "ab", 0},
      // An empty search text finds nothing (and must not loop).
      {"abc", "", "x", false, "abc", 0},
      {"one two one", "one", "", false, " two ", 2},
  };
  for (const auto& c : cases) {
    StringT<C> text = Str(Text<C>(c.text));
    int n = TextReplace<C>(text, Str(Text<C>(c.find)), Str(Text<C>(c.replace)), c.bIgnoreCase);
    EXPECT_EQ(c.nCount, n) << c.text << " / " << c.find;
    EXPECT_EQ(Text<C>(c.result), Std(text)) << c.text << " / " << c.find;
  }
}

TYPED_TEST(TextReplaceTest, PlanHoldsPositionsOfTheOriginalText) {
  using C = TypeParam;
  EXPECT_EQ((std::vector<Hit>{{0, 2}, {2, 2}}), Collect(Text<C>("aaaa"), Text<C>("aa"), false));
  EXPECT_EQ((std::vector<Hit>{{0, 3}, {4, 3}}), Collect(Text<C>("ABC abc"), Text<C>("abc"), true));
  EXPECT_EQ((std::vector<Hit>{{4, 3}}), Collect(Text<C>("ABC abc"), Text<C>("abc"), false));

  // Execute empties the plan first.
  TextReplacementCollector_Simple<C> collector(Str(Text<C>("b")), Str(Text<C>("x")), false);
  ArrayT<TextReplacementT<C>> plan;
  plan.Add(TextReplacementT<C>(7, 7, Str(Text<C>("old"))));
  std::basic_string<C> text = Text<C>("abab");
  collector.Execute(LightStringT<C>(text.data(), 4), plan);
  ASSERT_EQ(2, plan.GetCount());
  EXPECT_EQ(1, plan[0].Pos);
  EXPECT_EQ(3, plan[1].Pos);
  EXPECT_EQ(Text<C>("x"), Std(plan[1].Text));
}

TYPED_TEST(TextReplaceTest, AppliesPlansFromTheOriginalPositions) {
  using C = TypeParam;
  StringT<C> text = Str(Text<C>("0123456789"));
  ArrayT<TextReplacementT<C>> plan;
  plan.Add(TextReplacementT<C>(0, 0, Str(Text<C>("<"))));      // pure insertion
  plan.Add(TextReplacementT<C>(2, 3, Str(Text<C>("abcde"))));  // longer
  plan.Add(TextReplacementT<C>(5, 0, Str(Text<C>("|"))));      // right behind the previous one
  plan.Add(TextReplacementT<C>(7, 3, StringT<C>()));           // removal up to the end
  ApplyReplacementPlan(text, plan);
  EXPECT_EQ(Text<C>("<01abcde|56"), Std(text));
  EXPECT_EQ(4, plan.GetCount());  // the plan is not changed
  EXPECT_EQ(Text<C>("abcde"), Std(plan[1].Text));
}

TYPED_TEST(TextReplaceTest, RejectsABrokenPlanBeforeChangingTheText) {
  using C = TypeParam;
  const struct {
    int nPos1, nLen1, nPos2, nLen2;
  } cases[] = {
      {0, 3, 2, 1},   // overlapping
      {4, 1, 1, 1},   // out of order
      {8, 3, 11, 0},  // past the end
      {-1, 1, 2, 1},
  };
  for (const auto& c : cases) {
    StringT<C> text = Str(Text<C>("0123456789"));
    ArrayT<TextReplacementT<C>> plan;
    plan.Add(TextReplacementT<C>(c.nPos1, c.nLen1, Str(Text<C>("x"))));
    plan.Add(TextReplacementT<C>(c.nPos2, c.nLen2, Str(Text<C>("y"))));
    EXPECT_THROW(ApplyReplacementPlan(text, plan), AssertException) << c.nPos1 << " " << c.nPos2;
    EXPECT_EQ(Text<C>("0123456789"), Std(text));
  }
}

// A host's collector: run once over the whole text; an empty plan leaves the
// text alone (not even unshared).
template <class C>
class EveryOtherChar final : public TextReplacementCollectorT<C> {
 public:
  mutable int m_nCalls = 0;
  mutable int m_nSeenLength = -1;
  void Execute(const LightStringT<C>& text, ArrayT<TextReplacementT<C>>& plan) const override {
    ++m_nCalls;
    m_nSeenLength = text.GetLength();
    for (int i = 1; i < text.GetLength(); i += 2) plan.Add(TextReplacementT<C>(i, 1, StringT<C>()));
  }
};

TYPED_TEST(TextReplaceTest, RunsAHostCollectorOnce) {
  using C = TypeParam;
  EveryOtherChar<C> collector;
  StringT<C> text = Str(Text<C>("abcdefg"));
  EXPECT_EQ(3, TextReplace<C>(text, collector));
  EXPECT_EQ(Text<C>("aceg"), Std(text));
  EXPECT_EQ(1, collector.m_nCalls);
  EXPECT_EQ(7, collector.m_nSeenLength);

  StringT<C> single = Str(Text<C>("a"));
  StringT<C> copy = single;
  EXPECT_EQ(0, TextReplace<C>(single, collector));
  EXPECT_EQ(copy.GetBuffer(), single.GetBuffer());
}

// ---------------------------------------------------------------------------
// What counts as a match: the linguistic comparison, not code units.

TEST(TextReplacementCollector_Simple, ComparesLinguistically) {
  static const struct {
    const char16_t* text;
    const char16_t* find;
    bool bIgnoreCase;
    std::vector<Hit> hits;
  } cases[] = {
      // Case in every script, when asked to ignore it; accents always count.
      {u"Élan élan ÉLAN", u"élan", true, {{0, 4}, {5, 4}, {10, 4}}},
      {u"Élan élan ÉLAN", u"élan", false, {{5, 4}}},
      {u"ΣΟΦΙΑ σοφια", u"σοφια", true, {{0, 5}, {6, 5}}},
      {u"ας ασ", u"ασ", true, {{0, 2}, {3, 2}}},
      {u"ας ασ", u"ασ", false, {{3, 2}}},
      {u"Дом дом ДОМ", u"дом", true, {{0, 3}, {4, 3}, {8, 3}}},
      {u"Дом дом ДОМ", u"дом", false, {{4, 3}}},
      {u"resume résumé RÉSUMÉ", u"résumé", true, {{7, 6}, {14, 6}}},
      {u"中文 中文", u"中文", false, {{0, 2}, {3, 2}}},
      // Canonically equivalent text is equal: the Kelvin sign is K, and a
      // precomposed é at the end equals e + combining acute.
      {u"\u212A k", u"K", false, {{0, 1}}},
      {u"\u212A k", u"K", true, {{0, 1}, {2, 1}}},
      {u"Café", u"e\u0301", false, {{3, 1}}},
      // Ignorable characters: a soft hyphen in the text shifts the piece, one
      // in the search text is invisible.
      {u"co\u00ADop coop", u"coop", false, {{6, 4}}},
      {u"coop", u"co\u00ADop", false, {{0, 4}}},
      // A surrogate pair is two units.
      {u"a\U0001D400b\U0001D400", u"\U0001D400", false, {{1, 2}, {4, 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.hits, Collect(W(c.text), W(c.find), c.bIgnoreCase)) << Show(W(c.text)) << " / " << Show(W(c.find));
  }
}

// A wchar_t above 0xFFFF is no UTF-16 unit; the comparison reads it as
// U+FFFD, and so must the search (not as its low sixteen bits).
TEST(TextReplacementCollector_Simple, ReadsValuesAboveTheUnitRangeAsTheComparisonDoes) {
  const std::wstring text = {L'a', static_cast<wchar_t>(0x1F600), L'b', static_cast<wchar_t>(0xF600)};
  for (wchar_t find : {static_cast<wchar_t>(0xFFFD), static_cast<wchar_t>(0xF600)}) {
    for (bool bIgnoreCase : {false, true}) {
      std::wstring f(1, find);
      EXPECT_EQ(ReferenceScan(text, f, bIgnoreCase), Collect(text, f, bIgnoreCase)) << static_cast<unsigned>(find);
    }
  }
  EXPECT_EQ((std::vector<Hit>{{1, 1}}), Collect(text, std::wstring(1, static_cast<wchar_t>(0xFFFD)), false));
}

// Folding makes "ß" "ss": the last piece of "Straße" is one unit shorter than
// "STRASSE" and still equal. The entry covers that piece, not seven units
// (which would reach past the text).
TEST(TextReplacementCollector_Simple, KeepsAShorterMatchAtTheEndInsideTheText) {
  EXPECT_EQ((std::vector<Hit>{{0, 6}}), Collect(W(u"Straße"), W(u"STRASSE"), true));
  StringT<wchar_t> text = Str(W(u"Straße"));
  EXPECT_EQ(1, TextReplace<wchar_t>(text, Str(W(u"STRASSE")), Str(W(u"road")), true));
  EXPECT_EQ(W(u"road"), Std(text));
  EXPECT_TRUE(Collect(W(u"Straßen"), W(u"strasse"), true).empty());
}

// ---------------------------------------------------------------------------
// The collector against the scan, over texts built to hit the hard cases:
// case variants of every kind, canonical equivalents, ignorables, foldings
// that change the length, surrogates, contractions of other scripts.

struct Group {
  std::vector<std::u16string> members;
};

const std::vector<Group>& WideGroups() {
  static const std::vector<Group> groups = {
      {{u"a", u"A"}},
      {{u"b", u"B"}},
      {{u"e", u"E"}},
      {{u"é", u"É", u"e\u0301", u"E\u0301", u"è"}},
      {{u"\u0301"}},
      {{u"\u0323", u"\u0307"}},
      {{u"σ", u"Σ", u"ς"}},
      {{u"д", u"Д", u"й", u"Й", u"и\u0306"}},
      {{u"ß", u"ss", u"SS", u"\u1E9E", u"s", u"ſ"}},
      {{u"k", u"K", u"\u212A"}},
      {{u"\u0001", u"\u00AD", u"\u200B", u"", std::u16string(1, u'\0')}},
      {{u"中", u"\uF900", u"\u8C48"}},
      {{u"\U0001D400", u"\U00010400", u"\U00010428", u"\xD835", u"\xDC00"}},
      {{u"ﬀ", u"ff", u"FF"}},
      {{u"가", u"\u1100\u1161", u"\u1100", u"\u1161", u"\u11A8"}},
      {{u"เก", u"ก", u"เ"}},
      {{u"ŉ", u"\u02BCn", u"ǅ", u"ǆ", u"Ǆ"}},
      {{u" ", u"\t", u"\r\n", u"-"}},
      {{u"Ά", u"ά", u"α\u0301", u"\u0345", u"ι"}},
      // Units in rules of the root collation: Catalan "l·", and the index
      // boundaries after U+FDD1.
      {{u"l", u"L", u"\u00B7", u"\u0387", u"\u0140", u"\u013F", u"ll"}},
      {{u"4", u"\uFDD1", u"\uFDD0"}},
  };
  return groups;
}

template <class C>
struct Sample {
  std::basic_string<C> text;
  std::basic_string<C> find;
};

template <class C, class ToText>
Sample<C> MakeSample(std::mt19937& rng, const std::vector<Group>& groups, int nMaxTokens, ToText toText) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::pair<int, int>> tokens;  // group, member
  int nTokens = pick(nMaxTokens + 1);
  for (int i = 0; i < nTokens; ++i) {
    int g = pick(static_cast<int>(groups.size()));
    tokens.push_back({g, pick(static_cast<int>(groups[static_cast<size_t>(g)].members.size()))});
  }
  Sample<C> s;
  for (auto [g, k] : tokens) s.text += toText(groups[static_cast<size_t>(g)].members[static_cast<size_t>(k)]);
  // The search text: usually a stretch of the text's tokens with each token
  // swapped for a relative, sometimes a stretch of raw units.
  int nMode = pick(4);
  if (nMode == 0 || tokens.empty()) {
    int nFind = 1 + pick(3);
    for (int i = 0; i < nFind; ++i) {
      const Group& grp = groups[static_cast<size_t>(pick(static_cast<int>(groups.size())))];
      s.find += toText(grp.members[static_cast<size_t>(pick(static_cast<int>(grp.members.size())))]);
    }
  } else if (nMode == 1 && !s.text.empty()) {
    int nFrom = pick(static_cast<int>(s.text.size()));
    s.find = s.text.substr(static_cast<size_t>(nFrom), static_cast<size_t>(1 + pick(4)));
  } else {
    int nFrom = pick(static_cast<int>(tokens.size()));
    int nCount = 1 + pick(3);
    for (int i = nFrom; i < nFrom + nCount && i < static_cast<int>(tokens.size()); ++i) {
      const Group& grp = groups[static_cast<size_t>(tokens[static_cast<size_t>(i)].first)];
      s.find += toText(grp.members[static_cast<size_t>(pick(static_cast<int>(grp.members.size())))]);
    }
  }
  return s;
}

TEST(TextReplacementCollector_Simple, AgreesWithTheComparisonAtEveryPosition) {
  std::mt19937 rng(20240611);
  auto toWide = [](const std::u16string& s) { return std::wstring(s.begin(), s.end()); };
  int nHits = 0;
  for (int iter = 0; iter < 6000; ++iter) {
    Sample<wchar_t> s = MakeSample<wchar_t>(rng, WideGroups(), 14, toWide);
    if (s.find.empty()) continue;
    for (bool bIgnoreCase : {false, true}) {
      std::vector<Hit> expected = ReferenceScan(s.text, s.find, bIgnoreCase);
      nHits += static_cast<int>(expected.size());
      ASSERT_EQ(expected, Collect(s.text, s.find, bIgnoreCase))
          << "ignore case " << bIgnoreCase << ": " << Show(s.text) << " / " << Show(s.find);
    }
  }
  EXPECT_GT(nHits, 3000);  // the samples do find things
}

// Long texts over one script with a few strangers: the fast scan runs long
// stretches between its decisions.
TEST(TextReplacementCollector_Simple, AgreesWithTheComparisonOverLongTexts) {
  std::mt19937 rng(7);
  const std::vector<std::u16string> scripts[] = {
      {u"the ", u"The ", u"quick ", u"brown ", u"fox ", u"FOX ", u"jumps ", u"\r\n", u"fo\u00ADx ", u"fóx "},
      {u"съешь ", u"же ", u"ещё ", u"этих ", u"ЭТИХ ", u"мягких ", u"й", u"ё", u"е\u0308"},
      {u"τάχιστη ", u"αλώπηξ ", u"ΑΛΏΠΗΞ ", u"βαφής ", u"ψημένη ", u"σ", u"ς "},
      {u"敏捷的", u"棕色", u"狐狸", u"跳过", u"了", u"懒狗", u"。", u"\U00020000"},
  };
  for (const auto& words : scripts) {
    std::wstring text;
    for (int i = 0; i < 1500; ++i) {
      const std::u16string& w = words[rng() % words.size()];
      text.append(w.begin(), w.end());
    }
    for (int k = 0; k < 6; ++k) {
      const std::u16string& w = words[rng() % words.size()];
      std::wstring find(w.begin(), w.end());
      if (find.size() > 1 && find.back() == L' ') find.pop_back();
      for (bool bIgnoreCase : {false, true}) {
        std::vector<Hit> expected = ReferenceScan(text, find, bIgnoreCase);
        ASSERT_EQ(expected, Collect(text, find, bIgnoreCase)) << Show(find) << " ignore case " << bIgnoreCase;
      }
    }
  }
}

// Narrow text is compared after conversion through the default ANSI code
// page, so the code page decides what a byte is.
class NarrowSearch : public ::testing::Test {
 protected:
  void TearDown() override { SetDefaultAnsiCodePage(1252); }
};

TEST_F(NarrowSearch, AgreesWithTheComparisonInEveryKindOfCodePage) {
  const struct {
    unsigned nCodePage;
    std::vector<Group> groups;
  } pages[] = {
      {1252,
       {{{u"a", u"A"}},
        {{u"e", u"E", u"\xE9", u"\xC9", u"\xE8"}},
        {{u"\xDF", u"ss", u"SS", u"s"}},
        {{u"\x8A", u"\x9A", u"S"}},
        {{u"\x9F", u"\xFF", u"y", u"Y"}},
        {{u"\x01", u"\xAD", u"\x7F", u"\x81"}},
        {{u"\x80", u"\x85", u" ", u"\t", u"\r\n"}}}},
      {1251, {{{u"\xE4", u"\xC4"}}, {{u"\xE9", u"\xC9", u"\xE8"}}, {{u"a", u"A"}}, {{u"\xAD", u"\x01"}}}},
      // Double-byte: an ASCII byte can be the second byte of a character.
      {932,
       {{{u"\x83\x5C", u"\x5C", u"\x83"}},
        {{u"\x82\xA0", u"\x82\xA2", u"\x82"}},
        {{u"\x84\x40", u"\x84\x70"}},  // Cyrillic A and a: trail bytes '@' and 'p'
        {{u"a", u"A", u"@", u"\x82\x60"}},
        {{u"\x81\x40", u" "}},
        {{u"\x1A", u"\x1C", u"\x7F"}}}},
      {65001,
       {{{u"\xC3\xA9", u"\xC3\x89", u"e", u"e\xCC\x81"}},
        {{u"\xC3", u"\xA9"}},
        {{u"\xE2\x80\x8B", u""}},
        {{u"a", u"A"}},
        {{u"\xC3\x9F", u"ss"}}}},
  };
  auto toNarrow = [](const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += static_cast<char>(c);
    return out;
  };
  std::mt19937 rng(99);
  for (const auto& page : pages) {
    SetDefaultAnsiCodePage(page.nCodePage);
    int nHits = 0;
    for (int iter = 0; iter < 2000; ++iter) {
      Sample<char> s = MakeSample<char>(rng, page.groups, 12, toNarrow);
      if (s.find.empty()) continue;
      for (bool bIgnoreCase : {false, true}) {
        std::vector<Hit> expected = ReferenceScan(s.text, s.find, bIgnoreCase);
        nHits += static_cast<int>(expected.size());
        ASSERT_EQ(expected, Collect(s.text, s.find, bIgnoreCase))
            << "code page " << page.nCodePage << ", ignore case " << bIgnoreCase << ": " << Show(s.text) << " / "
            << Show(s.find);
      }
    }
    EXPECT_GT(nHits, 500) << page.nCodePage;
  }
}

// Long narrow texts in the pages of their scripts: the byte scanner skips
// the script's letters sixteen at a time and must not skip a match.
TEST_F(NarrowSearch, AgreesWithTheComparisonOverLongTextsInTheirCodePages) {
  std::mt19937 rng(11);
  const struct {
    unsigned nCodePage;
    std::vector<std::u16string> words;
  } pages[] = {
      {1251, {u"съешь ", u"же ", u"ещё ", u"этих ", u"ЭТИХ ", u"мягких ", u"й", u"ё", u"в ", u"В", u"и\u00AD", u"№1 "}},
      {1253, {u"τάχιστη ", u"αλώπηξ ", u"ΑΛΏΠΗΞ ", u"βαφής ", u"ψημένη ", u"σ", u"ς ", u"\u0385 ", u"the "}},
      {1252, {u"the ", u"The ", u"fo\u00ADx ", u"f\u00F3x ", u"\u0152uvre ", u"oeuvre ", u"\r\n"}},
  };
  auto toNarrow = [](unsigned nCodePage, const std::u16string& w) {
    const std::wstring wide(w.begin(), w.end());
    StringA narrow;
    narrow.CopyCP(nCodePage, wide.data(), static_cast<int>(wide.size()));
    return std::string(narrow.GetBuffer(), static_cast<size_t>(narrow.GetLength()));
  };
  for (const auto& page : pages) {
    SetDefaultAnsiCodePage(page.nCodePage);
    std::string text;
    for (int i = 0; i < 1500; ++i) text += toNarrow(page.nCodePage, page.words[rng() % page.words.size()]);
    for (const std::u16string& w : page.words) {
      std::string find = toNarrow(page.nCodePage, w);
      if (find.size() > 1 && find.back() == ' ') find.pop_back();
      for (bool bIgnoreCase : {false, true}) {
        std::vector<Hit> expected = ReferenceScan(text, find, bIgnoreCase);
        ASSERT_EQ(expected, Collect(text, find, bIgnoreCase))
            << "code page " << page.nCodePage << ": " << Show(find) << " ignore case " << bIgnoreCase;
      }
    }
  }
}

}  // namespace
