#include "quarn/platform/strings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

std::wstring W(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

int Sign(int n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

// The units of a string, escaped, for failure messages.
std::string ShowUnits(const std::wstring& s) {
  std::string out = "\"";
  char buffer[8];
  for (wchar_t c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buffer, sizeof(buffer), "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out + "\"";
}

int CompareIC(const std::wstring& a, const std::wstring& b) {
  return Sign(StrCompareIC<wchar_t>(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size())));
}

int CompareEx(unsigned long lcid, unsigned long flags, const std::wstring& a, const std::wstring& b) {
  return StrCompareEx<wchar_t>(lcid, flags, a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
}

TEST(StrCompare, CodeUnitOrder) {
  EXPECT_LT(StrCompare("abc", 3, "abd", 3), 0);
  EXPECT_GT(StrCompare("abd", 3, "abc", 3), 0);
  EXPECT_EQ(StrCompare("abc", 3, "abc", 3), 0);
  EXPECT_LT(StrCompare("ab", 2, "abc", 3), 0);
  EXPECT_EQ(StrCompare("abX", 2, "abY", 2), 0);  // only the given lengths count
  EXPECT_LT(StrCompare("a", 1, "\xE9", 1), 0);   // bytes are unsigned
  EXPECT_LT(StrCompare(L"a", 1, L"\uFFFF", 1), 0);
  EXPECT_EQ(StrCompare<char>(nullptr, 0, nullptr, 0), 0);
}

TEST(StrCompareIC, SimpleCaseFoldingBeyondAscii) {
  struct Case {
    std::u16string a, b;
    int result;
  } cases[] = {
      {u"HELLO", u"hello", 0},
      {u"\u00C9t\u00C9", u"\u00E9t\u00E9", 0},            // ÉTÉ / été
      {u"\u03A3\u03C3\u03C2", u"\u03C3\u03A3\u03C3", 0},  // Σσς all fold to σ
      {u"\u0414\u041E\u041C", u"\u0434\u043E\u043C", 0},  // ДОМ / дом
      {u"\u0401", u"\u0451", 0},                          // Ё / ё
      {u"\U00010400", u"\U00010428", 0},                  // Deseret, a surrogate pair
      {u"a", u"B", -1},
      {u"Z", u"a", 1},
      {u"abc", u"ABCD", -1},
      {u"\u00E9", u"e", 1},             // accents still count
      {u"stra\u00DFe", u"strasse", 1},  // simple folding keeps ß
      {u"\xD800", u"\xD800", 0},        // lone surrogates compare as units
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareIC(W(c.a), W(c.b)), c.result) << std::string(c.a.begin(), c.a.end());
    EXPECT_EQ(CompareIC(W(c.b), W(c.a)), -c.result);
  }
}

TEST(StrCompareIC, NarrowTextInTheDefaultCodePage) {
  EXPECT_EQ(StrCompareIC("\xC9t\xC9", 3, "\xE9t\xE9", 3), 0);  // ÉTÉ / été in 1252
  EXPECT_EQ(StrCompareIC("ABC", 3, "abc", 3), 0);
  EXPECT_LT(StrCompareIC("abc", 3, "ABD", 3), 0);
  EXPECT_NE(StrCompareIC("\xC4", 1, "\xE5", 1), 0);
  SetDefaultAnsiCodePage(1251);
  EXPECT_EQ(StrCompareIC("\xC4\xCE\xCC", 3, "\xE4\xEE\xEC", 3), 0);  // ДОМ / дом in 1251
  SetDefaultAnsiCodePage(65001);
  EXPECT_EQ(StrCompareIC("\xC3\x89", 2, "\xC3\xA9", 2), 0);  // É / é in UTF-8
  SetDefaultAnsiCodePage(1252);
}

// Restores the default ANSI code page after a test changes it.
class StrCompareICNarrow : public ::testing::Test {
 protected:
  void TearDown() override { SetDefaultAnsiCodePage(1252); }
};

TEST_F(StrCompareICNarrow, DifferentUndecodableBytesStayDifferent) {
  // Each undecodable byte used to fold to U+FFFD, so these compared equal.
  struct Case {
    unsigned cp;
    std::string a, b;
  } cases[] = {
      {1255, "\xD9", "\xDA"},     // unassigned in 1255
      {1255, "a\xFB", "A\xFC"},   // letters fold, then the bytes decide
      {932, "\x81", "\x82"},      // lone lead bytes
      {932, "x\x81 ", "X\x82 "},  // a lead byte without its trail
      {932, "\x81 b", "\x81 C"},  // the same lead byte, then the letters decide
      {949, "\xC7", "\xC8"},
      {65001, "\xFE", "\xFF"},
      {65001, "\xE2\x82", "\xE2\x83"},  // truncated sequences
      {65001, "\xE2\x82", "\xE2\x82\xFF"},
      {65001, "\xEF\xBF\xBD", "\xFF"},          // a real U+FFFD and a malformed byte
      {65001, "\xC3\xA9\xF0", "\xC3\x89\xF1"},  // é / É, then different bad bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cp << " " << testing::PrintToString(c.a));
    SetDefaultAnsiCodePage(c.cp);
    int na = static_cast<int>(c.a.size()), nb = static_cast<int>(c.b.size());
    EXPECT_EQ(Sign(StrCompareIC(c.a.data(), na, c.b.data(), nb)), -1);
    EXPECT_EQ(Sign(StrCompareIC(c.b.data(), nb, c.a.data(), na)), 1);
    EXPECT_EQ(StrCompareIC(c.a.data(), na, c.a.data(), na), 0);
  }
  // The same undecodable bytes still compare equal, and letters still fold.
  SetDefaultAnsiCodePage(1255);
  EXPECT_EQ(StrCompareIC("a\xD9", 2, "A\xD9", 2), 0);
  EXPECT_NE(StrCompareIC("\xD9", 1, "\xE0", 1), 0);  // not equal to a letter either
  SetDefaultAnsiCodePage(932);
  EXPECT_EQ(StrCompareIC("a\x81", 2, "A\x81", 2), 0);
  SetDefaultAnsiCodePage(65001);
  EXPECT_EQ(StrCompareIC("\xC3\x89\xFF", 3, "\xC3\xA9\xFF", 3), 0);  // É / é, then the same bad byte
  // Long text, past the stack buffers.
  std::string a, b;
  for (int i = 0; i < 400; ++i) a += "\xC3\xA9\xFF", b += "\xC3\x89\xFF";
  EXPECT_EQ(StrCompareIC(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size())), 0);
  b.back() = '\xFE';
  EXPECT_GT(StrCompareIC(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size())), 0);
}

