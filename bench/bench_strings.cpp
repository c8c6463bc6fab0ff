// String library speeds: conversion throughput, per-call costs of the
// comparisons a text search makes, hashing and copy-on-write copies.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Text with a share of non-ASCII characters (percent), for a code page.
std::wstring MakeText(int nLength, int nPercent, const std::wstring& alphabet) {
  std::mt19937 rng(42);
  std::wstring s;
  s.reserve(static_cast<size_t>(nLength));
  for (int i = 0; i < nLength; ++i) {
    if (static_cast<int>(rng() % 100) < nPercent) {
      s += alphabet[rng() % alphabet.size()];
    } else {
      s += static_cast<wchar_t>(L'a' + rng() % 26);
    }
  }
  return s;
}

const std::wstring kWestern = L"\u00E9\u00E8\u00FC\u00F6\u00E4\u20AC\u00DF\u00C9";
const std::wstring kKanji = L"\u65E5\u672C\u8A9E\u6587\u5B57\u30A2\u30AB\uFF76";

void ToWide(benchmark::State& state, unsigned cp, const std::wstring& alphabet) {
  const int n = static_cast<int>(state.range(0));
  std::wstring text = MakeText(n, static_cast<int>(state.range(1)), alphabet);
  StringA narrow;
  narrow.CopyCP(cp, text.data(), n);
  StringW w;
  for (auto _ : state) {
    w.CopyCP(cp, narrow.GetBuffer(), narrow.GetLength());
    benchmark::DoNotOptimize(w.GetBuffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * narrow.GetLength());
}

void ToNarrow(benchmark::State& state, unsigned cp, const std::wstring& alphabet) {
  const int n = static_cast<int>(state.range(0));
  std::wstring text = MakeText(n, static_cast<int>(state.range(1)), alphabet);
  StringA narrow;
  for (auto _ : state) {
    narrow.CopyCP(cp, text.data(), n);
    benchmark::DoNotOptimize(narrow.GetBuffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * narrow.GetLength());
}

void BM_1252_ToWide(benchmark::State& s) { ToWide(s, 1252, kWestern); }
void BM_1252_ToNarrow(benchmark::State& s) { ToNarrow(s, 1252, kWestern); }
void BM_932_ToWide(benchmark::State& s) { ToWide(s, 932, kKanji); }
void BM_932_ToNarrow(benchmark::State& s) { ToNarrow(s, 932, kKanji); }
void BM_Utf8_ToWide(benchmark::State& s) { ToWide(s, 65001, kWestern); }
void BM_Utf8_ToNarrow(benchmark::State& s) { ToNarrow(s, 65001, kWestern); }

#define QUARN_CONVERSION_ARGS ->Args({16, 50})->Args({1 << 10, 3})->Args({10 << 20, 3})->Args({10 << 20, 50})
BENCHMARK(BM_1252_ToWide) QUARN_CONVERSION_ARGS;
BENCHMARK(BM_1252_ToNarrow) QUARN_CONVERSION_ARGS;
BENCHMARK(BM_932_ToWide) QUARN_CONVERSION_ARGS;
BENCHMARK(BM_932_ToNarrow) QUARN_CONVERSION_ARGS;
BENCHMARK(BM_Utf8_ToWide) QUARN_CONVERSION_ARGS;
BENCHMARK(BM_Utf8_ToNarrow) QUARN_CONVERSION_ARGS;

// A search compares the text at each position with the search text: most
// comparisons differ early.
void BM_StrCompareEx_SearchStep(benchmark::State& state) {
  std::wstring text = MakeText(4096, 5, kWestern);
  const wchar_t* find = L"r\u00E9sum\u00E9";
  const int m = 6;
  unsigned long flags = static_cast<unsigned long>(state.range(0));
  int pos = 0, hits = 0;
  for (auto _ : state) {
    hits += StrCompareEx<wchar_t>(LOCALE_USER_DEFAULT, flags, text.data() + pos, m, find, m) == 0;
    pos = (pos + 1) % (4096 - m);
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_StrCompareEx_SearchStep)->Arg(SORT_STRINGSORT)->Arg(SORT_STRINGSORT | NORM_IGNORECASE);

void BM_CollationComparer_SearchStep(benchmark::State& state) {
  std::wstring text = MakeText(4096, 5, kWestern);
  const wchar_t* find = L"r\u00E9sum\u00E9";
  const int m = 6;
  CollationComparer cmp(LOCALE_USER_DEFAULT, static_cast<unsigned long>(state.range(0)));
  int pos = 0, hits = 0;
  for (auto _ : state) {
    hits += cmp.Compare(text.data() + pos, m, find, m) == 0;
    pos = (pos + 1) % (4096 - m);
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_CollationComparer_SearchStep)->Arg(SORT_STRINGSORT)->Arg(SORT_STRINGSORT | NORM_IGNORECASE);

void BM_StrCompareIC(benchmark::State& state) {
  std::wstring a = MakeText(static_cast<int>(state.range(0)), 10, kWestern);
  std::wstring b = a;
  for (auto& c : b)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        StrCompareIC<wchar_t>(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size())));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StrCompareIC)->Arg(8)->Arg(1024);

void BM_HashValue(benchmark::State& state) {
  std::wstring a = MakeText(static_cast<int>(state.range(0)), 10, kWestern);
  for (auto _ : state) benchmark::DoNotOptimize(_HashValue(a.data(), static_cast<int>(a.size())));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashValue)->Arg(8)->Arg(64)->Arg(4096);

void BM_StringCopy(benchmark::State& state) {
  StringW s(L"a string that is copied around");
  for (auto _ : state) {
    StringW t = s;
    benchmark::DoNotOptimize(t.GetBuffer());
  }
}
BENCHMARK(BM_StringCopy);

void BM_StringAppendChar(benchmark::State& state) {
  for (auto _ : state) {
    StringW s;
    for (int i = 0; i < 1000; ++i) s += L'x';
    benchmark::DoNotOptimize(s.GetBuffer());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_StringAppendChar);

}  // namespace
