// All matches over 10 MB of text (as UTF-16, 5 Mi units) through the RegExp
// class, driven exactly as a caller does: create, set the pattern and flags,
// Execute on a BSTR, then the count and every match's position and length.
// Bytes per second count 2 bytes per UTF-16 unit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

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

void FindAll(benchmark::State& state, const wchar_t* pattern, bool bIgnoreCase) {
  ComApartment apartment;
  const std::wstring& text = Text();
  LONG nMatches = 0;
  std::int64_t nSum = 0;
  for (auto _ : state) {
    CoPtr<IRegExp2> pRegExp;
    CheckComError(CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IRegExp2>::uuid(),
                                   reinterpret_cast<void**>(pRegExp.Receive())));
    ComString sPattern{LightStringT<wchar_t>(pattern)};
    CheckComError(pRegExp->put_Pattern(sPattern.bstr()));
    CheckComError(pRegExp->put_IgnoreCase(bIgnoreCase ? VARIANT_TRUE : VARIANT_FALSE));
    CheckComError(pRegExp->put_Global(VARIANT_TRUE));
    ComString sText(LightStringT<wchar_t>(text.data(), static_cast<int>(text.size())));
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
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()) * 2);
  state.counters["matches"] = static_cast<double>(nMatches);
}

void BM_Digits(benchmark::State& state) { FindAll(state, L"[0-9]+", false); }
void BM_WordIgnoreCase(benchmark::State& state) { FindAll(state, L"fox", true); }
void BM_WordBoundedIgnoreCase(benchmark::State& state) { FindAll(state, L"\\bfox\\b", true); }
void BM_WordExact(benchmark::State& state) { FindAll(state, L"fox", false); }

}  // namespace

BENCHMARK(BM_Digits)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WordIgnoreCase)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WordBoundedIgnoreCase)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WordExact)->Unit(benchmark::kMillisecond)->MinTime(2.0);
