// All matches over 10 MB of text (as UTF-16, 5 Mi units) through the RegExp
// class, driven exactly as a caller does: create, set the pattern and flags,
// Execute on the caller's BSTR (made once, as a caller holds its text), then
// the count and every match's position and length.
// BM_<case>_FindAll: the same through the class's own IRegExpFindAll_, which
// finds the matches in the caller's text and hands back their positions and
// lengths, as the peers keep them.
// BM_<case>_Collector: the same matches through the library's own API, the
// regular-expression collector filling a replacement plan (as
// TextReplaceRegExp does) from the caller's wide text, the plan emptied
// again each time (its storage kept, as the peers keep theirs).
// Bytes per second count 2 bytes per UTF-16 unit. The peers run PCRE2 directly
// (16-bit JIT on UTF-16 text, 32-bit JIT on the same wchar_t text) with the
// same options and the same stepping after empty matches, keeping every
// match's position and length; the "ratio" counter of each peer is its time
// over that of the class driven through COM, "ratio_findall" and
// "ratio_collector" over those of the other two, for the same pattern (above
// 1: ours faster).
// BM_Runaway* run catastrophic searches over long texts once and report how
// long the call took, its peak memory and whether it failed as it should.
#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

constexpr int kUnits = 5 * 1024 * 1024;

// English-like prose with a number every few words and some capitals, made
// from a fixed seed so every run sees the same text.
const std::wstring& Text() {
  static const std::wstring s_Text = [] {
    static const wchar_t* const kWords[] = {
        L"the",    L"quick", L"brown", L"fox",     L"jumps",   L"over",  L"lazy",  L"dog",    L"and",
        L"then",   L"runs",  L"away",  L"into",    L"forest",  L"where", L"it",    L"finds",  L"a",
        L"river",  L"Fox",   L"FOX",   L"market",  L"report",  L"shows", L"sales", L"rising", L"in",
        L"spring", L"of",    L"year",  L"company", L"records", L"with",  L"total", L"number", L"orders"};
    std::uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) & 0x7FFF;
    };
    std::wstring text;
    text.reserve(kUnits + 32);
    while (text.size() < static_cast<size_t>(kUnits)) {
      if (next() % 10 == 0) {
        text += std::to_wstring(next() % 100000);
      } else {
        text += kWords[next() % (sizeof kWords / sizeof kWords[0])];
      }
      text += next() % 12 == 0 ? L".\n" : L" ";
    }
    text.resize(kUnits);
    return text;
  }();
  return s_Text;
}

// Uninitialises only what it initialised.
struct ComApartment {
  ComApartment() : m_bInitialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (m_bInitialised) CoUninitialize();
  }
  bool m_bInitialised;
};

// Our seconds per iteration for each benchmark name, for the peers' ratios.
std::map<std::string, double>& OurSeconds() {
  static std::map<std::string, double> s_Seconds;
  return s_Seconds;
}

using Clock = std::chrono::steady_clock;

void FindAll(benchmark::State& state, const wchar_t* pattern, bool bIgnoreCase, const char* name) {
  ComApartment apartment;
  const std::wstring& text = Text();
  LONG nMatches = 0;
  std::int64_t nSum = 0;
  ComString sText(LightStringT<wchar_t>(text.data(), static_cast<int>(text.size())));
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    CoPtr<IRegExp2> pRegExp;
    CheckComError(CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IRegExp2>::uuid(),
                                   reinterpret_cast<void**>(pRegExp.Receive())));
    ComString sPattern{LightStringT<wchar_t>(pattern)};
    CheckComError(pRegExp->put_Pattern(sPattern.bstr()));
    CheckComError(pRegExp->put_IgnoreCase(bIgnoreCase ? VARIANT_TRUE : VARIANT_FALSE));
    CheckComError(pRegExp->put_Global(VARIANT_TRUE));
    CoPtr<IDispatch> pDispatch;
    CheckComError(pRegExp->Execute(sText.bstr(), pDispatch.Receive()));
    CoPtr<IMatchCollection2> pMatches(pDispatch);
    CheckComError(pMatches->get_Count(&nMatches));
    for (LONG i = 0; i < nMatches; ++i) {
      CoPtr<IDispatch> pItem;
      CheckComError(pMatches->get_Item(i, pItem.Receive()));
      CoPtr<IMatch2> pMatch(pItem);
      LONG nFirst = 0, nLength = 0;
      CheckComError(pMatch->get_FirstIndex(&nFirst));
      CheckComError(pMatch->get_Length(&nLength));
      nSum += nFirst + nLength;
    }
    benchmark::DoNotOptimize(nSum);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (state.iterations() > 0) OurSeconds()[name] = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()) * 2);
  state.counters["matches"] = static_cast<double>(nMatches);
}

