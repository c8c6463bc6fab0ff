#include "quarn/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

StringW W(const wchar_t* s) { return StringW(s); }
std::wstring Std(const StringW& s) { return std::wstring(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }

class TextRegExp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(TextRegExp, ReplacesEveryMatchByTheLiteralText) {
  const struct {
    const wchar_t* text;
    const wchar_t* pattern;
    const wchar_t* replace;
    bool bIgnoreCase;
    const wchar_t* result;
    int nCount;
  } cases[] = {
      {L"a1b22c333", L"[0-9]+", L"-", false, L"a-b-c-", 3},
      // No group references: "$1" and "$&" stay as they are.
      {L"abc", L"(b)", L"$1$&", false, L"a$1$&c", 1},
      {L"ABC abc", L"abc", L"x", true, L"x x", 2},
      {L"ABC abc", L"abc", L"x", false, L"ABC x", 1},
      {L"ÉTÉ été", L"été", L"x", true, L"x x", 2},
      // Empty matches insert the text.
      {L"ab", L"x*", L"-", false, L"-a-b-", 3},
      {L"abc", L"z", L"-", false, L"abc", 0},
  };
  for (const auto& c : cases) {
    StringW text = W(c.text);
    EXPECT_EQ(c.nCount, TextReplaceRegExp(text, W(c.pattern), W(c.replace), c.bIgnoreCase)) << c.pattern;
    EXPECT_EQ(std::wstring(c.result), Std(text)) << c.pattern;
  }
}

TEST_F(TextRegExp, CollectorAppendsItsEntries) {
  TextReplacementCollector_RegExp collector(W(L"[0-9]+"), W(L"#"), false);
  ArrayT<TextReplacementT<wchar_t>> plan;
  plan.Add(TextReplacementT<wchar_t>(0, 1, W(L"first")));
  std::wstring text =
      L"x12y\xD835\xDC00"
      L"3";  // a surrogate pair counts two units
  collector.Execute(LightStringW(text.data(), static_cast<int>(text.size())), plan);
  ASSERT_EQ(3, plan.GetCount());
  EXPECT_EQ(L"first", Std(plan[0].Text));
  EXPECT_EQ(1, plan[1].Pos);
  EXPECT_EQ(2, plan[1].Len);
  EXPECT_EQ(6, plan[2].Pos);
  EXPECT_EQ(1, plan[2].Len);
  EXPECT_EQ(L"#", Std(plan[2].Text));
}

// Every entry carries the replacement text; once the plan and the collector
// are gone, nothing else holds it.
TEST_F(TextRegExp, CollectorEntriesLetGoOfTheReplacementText) {
  StringW sReplace = W(L"-");
  {
    TextReplacementCollector_RegExp collector(W(L"[0-9]"), sReplace, false);
    ArrayT<TextReplacementT<wchar_t>> plan;
    collector.Execute(LightStringW(L"1a2b3"), plan);
    collector.Execute(LightStringW(L"45"), plan);
    ASSERT_EQ(5, plan.GetCount());
    for (int i = 0; i < plan.GetCount(); ++i) EXPECT_EQ(sReplace.GetBuffer(), plan[i].Text.GetBuffer());
    plan.Remove(1, 2);
    plan.SetCount(1);
  }
  EXPECT_FALSE(sReplace.IsShared());
}

using Plan = ArrayT<TextReplacementT<wchar_t>>;

// A plan gives back the texts of each run of consecutive entries sharing a
// buffer at once. Whatever the runs and however the entries go, each
// reference is given back once: a buffer given back too often is freed
// under its other holders (the sanitizers see the use after free or the
// second free), one given back too rarely stays shared or leaks.
TEST(TextReplacementPlan, EntriesGiveBackTheirTextsExactlyOnce) {
  StringW a(L"aaa"), b(L"bbb"), empty;
  StringW apart(L"aaa");  // equal to a in its own buffer: a run of its own
  const StringW* const texts[] = {&a, &a, &b, &a, &empty, &empty, &apart, &apart, &a, &a, &a};
  const int nTexts = static_cast<int>(std::size(texts));
  const struct {
    const char* name;
    std::function<void(Plan&)> change;
    int nLeft;  // the entries kept, from the front
  } ways[] = {
      {"SetCount(0)", [](Plan& p) { p.SetCount(0); }, 0},
      {"SetCount(3)", [](Plan& p) { p.SetCount(3); }, 3},
      {"Remove the middle", [](Plan& p) { p.Remove(3, 5); }, -1},
      {"RemoveAll", [](Plan& p) { p.RemoveAll(); }, 0},
      {"PreAlloc into a new block", [](Plan& p) { p.PreAlloc(p.GetCapacity() + 1); }, nTexts},
      {"the plan's end", [](Plan&) {}, nTexts},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    {
      Plan plan;
      for (int i = 0; i < nTexts; ++i) plan.Add(TextReplacementT<wchar_t>(i, 1, *texts[i]));
      way.change(plan);
      std::vector<int> kept;
      for (int i = 0; i < (way.nLeft < 0 ? 3 : way.nLeft); ++i) kept.push_back(i);
      if (way.nLeft < 0) kept.insert(kept.end(), {8, 9, 10});
      ASSERT_EQ(static_cast<int>(kept.size()), plan.GetCount());
      for (int i = 0; i < plan.GetCount(); ++i) {
        EXPECT_EQ(kept[i], plan[i].Pos);
        EXPECT_EQ(texts[kept[i]]->GetBuffer(), plan[i].Text.GetBuffer());
        EXPECT_EQ(Std(*texts[kept[i]]), Std(plan[i].Text));
      }
      EXPECT_EQ(plan.GetCount() > 0, a.IsShared());
    }
    for (const StringW* s : {&a, &b, &apart}) EXPECT_FALSE(s->IsShared());
  }

  // The last references, held by the plan alone, free the text with the
  // run that gives them back.
  Plan plan;
  {
    StringW only(L"only");
    for (int i = 0; i < 4; ++i) plan.Add(TextReplacementT<wchar_t>(i, 1, only));
  }
  plan.Add(TextReplacementT<wchar_t>(4, 1, a));
  plan.SetCount(2);
  EXPECT_EQ(L"only", Std(plan[1].Text));
  EXPECT_FALSE(a.IsShared());
  plan.SetCount(0);
}

// Plans on several threads whose runs share the same two buffers, each
// emptied on its own thread at the same time as the others.
TEST(TextReplacementPlan, PlansSharingTextsMayBeEmptiedOnManyThreads) {
  constexpr int kThreads = 4, kEntries = 3000;
  StringW a(L"shared"), b(L"other");
  std::vector<Plan> plans(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    plans[t].PreAlloc(kEntries);
    for (int i = 0; i < kEntries; ++i) plans[t].Add(TextReplacementT<wchar_t>(i, 1, (i / (t + 1)) % 3 == 0 ? b : a));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&plan = plans[t], t] {
      if (t % 2 == 0) {
        plan.SetCount(kEntries / 3);
        plan.SetCount(0);
      } else {
        plan.RemoveAll();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(a.IsShared());
  EXPECT_FALSE(b.IsShared());
}

TEST_F(TextRegExp, FindFiltersTheGlobalSearchByStart) {
  const struct {
    const wchar_t* text;
    const wchar_t* pattern;
    int nStart;
    int nPos;
    int nLength;
  } cases[] = {
      {L"x12y34", L"[0-9]+", 0, 1, 2},
      {L"x12y34", L"[0-9]+", 2, 4, 2},
      {L"x12y34", L"[0-9]+", 5, -1, 0},
      // The search runs from the beginning: the match at 0 hides the one that
      // would begin at 1.
      {L"aaa", L"aa", 1, -1, 0},
      {L"aaaa", L"aa", 1, 2, 2},
      {L"", L"a*", 0, 0, 0},
  };
  for (const auto& c : cases) {
    int nLength = 12345;
    EXPECT_EQ(c.nPos, TextFindRegExp(W(c.text), c.nStart, W(c.pattern), false, nLength)) << c.text << " " << c.nStart;
    EXPECT_EQ(c.nLength, nLength) << c.text << " " << c.nStart;
  }
  int nLength = 0;
  EXPECT_EQ(2, TextFindRegExp(W(L"abABab"), 1, W(L"ab"), true, nLength));
  EXPECT_EQ(4, TextFindRegExp(W(L"abABab"), 1, W(L"ab"), false, nLength));
}

// The pattern is tried before the text is searched, and the component's
// own message reaches the caller.
TEST_F(TextRegExp, InvalidPatternFailsBeforeAnySearch) {
  CoPtr<IRegExp2> pRegExp;
  ASSERT_EQ(S_OK, CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IRegExp2>::uuid(),
                                   reinterpret_cast<void**>(pRegExp.Receive())));
  ComString sPattern(W(L"("));
  ASSERT_EQ(S_OK, pRegExp->put_Pattern(sPattern.bstr()));
  VARIANT_BOOL bMatch = VARIANT_FALSE;
  const HRESULT hr = pRegExp->Test(nullptr, &bMatch);
  ASSERT_TRUE(FAILED(hr));
  const StringW sEngineMessage = GetMessageFromComError(hr);
  ASSERT_FALSE(sEngineMessage.IsEmpty());

  StringW text = W(L"a(b");
  try {
    TextReplaceRegExp(text, W(L"("), W(L"x"), false);
    ADD_FAILURE() << "no exception";
  } catch (const SysErrorException& e) {
    EXPECT_EQ(static_cast<DWORD>(hr), e.GetCode());
    StringA sExpected;
    sExpected.Copy(sEngineMessage.GetBuffer(), sEngineMessage.GetLength());
    EXPECT_EQ(std::string(sExpected.GetBuffer()), e.GetMessage());
  }
  EXPECT_EQ(L"a(b", Std(text));

  TextReplacementCollector_RegExp collector(W(L"[a"), W(L"x"), false);
  ArrayT<TextReplacementT<wchar_t>> plan;
  plan.Add(TextReplacementT<wchar_t>(0, 0, W(L"kept")));
  EXPECT_THROW(collector.Execute(LightStringW(L"[a"), plan), SysErrorException);
  EXPECT_EQ(1, plan.GetCount());
  int nLength = 7;
  EXPECT_THROW(TextFindRegExp(W(L"abc"), 0, W(L"a{2,1}"), false, nLength), SysErrorException);
}

// A search that fails part way (here a runaway backtracking after a first
// match) fails the whole call with the component's message: no plan entry,
// no change to the text, and no early match for the finder either.
TEST_F(TextRegExp, FailedSearchChangesNothing) {
  std::wstring runs = L"ab";
  for (int i = 0; i < 200; ++i) runs += std::wstring(18, L'a') + L"c";
  const StringW pattern = W(L"(a+)+[bd]");
  StringW text(runs.data(), static_cast<int>(runs.size()));
  try {
    TextReplaceRegExp(text, pattern, W(L"x"), false);
    ADD_FAILURE() << "no exception";
  } catch (const SysErrorException& e) {
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), e.GetCode());
    EXPECT_EQ(std::string("match limit exceeded"), e.GetMessage());
  }
  EXPECT_EQ(runs, Std(text));
  TextReplacementCollector_RegExp collector(pattern, W(L"x"), false);
  ArrayT<TextReplacementT<wchar_t>> plan;
  EXPECT_THROW(collector.Execute(text, plan), SysErrorException);
  EXPECT_EQ(0, plan.GetCount());
  int nLength = 7;
  EXPECT_THROW(TextFindRegExp(text, 0, pattern, false, nLength), SysErrorException);
  EXPECT_EQ(7, nLength);
}