// LOCALE_USER_DEFAULT follows the environment (ICU reads these variables in
// this order); the rows below are English results.
bool UserLocaleIsEnglish() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == 0) continue;
    std::string s(v);
    return s == "C" || s == "POSIX" || s.rfind("C.", 0) == 0 || s.rfind("en", 0) == 0;
  }
  return true;
}

TEST(StrCompareEx, StringSortAndIgnoreCaseAsTheSearchCallsThem) {
  const unsigned long kStringSort = SORT_STRINGSORT, kIgnoreCase = SORT_STRINGSORT | NORM_IGNORECASE;
  struct Case {
    std::u16string a, b;
    int stringSort;  // 4096
    int ignoreCase;  // 4097
  } cases[] = {
      {u"abc", u"ABC", -1, 0},
      {u"coop", u"co-op", 1, 1},
      {u"r\u00E9sum\u00E9", u"Resume", 1, 1},
      {u"R\u00C9SUM\u00C9", u"r\u00E9sum\u00E9", 1, 0},
      {u"stra\u00DFe", u"strasse", 1, 0},
      {u"\u00E6", u"ae", 1, 1},
      {u"\u0131", u"i", 1, 1},
      {u"\uFF21", u"A", 1, 1},
      {u"\u3042", u"\u30A2", -1, -1},
      {u"apple", u"banana", -1, -1},
      {u"\u0414\u043E\u043C", u"\u0434\u043E\u043C", 1, 0},
      {u"same", u"same", 0, 0},
      {u"", u"", 0, 0},
      {u"", u"a", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a.begin(), c.a.end()));
    for (unsigned long lcid : {1033ul, 1024ul}) {
      if (lcid == 1024 && !UserLocaleIsEnglish()) continue;
      EXPECT_EQ(Sign(CompareEx(lcid, kStringSort, W(c.a), W(c.b))), c.stringSort);
      EXPECT_EQ(Sign(CompareEx(lcid, kIgnoreCase, W(c.a), W(c.b))), c.ignoreCase);
      EXPECT_EQ(Sign(CompareEx(lcid, kIgnoreCase, W(c.b), W(c.a))), -c.ignoreCase);
    }
  }
}