void FindAllDirect(benchmark::State& state, const wchar_t* pattern, bool bIgnoreCase, const char* name) {
  ComApartment apartment;
  const std::wstring& text = Text();
  UINT nMatches = 0;
  std::int64_t nSum = 0;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    CoPtr<IRegExp2> pRegExp;
    CheckComError(CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IRegExp2>::uuid(),
                                   reinterpret_cast<void**>(pRegExp.Receive())));
    ComString sPattern{LightStringT<wchar_t>(pattern)};
    CheckComError(pRegExp->put_Pattern(sPattern.bstr()));
    CheckComError(pRegExp->put_IgnoreCase(bIgnoreCase ? VARIANT_TRUE : VARIANT_FALSE));
    CheckComError(pRegExp->put_Global(VARIANT_TRUE));
    CoPtr<IRegExpFindAll_> pFindAll(pRegExp);
    const LONG* pFound = nullptr;
    CheckComError(pFindAll->FindAll_(text.data(), static_cast<UINT>(text.size()), &pFound, &nMatches));
    for (UINT i = 0; i < nMatches; ++i) nSum += pFound[2 * i] + pFound[2 * i + 1];
    benchmark::DoNotOptimize(nSum);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (state.iterations() > 0)
    OurSeconds()[std::string(name) + "_FindAll"] = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()) * 2);
  state.counters["matches"] = static_cast<double>(nMatches);
}

void Collect(benchmark::State& state, const wchar_t* pattern, bool bIgnoreCase, const char* name) {
  ComApartment apartment;
  const std::wstring& text = Text();
  const LightStringT<wchar_t> sText(text.data(), static_cast<int>(text.size()));
  ArrayT<TextReplacementT<wchar_t>> plan;
  int nMatches = 0;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    TextReplacementCollector_RegExp collector(StringT<wchar_t>(pattern), StringT<wchar_t>(L"-"), bIgnoreCase);
    collector.Execute(sText, plan);
    nMatches = plan.GetCount();
    benchmark::DoNotOptimize(plan.GetData());
    plan.SetCount(0);  // keeps the storage, as the peers keep their vector's
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (state.iterations() > 0)
    OurSeconds()[std::string(name) + "_Collector"] = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()) * 2);
  state.counters["matches"] = static_cast<double>(nMatches);
}

std::uint32_t PeerOptions(bool bIgnoreCase) {
  return PCRE2_NEVER_UTF | (bIgnoreCase ? PCRE2_CASELESS | PCRE2_UCP : PCRE2_NEVER_UCP);
}

void Ratio(benchmark::State& state, const char* name, double seconds) {
  if (state.iterations() == 0) return;
  const double perIteration = seconds / static_cast<double>(state.iterations());
  auto it = OurSeconds().find(name);
  if (it != OurSeconds().end()) state.counters["ratio"] = perIteration / it->second;
  it = OurSeconds().find(std::string(name) + "_FindAll");
  if (it != OurSeconds().end()) state.counters["ratio_findall"] = perIteration / it->second;
  it = OurSeconds().find(std::string(name) + "_Collector");
  if (it != OurSeconds().end()) state.counters["ratio_collector"] = perIteration / it->second;
}

// Every match's offsets kept, as our collection keeps them.
template <class Unit, class Code, class Compile, class Jit, class Create, class Match, class Ovector>
void PeerFindAll(benchmark::State& state, const wchar_t* pattern, bool bIgnoreCase, const char* name,
                 const std::basic_string<Unit>& text, Compile compile, Jit jit, Create create, Match match,
                 Ovector ovector) {
  std::basic_string<Unit> sPattern(pattern, pattern + std::wcslen(pattern));
  int nError = 0;
  PCRE2_SIZE nErrorOffset = 0;
  Code* pCode = compile(sPattern.data(), sPattern.size(), PeerOptions(bIgnoreCase), &nError, &nErrorOffset);
  jit(pCode);
  auto* pData = create(pCode);
  std::vector<std::pair<std::size_t, std::size_t>> matches;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    matches.clear();
    std::size_t nOffset = 0;
    while (nOffset <= text.size()) {
      if (match(pCode, text.data(), text.size(), nOffset, pData) < 0) break;
      const PCRE2_SIZE* p = ovector(pData);
      matches.emplace_back(p[0], p[1] - p[0]);
      nOffset = p[1] > p[0] ? p[1] : p[0] + 1;
    }
    benchmark::DoNotOptimize(matches.data());
  }
  Ratio(state, name, std::chrono::duration<double>(Clock::now() - t0).count());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()) * 2);
  state.counters["matches"] = static_cast<double>(matches.size());
}

void Peer16(benchmark::State& state, const wchar_t* pattern, bool bIgnoreCase, const char* name) {
  static const std::u16string s_Text(Text().begin(), Text().end());
  PeerFindAll<char16_t, pcre2_code_16>(
      state, pattern, bIgnoreCase, name, s_Text,
      [](const char16_t* p, std::size_t n, std::uint32_t o, int* e, PCRE2_SIZE* eo) {
        return pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(p), n, o, e, eo, nullptr);
      },
      [](pcre2_code_16* c) { pcre2_jit_compile_16(c, PCRE2_JIT_COMPLETE); },
      [](pcre2_code_16* c) { return pcre2_match_data_create_from_pattern_16(c, nullptr); },
      [](pcre2_code_16* c, const char16_t* s, std::size_t n, std::size_t o, pcre2_match_data_16* d) {
        return pcre2_jit_match_16(c, reinterpret_cast<PCRE2_SPTR16>(s), n, o, 0, d, nullptr);
      },
      [](pcre2_match_data_16* d) { return pcre2_get_ovector_pointer_16(d); });
}