// Elements of the caller's text that cannot be UTF-16 units read as U+FFFD,
// as they do through the component's Execute.
TEST_F(TextRegExp, ElementsBeyondUtf16UnitsAreReplacementCharacters) {
  if constexpr (sizeof(wchar_t) > 2) {
    const wchar_t units[] = {L'a', static_cast<wchar_t>(0x1F600), L'b', static_cast<wchar_t>(0xFFFD)};
    StringW text(units, 4);
    EXPECT_EQ(2, TextReplaceRegExp(text, W(L"\uFFFD"), W(L"-"), false));
    EXPECT_EQ(L"a-b-", Std(text));
    int nLength = 0;
    EXPECT_EQ(0, TextFindRegExp(LightStringW(units, 4), 0, W(L"a.b"), false, nLength));
    EXPECT_EQ(3, nLength);
    EXPECT_EQ(-1, TextFindRegExp(LightStringW(units, 4), 0, W(L"[^\\u0000-\\uFFFF]"), false, nLength));
  }
}

// The library never initialises COM: a thread without it gets the failure.
TEST(TextRegExpWithoutCom, FailsWithTheComError) {
  DWORD nCode = 0;
  std::thread([&] {
    int nLength = 0;
    try {
      TextFindRegExp(W(L"abc"), 0, W(L"b"), false, nLength);
    } catch (const SysErrorException& e) {
      nCode = e.GetCode();
    }
  }).join();
  EXPECT_EQ(static_cast<DWORD>(CO_E_NOTINITIALIZED), nCode);
}

}  // namespace