TEST(StrCompareEx, WordSortLocalesAndTheNarrowForm) {
  // Without SORT_STRINGSORT a hyphen weighs less than any letter.
  EXPECT_LT(CompareEx(1033, 0, L"coop", L"co-op"), 0);
  EXPECT_GT(CompareEx(1033, SORT_STRINGSORT, L"coop", L"co-op"), 0);
  EXPECT_EQ(CompareEx(1033, NORM_IGNORESYMBOLS, L"co op", L"coop"), 0);
  EXPECT_EQ(CompareEx(1033, NORM_IGNORENONSPACE, L"r\u00E9sum\u00E9", L"resume"), 0);
  EXPECT_NE(CompareEx(1033, NORM_IGNORENONSPACE, L"Resume", L"resume"), 0);
  EXPECT_EQ(CompareEx(1033, NORM_IGNORENONSPACE, L"e\u0301\u0327", L"e"), 0);  // combining marks
  EXPECT_EQ(CompareEx(1033, NORM_IGNORENONSPACE | NORM_IGNORECASE, L"R\u00C9SUM\u00C9", L"resume"), 0);
  EXPECT_LT(CompareEx(1033, NORM_IGNORENONSPACE, L"r\u00E9sum\u00E9", L"resumf"), 0);
  // Width and kana type still count (they compared equal before).
  EXPECT_NE(CompareEx(1033, NORM_IGNORENONSPACE, L"\uFF21", L"A"), 0);       // Ａ / A
  EXPECT_NE(CompareEx(1033, NORM_IGNORENONSPACE, L"\uFF71", L"\u30A2"), 0);  // ｱ / ア
  EXPECT_NE(CompareEx(1033, NORM_IGNORENONSPACE, L"\u3042", L"\u30A2"), 0);  // あ / ア
  EXPECT_NE(CompareEx(1033, NORM_IGNORENONSPACE, L"\uFF21\u00E9", L"Ae"), 0);
  EXPECT_EQ(CompareEx(1033, NORM_IGNORENONSPACE, L"\u30AC", L"\u30AB"), 0);  // ガ / カ: the voicing mark
  EXPECT_EQ(CompareEx(1041, NORM_IGNORENONSPACE, L"\u30AC", L"\u30AB"), 0);
  // Vowel signs are letters, not accents.
  EXPECT_NE(CompareEx(1081, NORM_IGNORENONSPACE, L"\u0915\u0941", L"\u0915"), 0);  // कु / क
  // Locale tailoring: Swedish sorts ä after z, German with a.
  EXPECT_GT(CompareEx(1053, SORT_STRINGSORT, L"\u00E4", L"z"), 0);
  EXPECT_LT(CompareEx(1031, SORT_STRINGSORT, L"\u00E4", L"z"), 0);
  // Invariant locale; unknown locale.
  EXPECT_LT(CompareEx(0x7F, SORT_STRINGSORT, L"a", L"b"), 0);
  EXPECT_THROW(CompareEx(0x03FF, SORT_STRINGSORT, L"a", L"b"), Exception);
  // Narrow text goes through the default ANSI code page.
  EXPECT_EQ(StrCompareEx<char>(1033, SORT_STRINGSORT | NORM_IGNORECASE, "\xC9t\xE9", 3, "\xE9T\xC9", 3), 0);
  EXPECT_LT(StrCompareEx<char>(1033, SORT_STRINGSORT, "\xE9", 1, "f", 1), 0);
}

TEST(StrCompareEx, ComparerAndLongTextGiveTheSameAnswers) {
  CollationComparer cmp(1024, SORT_STRINGSORT | NORM_IGNORECASE);
  EXPECT_TRUE(cmp.IgnoresCase());
  EXPECT_EQ(cmp.Compare(L"\u00C9T\u00C9", 3, L"\u00E9t\u00E9", 3), 0);
  EXPECT_LT(cmp.Compare(L"a", 1, L"b", 1), 0);
  // Long strings leave the stack buffers; folding lengthens ß.
  std::wstring a(5000, L'\u00DF'), b;
  for (int i = 0; i < 5000; ++i) b += L"SS";
  EXPECT_EQ(CompareEx(1024, SORT_STRINGSORT | NORM_IGNORECASE, a, b), 0);
  EXPECT_EQ(cmp.Compare(a.data(), 5000, b.data(), 10000), 0);
  b[9999] = L't';
  EXPECT_LT(cmp.Compare(a.data(), 5000, b.data(), 10000), 0);
  // A comparer may be used on another thread.
  int r = 99;
  std::thread([&] { r = cmp.Compare(L"x", 1, L"X", 1); }).join();
  EXPECT_EQ(r, 0);
}