void Peer32(benchmark::State& state, const wchar_t* pattern, bool bIgnoreCase, const char* name) {
  PeerFindAll<wchar_t, pcre2_code_32>(
      state, pattern, bIgnoreCase, name, Text(),
      [](const wchar_t* p, std::size_t n, std::uint32_t o, int* e, PCRE2_SIZE* eo) {
        return pcre2_compile_32(reinterpret_cast<PCRE2_SPTR32>(p), n, o, e, eo, nullptr);
      },
      [](pcre2_code_32* c) { pcre2_jit_compile_32(c, PCRE2_JIT_COMPLETE); },
      [](pcre2_code_32* c) { return pcre2_match_data_create_from_pattern_32(c, nullptr); },
      [](pcre2_code_32* c, const wchar_t* s, std::size_t n, std::size_t o, pcre2_match_data_32* d) {
        return pcre2_jit_match_32(c, reinterpret_cast<PCRE2_SPTR32>(s), n, o, 0, d, nullptr);
      },
      [](pcre2_match_data_32* d) { return pcre2_get_ovector_pointer_32(d); });
}

#define QUARN_REGEXP_CASE(name, pattern, ignoreCase)                                     \
  void BM_##name(benchmark::State& state) { FindAll(state, pattern, ignoreCase, #name); } \
  void BM_##name##_FindAll(benchmark::State& state) { FindAllDirect(state, pattern, ignoreCase, #name); } \
  void BM_##name##_Collector(benchmark::State& state) { Collect(state, pattern, ignoreCase, #name); } \
  void BM_##name##_Pcre2_16(benchmark::State& state) { Peer16(state, pattern, ignoreCase, #name); } \
  void BM_##name##_Pcre2_32(benchmark::State& state) { Peer32(state, pattern, ignoreCase, #name); }

QUARN_REGEXP_CASE(Digits, L"[0-9]+", false)
QUARN_REGEXP_CASE(WordIgnoreCase, L"fox", true)
QUARN_REGEXP_CASE(WordBoundedIgnoreCase, L"\\bfox\\b", true)
QUARN_REGEXP_CASE(WordExact, L"fox", false)

// One call over a long text that must end with an error: its time and the
// process's peak memory afterwards.
void Runaway(benchmark::State& state, const wchar_t* pattern, const std::wstring& text) {
  ComApartment apartment;
  HRESULT hr = S_OK;
  for (auto _ : state) {
    CoPtr<IRegExp2> pRegExp;
    CheckComError(CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IRegExp2>::uuid(),
                                   reinterpret_cast<void**>(pRegExp.Receive())));
    ComString sPattern{LightStringT<wchar_t>(pattern)};
    CheckComError(pRegExp->put_Pattern(sPattern.bstr()));
    CheckComError(pRegExp->put_Global(VARIANT_TRUE));
    ComString sText(LightStringT<wchar_t>(text.data(), static_cast<int>(text.size())));
    CoPtr<IDispatch> pDispatch;
    hr = pRegExp->Execute(sText.bstr(), pDispatch.Receive());
  }
  if (SUCCEEDED(hr)) state.SkipWithError("the runaway search succeeded");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["hr"] = static_cast<double>(static_cast<std::uint32_t>(hr));
}

void BM_RunawayNestedQuantifiers(benchmark::State& state) {
  std::wstring text;
  while (text.size() < 1900000) text += std::wstring(18, L'a') + L"c";
  Runaway(state, L"(a+)+b", text);
}
void BM_RunawayDeepGroup(benchmark::State& state) {
  std::wstring text;
  while (text.size() < 10000000) text += L"ab";
  Runaway(state, L"((a|b)*)c", text);
}

}  // namespace

#define QUARN_REGEXP_BENCH(name)                                                   \
  BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)->MinTime(2.0);              \
  BENCHMARK(BM_##name##_FindAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);     \
  BENCHMARK(BM_##name##_Collector)->Unit(benchmark::kMillisecond)->MinTime(2.0);   \
  BENCHMARK(BM_##name##_Pcre2_16)->Unit(benchmark::kMillisecond)->MinTime(2.0);   \
  BENCHMARK(BM_##name##_Pcre2_32)->Unit(benchmark::kMillisecond)->MinTime(2.0)

QUARN_REGEXP_BENCH(Digits);
QUARN_REGEXP_BENCH(WordIgnoreCase);
QUARN_REGEXP_BENCH(WordBoundedIgnoreCase);
QUARN_REGEXP_BENCH(WordExact);
BENCHMARK(BM_RunawayNestedQuantifiers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RunawayDeepGroup)->Unit(benchmark::kMillisecond)->Iterations(1);
