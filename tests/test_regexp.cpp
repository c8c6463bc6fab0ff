#include "quarn/platform/regexp.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

using Matches = std::vector<std::pair<LONG, LONG>>;  // FirstIndex, Length

// Owns a BSTR made from a wide string literal or std::wstring (embedded zeros kept).
class Bstr {
 public:
  Bstr(const std::wstring& s) : m_b(SysAllocStringLen(s.data(), static_cast<unsigned int>(s.size()))) {}
  Bstr(const wchar_t* s) : Bstr(std::wstring(s)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(m_b); }
  operator BSTR() const { return m_b; }

 private:
  BSTR m_b;
};

std::wstring TakeErrorDescription() {
  CoPtr<IErrorInfo> pInfo;
  if (GetErrorInfo(0, pInfo.Receive()) != S_OK) return L"(none)";
  BSTR b = nullptr;
  pInfo->GetDescription(&b);
  std::wstring s(b, SysStringLen(b));
  SysFreeString(b);
  return s;
}

class RegExpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IRegExp2>::uuid(),
                               reinterpret_cast<void**>(m_pRegExp.Receive())),
              S_OK);
  }
  void TearDown() override {
    m_pRegExp.Clear();
    CoUninitialize();
  }

  void Set(const std::wstring& pattern, bool bIgnoreCase = false, bool bGlobal = true, bool bMultiline = false) {
    ASSERT_EQ(m_pRegExp->put_Pattern(Bstr(pattern)), S_OK);
    ASSERT_EQ(m_pRegExp->put_IgnoreCase(bIgnoreCase ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ASSERT_EQ(m_pRegExp->put_Global(bGlobal ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ASSERT_EQ(m_pRegExp->put_Multiline(bMultiline ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
  }

  // Execute as a caller drives it: the collection, then each match.
  Matches Find(const std::wstring& text) {
    Matches result;
    CoPtr<IDispatch> pDispatch;
    HRESULT hr = m_pRegExp->Execute(Bstr(text), pDispatch.Receive());
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return result;
    CoPtr<IMatchCollection2> pMatches(pDispatch);
    LONG nCount = -1;
    EXPECT_EQ(pMatches->get_Count(&nCount), S_OK);
    for (LONG i = 0; i < nCount; ++i) {
      CoPtr<IDispatch> pItem;
      EXPECT_EQ(pMatches->get_Item(i, pItem.Receive()), S_OK);
      CoPtr<IMatch2> pMatch(pItem);
      LONG nFirst = -1, nLength = -1;
      EXPECT_EQ(pMatch->get_FirstIndex(&nFirst), S_OK);
      EXPECT_EQ(pMatch->get_Length(&nLength), S_OK);
      result.emplace_back(nFirst, nLength);
    }
    return result;
  }

  Matches Find(const std::wstring& pattern, const std::wstring& text, bool bIgnoreCase = false) {
    Set(pattern, bIgnoreCase);
    return Find(text);
  }

  CoPtr<IRegExp2> m_pRegExp;
};

TEST_F(RegExpTest, FindsAllMatchesInOrder) {
  EXPECT_EQ(Find(L"[0-9]+", L"a1b22c333"), (Matches{{1, 1}, {3, 2}, {6, 3}}));
  EXPECT_EQ(Find(L"aa", L"aaaaa"), (Matches{{0, 2}, {2, 2}}));  // no overlap
  EXPECT_EQ(Find(L"z", L"abc"), Matches{});
  EXPECT_EQ(Find(L"a", L""), Matches{});
}

TEST_F(RegExpTest, WithoutGlobalOnlyTheFirst) {
  Set(L"[0-9]+", false, false);
  EXPECT_EQ(Find(L"a1b22c333"), (Matches{{1, 1}}));
}

// Global search after an empty match moves on one unit, as JavaScript does
// ('xab'.match(/x*/g) is ['x', '', '', '']).
TEST_F(RegExpTest, EmptyMatchesAdvanceOneUnit) {
  EXPECT_EQ(Find(L"x*", L"abc"), (Matches{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  EXPECT_EQ(Find(L"x*", L"xab"), (Matches{{0, 1}, {1, 0}, {2, 0}, {3, 0}}));
  EXPECT_EQ(Find(L"a??", L"a"), (Matches{{0, 0}, {1, 0}}));  // not the Perl retry that would find 'a'
  EXPECT_EQ(Find(L"", L""), (Matches{{0, 0}}));
  EXPECT_EQ(Find(L"\\b", L"ab cd"), (Matches{{0, 0}, {2, 0}, {3, 0}, {5, 0}}));
}

TEST_F(RegExpTest, PositionsCountUtf16Units) {
  const std::wstring face = {wchar_t(0xD83D), wchar_t(0xDE00)};  // one character, two units
  EXPECT_EQ(Find(L"b", face + L"b" + face + L"b"), (Matches{{2, 1}, {5, 1}}));
  EXPECT_EQ(Find(L".", face), (Matches{{0, 1}, {1, 1}}));
  EXPECT_EQ(Find(L"x*", face), (Matches{{0, 0}, {1, 0}, {2, 0}}));
  // Lone surrogates are ordinary units, in the text and through escapes in the pattern.
  EXPECT_EQ(Find(L"\\uD83D", std::wstring(L"a") + wchar_t(0xD83D) + L"b" + face), (Matches{{1, 1}, {3, 1}}));
  // Embedded zeros are text too.
  EXPECT_EQ(Find(L"b", std::wstring(L"a\0b", 3)), (Matches{{2, 1}}));
}

TEST_F(RegExpTest, MatchObjects) {
  Set(L"[a-z]+");
  CoPtr<IDispatch> pDispatch;
  ASSERT_EQ(m_pRegExp->Execute(Bstr(L"12 abc 3 de"), pDispatch.Receive()), S_OK);
  CoPtr<IMatchCollection2> pMatches(pDispatch);
  pDispatch.Clear();
  CoPtr<IDispatch> pItem;
  ASSERT_EQ(pMatches->get_Item(1, pItem.Receive()), S_OK);
  CoPtr<IMatch2> pMatch(pItem);
  pItem.Clear();
  pMatches.Clear();  // the match keeps the collection and its text alive
  BSTR value = nullptr;
  ASSERT_EQ(pMatch->get_Value(&value), S_OK);
  EXPECT_EQ(std::wstring(value, SysStringLen(value)), L"de");
  SysFreeString(value);
  CoPtr<IUnknown> pUnknown(pMatch);
  CoPtr<IMatch2> pAgain(pUnknown);
  EXPECT_EQ(pAgain.Get(), pMatch.Get());

  ASSERT_EQ(m_pRegExp->Execute(Bstr(L"abc"), pDispatch.Receive()), S_OK);
  pMatches = CoPtr<IMatchCollection2>(pDispatch);
  EXPECT_EQ(pMatches->get_Item(1, pItem.Receive()), E_INVALIDARG);
  EXPECT_EQ(pMatches->get_Item(-1, pItem.Receive()), E_INVALIDARG);
  EXPECT_TRUE(pItem.IsEmpty());
}

TEST_F(RegExpTest, PropertiesReadBack) {
  Set(L"a(b)", true, false, true);
  BSTR pattern = nullptr;
  ASSERT_EQ(m_pRegExp->get_Pattern(&pattern), S_OK);
  EXPECT_EQ(std::wstring(pattern, SysStringLen(pattern)), L"a(b)");
  SysFreeString(pattern);
  VARIANT_BOOL b = 0;
  m_pRegExp->get_IgnoreCase(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
  m_pRegExp->get_Global(&b);
  EXPECT_EQ(b, VARIANT_FALSE);
  m_pRegExp->get_Multiline(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
  // Any non-zero value is true.
  m_pRegExp->put_Global(1);
  m_pRegExp->get_Global(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
}

TEST_F(RegExpTest, TestOnNullIsTheEmptyString) {
  VARIANT_BOOL b = 1;
  Set(L"^$");
  EXPECT_EQ(m_pRegExp->Test(nullptr, &b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  Set(L"a");
  EXPECT_EQ(m_pRegExp->Test(nullptr, &b), S_OK);
  EXPECT_EQ(b, VARIANT_FALSE);
  EXPECT_EQ(m_pRegExp->Test(Bstr(L"xay"), &b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
}

// Ignoring case folds every script, while the class escapes keep their ASCII
// meaning: the engine's Unicode mode, needed for the folding, would widen them.
TEST_F(RegExpTest, IgnoreCase) {
  struct {
    const wchar_t* pattern;
    std::wstring text;
    Matches ignoringCase;
    Matches exact;
  } cases[] = {
      {L"abc", L"xABC", {{1, 3}}, {}},
      {L"\u00E9t\u00E9", L"\u00C9T\u00C9", {{0, 3}}, {}},                      // é/É
      {L"\u03C3", L"\u03A3\u03C2\u03C3", {{0, 1}, {1, 1}, {2, 1}}, {{2, 1}}},  // σ/Σ/ς
      {L"\u0434\u043E\u043C", L"\u0414\u041E\u041C", {{0, 3}}, {}},            // дом/ДОМ
      {L"[\u00E0-\u00E9]+", L"\u00C0\u00C9", {{0, 2}}, {}},                    // ranges fold too
      {L"(a)\\1", L"aA", {{0, 2}}, {}},                                        // and back references
      // \d \w \s \b stay ASCII: Arabic-Indic digits, é, KELVIN SIGN, NBSP are not in them.
      {L"\\d+", L"\u0661\u0662 42", {{3, 2}}, {{3, 2}}},
      {L"\\w+", L"\u00E9t\u00E9 \u212A k", {{1, 1}, {6, 1}}, {{1, 1}, {6, 1}}},
      {L"[\\w]", L"\u212A\u017Fk", {{2, 1}}, {{2, 1}}},
      {L"[\\w\u00E9]+", L"\u00C9a\u212A", {{0, 2}}, {{1, 1}}},
      {L"\\W", L"\u212Ak", {{0, 1}}, {{0, 1}}},
      {L"[\\W]", L"k\u212A", {{1, 1}}, {{1, 1}}},
      {L"[^\\w]", L"k\u212A", {{1, 1}}, {{1, 1}}},
      {L"[^\\W]", L"k\u212A", {{0, 1}}, {{0, 1}}},
      {L"[^\\w-]", L"-ak\u212A.", {{3, 1}, {4, 1}}, {{3, 1}, {4, 1}}},
      {L"[^\\Wk]", L"Kkb\u212A", {{2, 1}}, {{0, 1}, {2, 1}}},
      {L"\\D", L"1\u0661", {{1, 1}}, {{1, 1}}},
      {L"[\\d\\s]+", L"x1 \u00A02", {{1, 2}, {4, 1}}, {{1, 2}, {4, 1}}},
      {L"\\S+", L"a\u00A0 b", {{0, 2}, {3, 1}}, {{0, 2}, {3, 1}}},
      {L"f\\b", L"caf\u00E9 f", {{2, 1}, {5, 1}}, {{2, 1}, {5, 1}}},
      {L"\\Bf", L"caf\u00E9 f\u00E9", {{2, 1}}, {{2, 1}}},
      {L"\\bK", L"\u212A kK", {{2, 1}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.pattern, c.text, true), c.ignoringCase) << "ignoring case: " << testing::PrintToString(c.pattern);
    EXPECT_EQ(Find(c.pattern, c.text, false), c.exact) << "exact: " << testing::PrintToString(c.pattern);
  }
}

// A boundary next to a literal word character, on either side, and where
// that character is optional or inline options could move a quantifier onto
// it (then both sides of the boundary count).
TEST_F(RegExpTest, WordBoundariesBesideLiterals) {
  struct {
    const wchar_t* pattern;
    std::wstring text;
    Matches ignoringCase;
    Matches exact;
  } cases[] = {
      {L"\\bfox\\b", L"fox Fox afox foxy fox_ \u00E9fox FOX.", {{0, 3}, {4, 3}, {24, 3}, {28, 3}}, {{0, 3}, {24, 3}}},
      {L"\\bk", L"k \u212Ak Kk", {{0, 1}, {3, 1}, {5, 1}}, {{0, 1}, {3, 1}}},
      {L"s\\b", L"s s\u017F sS", {{0, 1}, {2, 1}, {6, 1}}, {{0, 1}, {2, 1}}},
      {L"a\\Bb", L"ab a b", {{0, 2}}, {{0, 2}}},
      {L"\\Ba", L"ba a", {{1, 1}}, {{1, 1}}},
      {L"a\\B", L"ab a", {{0, 1}}, {{0, 1}}},
      {L"a\\bb", L"ab", {}, {}},
      {L"\\ba?-", L"a- -", {{0, 2}}, {{0, 2}}},
      {L"\\ba*-", L"a- -", {{0, 2}}, {{0, 2}}},
      {L"\\ba{0,1}-", L"a- -", {{0, 2}}, {{0, 2}}},
      {L"\\ba+", L"aa ba", {{0, 2}}, {{0, 2}}},
      {L"(?x)\\ba *-", L"a- -", {{0, 2}}, {{0, 2}}},
      {L"\\ba|-", L"ba -a", {{3, 1}, {4, 1}}, {{3, 1}, {4, 1}}},
      {L"(?:\\ba)?-", L"b- a-", {{1, 1}, {3, 2}}, {{1, 1}, {3, 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.pattern, c.text, true), c.ignoringCase) << "ignoring case: " << testing::PrintToString(c.pattern);
    EXPECT_EQ(Find(c.pattern, c.text, false), c.exact) << "exact: " << testing::PrintToString(c.pattern);
  }
}

// Ignoring case compares simple uppercase forms, as JavaScript does without
// the u flag: a sign that uppercases to itself (KELVIN, OHM, ANGSTROM, THETA
// SYMBOL), LONG S (its uppercase is ASCII) and characters whose uppercase is
// two characters match only themselves. The engine's Unicode folding matched
// each of these signs and letters with its wider partner, in a literal, an
// escape and a class alike.
TEST_F(RegExpTest, IgnoreCaseFoldsAsJavaScript) {
  struct {
    const wchar_t* pattern;
    std::wstring text;
    Matches expected;
  } cases[] = {
      {L"k", L"K\u212Ak", {{0, 1}, {2, 1}}},
      {L"k+", L"kK\u212A", {{0, 2}}},
      {L"\\u212A", L"kK\u212A", {{2, 1}}},
      {L"\\x4B", L"\u212Ak", {{1, 1}}},
      {L"\\113", L"\u212Ak", {{1, 1}}},
      {L"\\K", L"\u212Ak", {{1, 1}}},
      {L"S", L"\u017Fs", {{1, 1}}},
      {L"\u00DF", L"\u1E9E\u00DF", {{1, 1}}},                // sharp s
      {L"\u03C9", L"\u2126\u03A9", {{1, 1}}},                // omega, OHM SIGN
      {L"\u03B8", L"\u03F4\u03D1\u0398", {{1, 1}, {2, 1}}},  // theta still folds with its symbol
      {L"\u00E5", L"\u212B\u00C5", {{1, 1}}},                // a with ring, ANGSTROM SIGN
      {L"\u1F80", L"\u1F88\u1F80", {{1, 1}}},                // both uppercase to two characters
      {L"[a-z]", L"\u212A\u017Fz", {{2, 1}}},
      {L"[k-l]", L"\u212AK", {{1, 1}}},
      {L"[^a-z]", L"\u212Ak\u017F", {{0, 1}, {2, 1}}},
      {L"[\\u212A]", L"kK\u212A", {{2, 1}}},
      {L"[^\\u212A]", L"kK\u212A", {{0, 1}, {1, 1}}},
      {L"[\u1F80-\u1F81]", L"\u1F88\u1F89\u1F80", {{2, 1}}},
      {L"[\\D]", L"k\u212A", {{0, 1}, {1, 1}}},
      {L"[^\\D]", L"k\u212A1", {{2, 1}}},
      {L"[\\W\u03C9]", L"k\u2126\u03A9", {{1, 1}, {2, 1}}},  // OHM SIGN is a non-word character
      {L"[^\\w\u03C9]", L"k\u2126\u03A9", {{1, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.pattern, c.text, true), c.expected) << testing::PrintToString(c.pattern);
}

TEST_F(RegExpTest, AnchorsDotAndMultiline) {
  EXPECT_EQ(Find(L"a$", L"a\n"), Matches{});  // '$' only at the very end
  EXPECT_EQ(Find(L"a$", L"ba"), (Matches{{1, 1}}));
  EXPECT_EQ(Find(L".", L"\n\r"), (Matches{{1, 1}}));  // '.' is everything but LF
  EXPECT_EQ(Find(L"^b", L"a\nb"), Matches{});
  Set(L"^\\w$", false, true, true);
  EXPECT_EQ(Find(L"a\nb\n"), (Matches{{0, 1}, {2, 1}}));
  Set(L"^", false, true, true);
  EXPECT_EQ(Find(L"a\n"), (Matches{{0, 0}, {2, 0}}));  // also after a newline that ends the text
}

// Escapes as JavaScript (without the u flag) reads them.
TEST_F(RegExpTest, JavaScriptEscapes) {
  struct {
    const wchar_t* pattern;
    std::wstring text;
    Matches expected;
  } cases[] = {
      {L"\\x41\\u0042", L"xAB", {{1, 2}}},
      {L"\\x4g", L"x4g", {{0, 3}}},    // not two hex digits: the letter
      {L"\\u00e", L"u00e", {{0, 4}}},  // not four: the letter
      {L"\\v", L"\n\v", {{1, 1}}},     // VT only
      {L"\\cA\\cz", L"\x01\x1A", {{0, 2}}},
      {L"\\c1", L"\\c1", {{0, 3}}},    // no control letter: a backslash
      {L"[\\c1]", L"\x11", {{0, 1}}},  // in a class digits count
      {L"\\0", std::wstring(L"a\0", 2), {{1, 1}}},
      {L"\\101", L"A", {{0, 1}}},       // octal
      {L"(a)\\2", L"a\x02", {{0, 2}}},  // no group 2: octal
      {L"(a)\\1", L"aa", {{0, 2}}},
      {L"\\8", L"8", {{0, 1}}},
      {L"\\q\\Q\\E\\p\\a\\e\\z\\K", L"qQEpaezK", {{0, 8}}},  // letters without a meaning are themselves
      {L"[\\B\\k]+", L"Bk", {{0, 2}}},
      {L"\\k", L"k", {{0, 1}}},
      {L"(?<n>a)\\k<n>", L"aa", {{0, 2}}},
      {L"[\\b]", L"b\b", {{1, 1}}},
      {L"[\\d-z]+", L"-z5a", {{0, 3}}},  // a hyphen next to a class escape is a hyphen
      {L"[a\\d-z]", L"m", {}},
      {L"[\\d--b]", L"-b1c", {{0, 1}, {1, 1}, {2, 1}}},  // '\d-' then '-' ends that range: a member
      {L"[--/]+", L"-./0", {{0, 3}}},                    // a hyphen can bound a range
      {L"[\\x41-\\u0043]+", L"ABCD", {{0, 3}}},          // escapes are whole range bounds
      {L"[\\d-\\u0062-(]", L"b(-a", {{0, 1}, {1, 1}, {2, 1}}},
      {L"[]?", L"ab", {{0, 0}, {1, 0}, {2, 0}}},  // the engine's own empty class ignored the '?'
      {L"[[:alpha:]]", L"a:]", {{1, 2}}},         // no POSIX classes: '[' is a member
      // Nor collating elements or equivalence classes. These failed to compile
      // (0x800A1399: the engine read '[.', '[=' and '[:' as its POSIX forms).
      {L"[..]", L"a.b", {{1, 1}}},
      {L"[.ab.]", L"xb.", {{1, 1}, {2, 1}}},
      {L"[=a=]", L"=a", {{0, 1}, {1, 1}}},
      {L"[:a:]", L":a", {{0, 1}, {1, 1}}},
      {L"[^:a:]", L":ab", {{2, 1}}},
      {L"[[.a.]]", L"[.a]", {{2, 2}}},
      {L"[[=a=]]", L"=x", {}},
      {L"[]a", L"a", {}},                       // an empty class matches nothing
      {L"[^]", L"\n\xFFFF", {{0, 1}, {1, 1}}},  // and its negation everything
      {L"a{,2}", L"a{,2}", {{0, 5}}},
      {L"\\/\\.", L"/.", {{0, 2}}},
      {L"[\\c\\]]+", L"\\c]", {{0, 3}}},  // '\c' before a non-letter: a backslash and a 'c'
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.pattern, c.text), c.expected) << testing::PrintToString(c.pattern);
  // The same read with case folding on.
  EXPECT_EQ(Find(L"[\\w\\^]", L"^", true), (Matches{{0, 1}}));
  EXPECT_EQ(Find(L"[\\w-]", L"-", true), (Matches{{0, 1}}));
}

// Ignoring case, a class mixing a class escape with members it overlaps was
// an alternation that backtracked exponentially ("match limit exceeded").
TEST_F(RegExpTest, CaselessClassesWithClassEscapesStayLinear) {
  struct {
    const wchar_t* pattern;
    std::wstring text;
    Matches expected;
  } cases[] = {
      {L"[a-z\\w]+@", L"abcdefghijklmnopqrstuvwxyzabcd!@", {}},
      {L"^[\\w\\d]+$", std::wstring(40, L'a') + L"!", {}},
      {L"[\\s\\W]+x", std::wstring(40, L' ') + L"y", {}},
      {L"[k\\w]+", L"K\u212Ak\u017Fs", {{0, 1}, {2, 1}, {4, 1}}},  // the signs stay apart
      {L"[\\s\\W]+", L"k \u212A\u017F.s", {{1, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.pattern, c.text, true), c.expected) << testing::PrintToString(c.pattern);
}

// A comment is the engine's, copied as written: what it holds is no pattern
// text (no group, reference, class or letter to fold).
TEST_F(RegExpTest, CommentsAreCopiedUntouched) {
  EXPECT_EQ(Find(L"(a)(?#\\1)b", L"ab"), (Matches{{0, 2}}));
  EXPECT_EQ(Find(L"(?#s)a", L"A", true), (Matches{{0, 1}}));
  EXPECT_EQ(Find(L"(?#[)a", L"a"), (Matches{{0, 1}}));
  EXPECT_EQ(Find(L"(?#()(a)\\2", L"a\x02"), (Matches{{0, 2}}));     // one group: \2 is octal
  EXPECT_EQ(Find(L"(a)(?#\\1(x)b", L"axb ab"), (Matches{{4, 2}}));  // the comment ends at the first ')'
  for (const wchar_t* pattern : {L"(?#s", L"()(?#\\1", L"(a)(?#\\1(x"}) {
    for (bool bIgnoreCase : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(pattern));
      Set(pattern, bIgnoreCase);
      VARIANT_BOOL b = VARIANT_TRUE;
      EXPECT_EQ(m_pRegExp->Test(Bstr(L"axb"), &b), static_cast<HRESULT>(0x800A1399u));
      EXPECT_EQ(TakeErrorDescription(), L"missing ) after (?# comment");
    }
  }
}

// The engine's own syntax that JavaScript rejects is rejected: '(*' is a
// quantifier without an item, the other groups are invalid.
TEST_F(RegExpTest, EngineOnlySyntaxIsRejected) {
  const HRESULT kNothingToRepeat = static_cast<HRESULT>(0x800A139Eu), kInvalid = static_cast<HRESULT>(0x800A1399u);
  struct {
    const wchar_t* pattern;
    HRESULT hr;
  } cases[] = {
      {L"(*ACCEPT)", kNothingToRepeat},
      {L"a(*FAIL)|b", kNothingToRepeat},
      {L"(*MARK:x)a", kNothingToRepeat},
      {L"(*CR)a$", kNothingToRepeat},
      {L"(*LIMIT_MATCH=1)a", kNothingToRepeat},
      {L"a(*SKIP)b", kNothingToRepeat},
      {L"(?C1)a", kInvalid},
      {L"(?R)?", kInvalid},
      {L"(a)(?1)", kInvalid},
      {L"(a)(?-1)", kInvalid},
      {L"(a)(?+1)", kInvalid},
      {L"(a)?(?(1)a|b)", kInvalid},
      {L"(?P<n>a)", kInvalid},
      {L"(?<n>a)(?P=n)", kInvalid},
      {L"(?<n>a)(?P>n)", kInvalid},
      {L"(?<n>a)(?&n)", kInvalid},
      {L"(?'n'a)", kInvalid},
      {L"(?*a)", kInvalid},
      {L"(?<*a)b", kInvalid},
  };
  for (const auto& c : cases) {
    for (bool bIgnoreCase : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.pattern) + (bIgnoreCase ? " ignoring case" : ""));
      Set(c.pattern, bIgnoreCase);
      VARIANT_BOOL b = VARIANT_TRUE;
      EXPECT_EQ(m_pRegExp->Test(Bstr(L"aab"), &b), c.hr);
      EXPECT_EQ(b, VARIANT_FALSE);
      EXPECT_EQ(TakeErrorDescription(), c.hr == kInvalid ? L"unrecognized character after (? or (?-"
                                                         : L"quantifier does not follow a repeatable item");
    }
  }
  // With named groups '\\k' takes only the '<name>' form, not the engine's others.
  for (const wchar_t* pattern : {L"(?<n>a)\\k'n'", L"(?<n>a)\\k{n}", L"(?<n>a)\\kn"}) {
    SCOPED_TRACE(testing::PrintToString(pattern));
    Set(pattern);
    VARIANT_BOOL b = VARIANT_TRUE;
    EXPECT_EQ(m_pRegExp->Test(Bstr(L"aa"), &b), kInvalid);
  }
  // Inside a class these are characters; the groups regexp.h lists stay accepted.
  EXPECT_EQ(Find(L"[(*?R)]+", L"(*?R)"), (Matches{{0, 5}}));
  EXPECT_EQ(Find(L"(?>a)(?|b)(?i)c(?:d)(?=e)(?!f)e(?<=e)(?<!f)", L"abCde"), (Matches{{0, 5}}));
  EXPECT_EQ(Find(L"(?<n>a)\\k<n>", L"aa"), (Matches{{0, 2}}));
}

TEST_F(RegExpTest, BackReferences) {
  struct {
    const wchar_t* pattern;
    std::wstring text;
    bool bIgnoreCase;
    Matches expected;
  } cases[] = {
      // A reference to a group that did not take part matches empty, also
      // when quantified: these found no match at all.
      {L"(a)|\\1{2}", L"b", false, {{0, 0}, {1, 0}}},
      {L"(a)|\\1+", L"b", false, {{0, 0}, {1, 0}}},
      {L"(?<n>a)|\\k<n>+", L"b", false, {{0, 0}, {1, 0}}},
      {L"(?<n>a)|\\k<n>{2}", L"b", false, {{0, 0}, {1, 0}}},
      {L"(a)\\1{2}", L"aaab", false, {{0, 3}}},
      {L"(a)\\1+", L"aaaab", false, {{0, 4}}},
      {L"(?<k>a)\\k<k>", L"aA", true, {{0, 2}}},  // a name is not rewritten for case folding
      {L"(?<s>k)\\k<s>", L"kK", true, {{0, 2}}},
      // Ignoring case a reference folds every script: these found nothing.
      {L"(\u00E9)\\1", L"\u00E9\u00C9", true, {{0, 2}}},
      {L"(\u03B8)\\1", L"\u03B8\u03D1", true, {{0, 2}}},
      {L"(.)\\1", L"\u0434\u0414", true, {{0, 2}}},
      {L"(?<n>\u03C3)\\k<n>", L"\u03C3\u03A3", true, {{0, 2}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Find(c.pattern, c.text, c.bIgnoreCase), c.expected) << testing::PrintToString(c.pattern);
}

// The differences from JavaScript that regexp.h states, kept as they are.
TEST_F(RegExpTest, KnownDifferencesFromJavaScript) {
  EXPECT_EQ(Find(L"(a?|b)*", L"bb"), (Matches{{0, 0}, {1, 0}, {2, 0}}));  // JavaScript: (0,2) (2,0)
  EXPECT_EQ(Find(L"(?:(a)|b)+\\1", L"abx"), (Matches{{1, 1}}));           // JavaScript: (0,2)
  EXPECT_EQ(Find(L"(k)\\1", L"k\u212A", true), (Matches{{0, 2}}));        // JavaScript: none
  EXPECT_EQ(Find(L"\\s", L"\u00A0\u2028\uFEFF "), (Matches{{3, 1}}));     // JavaScript: all four
  EXPECT_EQ(Find(L"(?<=a)?b", L"b"), (Matches{{0, 1}}));                  // JavaScript rejects these two
  EXPECT_EQ(Find(L"a++", L"aa"), (Matches{{0, 2}}));
  Set(L"(?<=a+)b");  // JavaScript accepts it
  VARIANT_BOOL b = VARIANT_TRUE;
  EXPECT_EQ(m_pRegExp->Test(nullptr, &b), static_cast<HRESULT>(0x800A1399u));
  EXPECT_EQ(TakeErrorDescription(), L"lookbehind assertion is not fixed length");
}

TEST_F(RegExpTest, InvalidPatternFailsWithTheEnginesMessage) {
  struct {
    const wchar_t* pattern;
    HRESULT hr;
    const wchar_t* message;
  } cases[] = {
      {L"(", static_cast<HRESULT>(0x800A139Cu), L"missing closing parenthesis"},
      {L"(?:a", static_cast<HRESULT>(0x800A139Cu), L"missing closing parenthesis"},
      {L"[a", static_cast<HRESULT>(0x800A139Bu), L"missing terminating ] for character class"},
      {L"[\\w", static_cast<HRESULT>(0x800A139Bu), L"missing terminating ] for character class"},
      {L"*a", static_cast<HRESULT>(0x800A139Eu), L"quantifier does not follow a repeatable item"},
      {L"\\b+", static_cast<HRESULT>(0x800A139Eu), L"quantifier does not follow a repeatable item"},
      {L"a{2,1}", static_cast<HRESULT>(0x800A139Au), L"numbers out of order in {} quantifier"},
      {L"a)", static_cast<HRESULT>(0x800A1399u), L"unmatched closing parenthesis"},
      {L"a\\", static_cast<HRESULT>(0x800A1399u), L"\\ at end of pattern"},
      {L"[b-a]", static_cast<HRESULT>(0x800A1399u), L"range out of order in character class"},
      // The '\]' is an escaped bracket, not the end (the engine read '\c\' as a control character).
      {L"[\\c\\]", static_cast<HRESULT>(0x800A139Bu), L"missing terminating ] for character class"},
  };
  for (const auto& c : cases) {
    for (bool bIgnoreCase : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.pattern) + (bIgnoreCase ? " ignoring case" : ""));
      Set(c.pattern, bIgnoreCase);
      VARIANT_BOOL b = VARIANT_TRUE;
      EXPECT_EQ(m_pRegExp->Test(nullptr, &b), c.hr);
      EXPECT_EQ(b, VARIANT_FALSE);
      EXPECT_EQ(TakeErrorDescription(), c.message);
      // Every failing call reports again, Execute as well.
      CoPtr<IDispatch> p;
      EXPECT_EQ(m_pRegExp->Execute(Bstr(L"abc"), p.Receive()), c.hr);
      EXPECT_TRUE(p.IsEmpty());
      EXPECT_EQ(TakeErrorDescription(), c.message);
    }
  }
  // A valid pattern afterwards works and leaves no error behind.
  EXPECT_EQ(Find(L"b", L"abc"), (Matches{{1, 1}}));
  EXPECT_EQ(TakeErrorDescription(), L"(none)");
}

// Multiline '^' and '$' see LF, CR, U+2028 and U+2029 as line ends, each
// alone (CR LF is two), as JavaScript does; VT, FF and NEL are none.
TEST_F(RegExpTest, MultilineSeesEveryJavaScriptLineEnd) {
  struct {
    const wchar_t* pattern;
    std::wstring text;
    Matches multiline;
    Matches single;
  } cases[] = {
      {L"^b", L"a\rb", {{2, 1}}, {}},
      {L"^b", L"a\u2028b\u2029b", {{2, 1}, {4, 1}}, {}},
      {L"a$", L"a\ra\u2028a\u2029", {{0, 1}, {2, 1}, {4, 1}}, {}},
      {L"^", L"a\r\nb", {{0, 0}, {2, 0}, {3, 0}}, {{0, 0}}},
      {L"$", L"a\r\nb", {{1, 0}, {2, 0}, {4, 0}}, {{4, 0}}},
      {L"^$", L"\r\r", {{0, 0}, {1, 0}, {2, 0}}, {}},
      {L"^b", L"a\vb\fb\x85b", {}, {}},
      {L"a$", L"a\va\fa\x85", {}, {}},
      {L"^.$", L"\r", {{0, 1}}, {{0, 1}}},  // '.' still matches CR
      {L"[$^]", L"$^", {{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}},
      {L"\\^\\$", L"^$", {{0, 2}}, {{0, 2}}},
  };
  for (const auto& c : cases) {
    for (bool bIgnoreCase : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.pattern) + (bIgnoreCase ? " ignoring case" : ""));
      Set(c.pattern, bIgnoreCase, true, true);
      EXPECT_EQ(Find(c.text), c.multiline);
      Set(c.pattern, bIgnoreCase, true, false);
      EXPECT_EQ(Find(c.text), c.single);
    }
  }
}

TEST_F(RegExpTest, FlagChangesTakeEffect) {
  Set(L"a$");
  EXPECT_EQ(Find(L"A\na"), (Matches{{2, 1}}));
  m_pRegExp->put_IgnoreCase(VARIANT_TRUE);
  m_pRegExp->put_Multiline(VARIANT_TRUE);
  EXPECT_EQ(Find(L"A\na"), (Matches{{0, 1}, {2, 1}}));
  m_pRegExp->put_Pattern(Bstr(L"^a"));
  EXPECT_EQ(Find(L"A\na"), (Matches{{0, 1}, {2, 1}}));
  m_pRegExp->put_Global(VARIANT_FALSE);
  EXPECT_EQ(Find(L"A\na"), (Matches{{0, 1}}));
}

// Deep backtracking outgrows the compiled matcher's default stack; the
// result must still come, not an error.
TEST_F(RegExpTest, DeepPatternsStillMatch) {
  std::wstring text(200000, L'a');
  text += L"c";
  EXPECT_EQ(Find(L"(?:a|b)*c", text), (Matches{{0, static_cast<LONG>(text.size())}}));
}

// A search that backtracks catastrophically at every start position ends
// with the engine's error within a budget that grows with the text, while
// positions that need many steps, but not absurdly many, still match.
TEST_F(RegExpTest, RunawaySearchesEndWithTheEnginesError) {
  std::wstring runs;
  for (int i = 0; i < 200; ++i) runs += std::wstring(18, L'a') + L"c";
  for (bool bIgnoreCase : {false, true}) {
    SCOPED_TRACE(bIgnoreCase ? "ignoring case" : "case-sensitive");
    Set(L"(a+)+[bd]", bIgnoreCase);
    CoPtr<IDispatch> pDispatch;
    EXPECT_EQ(m_pRegExp->Execute(Bstr(runs), pDispatch.Receive()), E_FAIL);
    EXPECT_TRUE(pDispatch.IsEmpty());
    EXPECT_EQ(TakeErrorDescription(), L"match limit exceeded");
    VARIANT_BOOL b = VARIANT_TRUE;
    EXPECT_EQ(m_pRegExp->Test(Bstr(runs), &b), E_FAIL);
    EXPECT_EQ(b, VARIANT_FALSE);
    EXPECT_EQ(TakeErrorDescription(), L"match limit exceeded");
  }
  // Shorter runs cost a few thousand steps at each position: they pass, and
  // the match after them is found.
  std::wstring shortRuns;
  for (int i = 0; i < 200; ++i) shortRuns += std::wstring(10, L'a') + L"c";
  EXPECT_EQ(Find(L"(a+)+[bd]", shortRuns + L"aab"), (Matches{{static_cast<LONG>(shortRuns.size()), 3}}));
  EXPECT_EQ(TakeErrorDescription(), L"(none)");
}

// Elements that cannot be UTF-16 units are read as U+FFFD, the same whether
// the text is matched in place or not.
TEST_F(RegExpTest, ElementsBeyondUtf16UnitsAreReplacementCharacters) {
  if constexpr (sizeof(wchar_t) > 2) {
    const std::wstring text = {L'a', static_cast<wchar_t>(0x1F600), L'b', static_cast<wchar_t>(0xFFFD)};
    EXPECT_EQ(Find(L"\uFFFD", text), (Matches{{1, 1}, {3, 1}}));
    EXPECT_EQ(Find(L"a.b", text), (Matches{{0, 3}}));
    Set(L"a.");
    CoPtr<IDispatch> pDispatch;
    ASSERT_EQ(m_pRegExp->Execute(Bstr(text), pDispatch.Receive()), S_OK);
    CoPtr<IMatchCollection2> pMatches(pDispatch);
    CoPtr<IDispatch> pItem;
    ASSERT_EQ(pMatches->get_Item(0, pItem.Receive()), S_OK);
    CoPtr<IMatch2> pMatch(pItem);
    BSTR value = nullptr;
    ASSERT_EQ(pMatch->get_Value(&value), S_OK);
    EXPECT_EQ(std::wstring(value, SysStringLen(value)), (std::wstring{L'a', static_cast<wchar_t>(0xFFFD)}));
    SysFreeString(value);
  }
}

// The platform's own class finds its matches without objects; they and the
// failures are those of Execute.
TEST_F(RegExpTest, FindAllGivesWhatExecuteGives) {
  CoPtr<IRegExpFindAll_> pFindAll(m_pRegExp);
  ASSERT_FALSE(pFindAll.IsEmpty());
  auto findAll = [&](const std::wstring& text, HRESULT& hr) {
    const LONG* pFound = nullptr;
    UINT nFound = 12345;
    hr = pFindAll->FindAll_(text.empty() ? nullptr : text.data(), static_cast<UINT>(text.size()), &pFound, &nFound);
    Matches result;
    for (UINT i = 0; i < nFound; ++i) result.emplace_back(pFound[2 * i], pFound[2 * i + 1]);
    return result;
  };
  std::wstring runs;
  for (int i = 0; i < 200; ++i) runs += std::wstring(18, L'a') + L"c";
  const std::wstring wide = {L'a', static_cast<wchar_t>(0x10FFFF), L'b', static_cast<wchar_t>(0xFFFD)};
  struct {
    const wchar_t* pattern;
    std::wstring text;
    bool bIgnoreCase;
    bool bGlobal;
  } cases[] = {
      {L"[0-9]+", L"a1b22c333", false, true},
      {L"[0-9]+", L"a1b22c333", false, false},
      {L"x*", L"xab", false, true},
      {L"\\bfox\\b", L"fox Fox foxy", true, true},
      {L"fox", L"fox Fox foxy", true, true},
      {L"fox", L"fox Fox foxy", false, false},
      {L"a", L"", false, true},
      {L"\\uFFFD", wide, false, true},
      {L"a.b", wide, false, true},
      {L"(a+)+[bd]", L"ab" + runs, false, true},
      {L"(", L"(", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pattern));
    Set(c.pattern, c.bIgnoreCase, c.bGlobal);
    CoPtr<IDispatch> pDispatch;
    const HRESULT hr = m_pRegExp->Execute(Bstr(c.text), pDispatch.Receive());
    const std::wstring description = FAILED(hr) ? TakeErrorDescription() : L"(none)";
    HRESULT hrFindAll = S_OK;
    const Matches found = findAll(c.text, hrFindAll);
    EXPECT_EQ(hrFindAll, hr);
    EXPECT_EQ(TakeErrorDescription(), description);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(found, Find(c.text));
    } else {
      EXPECT_EQ(found, Matches{});
    }
  }
}

// Objects made one after another each hand back their own matches: what one
// found stays while others search and go.
TEST_F(RegExpTest, FindAllOfSuccessiveObjects) {
  auto make = [](const wchar_t* pattern) {
    CoPtr<IRegExp2> pRegExp;
    EXPECT_EQ(CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IRegExp2>::uuid(),
                               reinterpret_cast<void**>(pRegExp.Receive())),
              S_OK);
    EXPECT_EQ(pRegExp->put_Pattern(Bstr(pattern)), S_OK);
    EXPECT_EQ(pRegExp->put_Global(VARIANT_TRUE), S_OK);
    return CoPtr<IRegExpFindAll_>(pRegExp);
  };
  std::wstring many;
  for (int i = 0; i < 5000; ++i) many += L"a1 ";
  const std::wstring few = L"b22 b333";
  const LONG* pFound = nullptr;
  UINT nFound = 0;
  {
    CoPtr<IRegExpFindAll_> pFirst = make(L"[0-9]+");
    ASSERT_EQ(pFirst->FindAll_(many.data(), static_cast<UINT>(many.size()), &pFound, &nFound), S_OK);
    EXPECT_EQ(nFound, 5000u);
  }
  CoPtr<IRegExpFindAll_> pSecond = make(L"[0-9]+");
  ASSERT_EQ(pSecond->FindAll_(few.data(), static_cast<UINT>(few.size()), &pFound, &nFound), S_OK);
  {
    CoPtr<IRegExpFindAll_> pThird = make(L"a");
    const LONG* pThirdFound = nullptr;
    UINT nThirdFound = 0;
    ASSERT_EQ(pThird->FindAll_(many.data(), static_cast<UINT>(many.size()), &pThirdFound, &nThirdFound), S_OK);
    EXPECT_EQ(nThirdFound, 5000u);
  }
  ASSERT_EQ(nFound, 2u);
  EXPECT_EQ((Matches{{pFound[0], pFound[1]}, {pFound[2], pFound[3]}}), (Matches{{1, 2}, {5, 3}}));
}

// The same when such an element comes only far into the text, behind many
// matches: the result is that of the whole text read so, nothing of a
// search on the text as it was.
TEST_F(RegExpTest, ElementsBeyondUtf16UnitsLateInTheText) {
  if constexpr (sizeof(wchar_t) > 2) {
    std::wstring text;
    Matches expected;
    for (int i = 0; i < 20000; ++i) {
      expected.emplace_back(static_cast<LONG>(text.size()) + 1, 1);
      text += L"x1 ";
    }
    expected.emplace_back(static_cast<LONG>(text.size()), 1);
    text += static_cast<wchar_t>(0x10FFFF);
    text += L"a";
    EXPECT_EQ(Find(L"[0-9]|\\uFFFD", text), expected);
    EXPECT_EQ(Find(L"[^\\u0000-\\uFFFF]", text), Matches{});
    Set(L"[^\\u0000-\\uFFFF]");
    VARIANT_BOOL b = VARIANT_TRUE;
    EXPECT_EQ(m_pRegExp->Test(Bstr(text), &b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    // Where positions need more steps than the first stage gives them.
    std::wstring shortRuns;
    for (int i = 0; i < 200; ++i) shortRuns += std::wstring(10, L'a') + L"c";
    shortRuns += static_cast<wchar_t>(0x10FFFF);
    EXPECT_EQ(Find(L"(a+)+[bd]|\\uFFFD", shortRuns), (Matches{{static_cast<LONG>(shortRuns.size()) - 1, 1}}));
  }
}

// A pattern of plain characters is found as the engine finds the same
// characters in a group: over every UTF-16 unit, with case and without,
// beside elements beyond UTF-16 units, with matches at every distance from
// the ends of the text.
TEST_F(RegExpTest, PlainPatternsMatchAsTheEngineDoes) {
  auto expectSame = [this](const std::wstring& plain, const std::wstring& text, bool bIgnoreCase, bool bGlobal) {
    SCOPED_TRACE(testing::PrintToString(plain) + (bIgnoreCase ? " ignoring case" : "") + (bGlobal ? "" : " first"));
    Set(L"(?:" + plain + L")", bIgnoreCase, bGlobal);
    const Matches expected = Find(text);
    Set(plain, bIgnoreCase, bGlobal);
    EXPECT_EQ(Find(text), expected);
    VARIANT_BOOL b = VARIANT_FALSE;
    EXPECT_EQ(m_pRegExp->Test(Bstr(text), &b), S_OK);
    EXPECT_EQ(b != VARIANT_FALSE, !expected.empty());
  };
  std::wstring every;
  for (unsigned u = 0; u <= 0xFFFF; ++u) every += static_cast<wchar_t>(u);
  if constexpr (sizeof(wchar_t) > 2) {
    for (unsigned u : {0x10000u | 'a', 0x10000u | 'A', 0x10000u | '1', 0x1F600u, 0x10FFFFu})
      every += static_cast<wchar_t>(u);
  }
  for (wchar_t c = 0x20; c < 0x7F; ++c) {
    if (std::wstring_view(L"\\^$.|?*+()[]{}").find(c) != std::wstring_view::npos) continue;
    for (bool bIgnoreCase : {false, true}) expectSame(std::wstring(1, c), every, bIgnoreCase, true);
  }
  struct {
    std::wstring plain;
    std::wstring text;
  } cases[] = {
      {L"fox", L"fox Fox FOX fOx foxfox f0x fo"},
      {L"aa", L"aaaaa"},
      {L"Kk", L"KK kk \u212Ak K\u212A Kk"},
      {L"ss", L"\u017Fs SS s\u017F sS"},
      {L"\u00E9t\u00E9", L"\u00E9t\u00E9 \u00C9T\u00C9"},
      {std::wstring(1, wchar_t(0xD83D)) + L"b", std::wstring(L"a") + wchar_t(0xD83D) + L"b" + wchar_t(0xD83D)},
      {L"a b", L"a b a  b A B"},
  };
  for (const auto& c : cases)
    for (bool bIgnoreCase : {false, true})
      for (bool bGlobal : {true, false}) expectSame(c.plain, c.text, bIgnoreCase, bGlobal);
  if constexpr (sizeof(wchar_t) > 2) {
    const std::wstring wide = {L'f', static_cast<wchar_t>(0x10000 | 'o'), L'x', L' ', L'f', L'o',
                               L'x', static_cast<wchar_t>(0x1F600)};
    for (bool bIgnoreCase : {false, true}) expectSame(L"fox", wide, bIgnoreCase, true);
  }
  // Word boundaries beside the characters, with every unit as the neighbour.
  for (const std::wstring core : {L"fox", L"-", L"1", L"_a"}) {
    std::wstring text;
    for (unsigned u = 0; u <= 0xFFFF; ++u) text += static_cast<wchar_t>(u) + core + static_cast<wchar_t>(u);
    if constexpr (sizeof(wchar_t) > 2)
      text += static_cast<wchar_t>(0x10000 | 'a') + core + static_cast<wchar_t>(0x1F600);
    text += core;
    for (bool bIgnoreCase : {false, true})
      for (const std::wstring& plain : {L"\\b" + core + L"\\b", L"\\b" + core, core + L"\\b"})
        expectSame(plain, text, bIgnoreCase, true);
  }
  for (bool bIgnoreCase : {false, true}) {
    expectSame(L"\\bfox\\b", L"fox foxfox Fox, (FOX) foxy xfox fox", bIgnoreCase, true);
    expectSame(L"\\bfox\\b", L"foxfox fox", bIgnoreCase, false);
    for (const wchar_t* text : {L"foxa", L"afox", L"fox_", L"1fox"}) expectSame(L"\\bfox\\b", text, bIgnoreCase, true);
    expectSame(L"\\b\\b", L"ab cd", bIgnoreCase, true);
    expectSame(L"\\bb", L"ab b", bIgnoreCase, true);
    expectSame(L"\\\\b", L"a\\b", bIgnoreCase, true);
  }

  // Lengths around and beyond a vector's, matches near both ends.
  const std::wstring letters = L"abcdefghijklmnopqrst";
  for (std::size_t nLength : {1u, 2u, 7u, 8u, 9u, 17u}) {
    const std::wstring plain = letters.substr(0, nLength);
    for (std::size_t nBefore = 0; nBefore < 20; ++nBefore) {
      const std::wstring text = std::wstring(nBefore, L'a') + plain + L"x" + plain.substr(0, nLength - 1) + L"A" +
                                std::wstring(nBefore % 9, L'b') + plain;
      expectSame(plain, text, nBefore % 2 == 1, true);
    }
  }
}

// One class repeated is found as the engine finds the class repeated in a
// group: runs of every length from every position of a vector, over every
// UTF-16 unit, beside elements beyond them, with case and without.
TEST_F(RegExpTest, ClassRepeatsMatchAsTheEngineDoes) {
  auto expectSame = [this](const std::wstring& item, const std::wstring& text, bool bIgnoreCase, bool bGlobal) {
    SCOPED_TRACE(testing::PrintToString(item) + (bIgnoreCase ? " ignoring case" : "") + (bGlobal ? "" : " first"));
    Set(L"(?:" + item + L")+", bIgnoreCase, bGlobal);
    const Matches expected = Find(text);
    Set(item + L"+", bIgnoreCase, bGlobal);
    EXPECT_EQ(Find(text), expected);
    VARIANT_BOOL b = VARIANT_FALSE;
    EXPECT_EQ(m_pRegExp->Test(Bstr(text), &b), S_OK);
    EXPECT_EQ(b != VARIANT_FALSE, !expected.empty());
  };
  std::wstring text;
  for (unsigned u = 0; u <= 0xFFFF; ++u) text += static_cast<wchar_t>(u);
  const std::wstring members = L"0a9Z_ \tkKs\u212A\u017F5fF";
  for (std::size_t nBefore = 0; nBefore < 9; ++nBefore)
    for (std::size_t nLength = 1; nLength <= 20; ++nLength) {
      text += std::wstring(nBefore, L'-');
      for (std::size_t i = 0; i < nLength; ++i) text += members[(nBefore + i) % members.size()];
    }
  if constexpr (sizeof(wchar_t) > 2) {
    for (unsigned u : {0x10000u | '1', 0x10000u | 'a', 0x1F600u, 0x10FFFFu, 0x80000030u}) {
      text += static_cast<wchar_t>(u);
      text += L"12";
      text += static_cast<wchar_t>(u);
    }
  }
  text += std::wstring(1000, L'7') + L"x" + std::wstring(33, L'b');
  for (const wchar_t* item : {L"[0-9]", L"\\d", L"\\w", L"\\s", L"[a-z]", L"[A-Fa-f0-9]", L"[a-z_]", L"[k]", L"[Ks]",
                              L"[0-9\\s]", L"[_\\d]", L"[\\w\\s]", L"[^0-9]", L"[0-9a-]"})
    for (bool bIgnoreCase : {false, true}) {
      expectSame(item, text, bIgnoreCase, true);
      expectSame(item, text, bIgnoreCase, false);
    }
  for (const wchar_t* shortText : {L"", L"1", L"12345678", L"123456789", L"a1"})
    expectSame(L"\\d", shortText, false, true);
}

// Ignoring case, a class holding K or S is the engine's to search: over a
// long enough run it fails, and so does the search, whatever the form.
TEST_F(RegExpTest, LongRunsOfCaselessClassesFailAsTheEngineDoes) {
  const std::wstring text(4'000'000, L'a');
  struct {
    const wchar_t* pattern;
    HRESULT hr;
  } cases[] = {{L"\\w+", E_OUTOFMEMORY}, {L"[a-z_]+", E_OUTOFMEMORY}, {L"[a-j]+", S_OK}, {L"[A-Fa-f]+", S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.pattern)));
    Set(c.pattern, true);
    CoPtr<IDispatch> pDispatch;
    EXPECT_EQ(m_pRegExp->Execute(Bstr(text), pDispatch.Receive()), c.hr);
  }
}

TEST_F(RegExpTest, NotImplementedParts) {
  CoPtr<IDispatch> pDispatch;
  ASSERT_EQ(m_pRegExp->Execute(Bstr(L"a"), pDispatch.Receive()), S_OK);
  CoPtr<IMatchCollection2> pMatches(pDispatch);
  CoPtr<IUnknown> pEnum;
  EXPECT_EQ(pMatches->get__NewEnum(pEnum.Receive()), E_NOTIMPL);
  BSTR out = nullptr;
  EXPECT_EQ(m_pRegExp->Replace(Bstr(L"a"), RegExpReplaceArg_{}, &out), E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