// Where the collation is shifted (symbols ignored, or Thai by default), the
// comparison used to disagree with itself after an identical prefix ending
// in ignorable characters, and the word-sort weights of hyphen and
// apostrophe kept them from being ignored.
TEST(StrCompareEx, IgnoredCharactersAreIgnoredWhereverTheyStand) {
  struct Case {
    unsigned long lcid, flags;
    std::u16string a, b;
  } cases[] = {
      {1033, NORM_IGNORESYMBOLS, u"U", u"U\f)"},
      {1033, NORM_IGNORESYMBOLS, u"U", u"U\f'"},
      {1033, NORM_IGNORESYMBOLS, u"U\f)", u"U\f'"},
      {1033, NORM_IGNORESYMBOLS, u"x'", u"x"},
      {1033, NORM_IGNORESYMBOLS, u"co-op", u"coop"},
      {1033, NORM_IGNORESYMBOLS | SORT_STRINGSORT, u"can't", u"cant"},
      {1031, NORM_IGNORESYMBOLS | NORM_IGNORECASE, u"A-b'C", u"abc"},
      {1054, 0, u"", u"//"},
      {1054, 0, u"", u"/'"},
      {1054, 0, u"//", u"/'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a.begin(), c.a.end()) + " / " + std::string(c.b.begin(), c.b.end()));
    EXPECT_EQ(CompareEx(c.lcid, c.flags, W(c.a), W(c.b)), 0);
    EXPECT_EQ(CompareEx(c.lcid, c.flags, W(c.b), W(c.a)), 0);
  }
}

// The comparison is an order under every locale and flag set: reflexive,
// antisymmetric and transitive over random strings built from the pieces
// that collations treat specially (ignorables, punctuation, contractions,
// reordering, expansions, marks).
TEST(StrCompareEx, IsAConsistentOrderOverRandomStrings) {
  const std::u16string pieces[] = {
      u"U",      u"u",      u"a",      u"A",      u"e",      u"\u00E9", u"\u0301", u"\f",     u")",
      u"'",      u"-",      u"/",      u" ",      u".",      u"\u00DF", u"s",      u"c",      u"h",
      u"C",      u"\u00E4", u"\u0308", u"z",      u"\u0E40", u"\u0E01", u"\u0E48", u"\u30AB", u"\u30AC",
      u"\u30FC", u"\u3099", u"\uFF21", u"\u00AD", u"\u200B", u"1",      u"\x01",
  };
  const unsigned long lcids[] = {1033, 1054, 1029, 1041, 1053, 0x7F, 1024};  // 1024: whatever the environment brings
  const unsigned long flagSets[] = {0,
                                    SORT_STRINGSORT,
                                    NORM_IGNORECASE,
                                    SORT_STRINGSORT | NORM_IGNORECASE,
                                    NORM_IGNORESYMBOLS,
                                    NORM_IGNORESYMBOLS | SORT_STRINGSORT | NORM_IGNORECASE,
                                    NORM_IGNORENONSPACE,
                                    NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS | NORM_IGNORECASE};
  std::mt19937 rng(12);
  constexpr int kStrings = 36;
  for (int nRound = 0; nRound < 4; ++nRound) {
    for (unsigned long lcid : lcids) {
      for (unsigned long flags : flagSets) {
        SCOPED_TRACE("locale " + std::to_string(lcid) + " flags " + std::to_string(flags));
        std::vector<std::wstring> s(kStrings);
        for (std::wstring& x : s) {
          for (int n = static_cast<int>(rng() % 5); n > 0; --n) x += W(pieces[rng() % std::size(pieces)]);
        }
        // Shared prefixes are where the comparison went wrong: make many.
        for (int i = kStrings / 2; i < kStrings; ++i) s[i] = s[i - kStrings / 2] + s[rng() % kStrings];
        CollationComparer comparer(lcid, flags);
        int m[kStrings][kStrings];
        for (int i = 0; i < kStrings; ++i) {
          for (int j = 0; j < kStrings; ++j) {
            m[i][j] = Sign(CompareEx(lcid, flags, s[i], s[j]));
            ASSERT_EQ(m[i][j], Sign(comparer.Compare(s[i].data(), static_cast<int>(s[i].size()), s[j].data(),
                                                     static_cast<int>(s[j].size()))));
          }
        }
        auto show = [&](int i) { return ShowUnits(s[i]); };
        for (int i = 0; i < kStrings; ++i) {
          ASSERT_EQ(m[i][i], 0) << show(i);
          for (int j = 0; j < kStrings; ++j) {
            ASSERT_EQ(m[i][j], -m[j][i]) << show(i) << " / " << show(j);
            if (m[i][j] > 0) continue;
            for (int k = 0; k < kStrings; ++k) {
              if (m[j][k] > 0) continue;
              // i <= j <= k: i <= k, and strictly when either step is strict.
              ASSERT_EQ(m[i][k], m[i][j] == 0 && m[j][k] == 0 ? 0 : -1)
                  << show(i) << " / " << show(j) << " / " << show(k) << ": " << m[i][j] << " " << m[j][k] << " "
                  << m[i][k];
            }
          }
        }
      }
    }
  }
}

TEST(StrCompareEx, ManyThreadsShareTheCollators) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        unsigned long lcid = (t % 2) ? 1033 : 1049;
        if (CompareEx(lcid, SORT_STRINGSORT | NORM_IGNORECASE, L"\u0414\u043E\u043C", L"\u0434\u043E\u043C") != 0)
          ++wrong[t];
        if (CompareEx(lcid, SORT_STRINGSORT, L"a", L"b") >= 0) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n : wrong) EXPECT_EQ(n, 0);
}

}  // namespace
