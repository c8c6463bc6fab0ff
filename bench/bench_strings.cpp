// String library speeds: conversion throughput, per-call costs of the
// comparisons a text search makes, hashing and copy-on-write copies. The
// conversions run beside ICU called directly on the same text (ucnv_toUChars
// and ucnv_fromUChars on UTF-16, as ICU is used on its own); the "ratio"
// counter of each _Icu benchmark is ICU's time over ours (above 1: ours faster).
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <map>
#include <random>
#include <string>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Text with a share of non-ASCII characters (percent), for a code page.
std::wstring MakeText(int nLength, int nPercent, const std::wstring& alphabet) {
  // The fixed seed gives the same text for the same arguments, which lets a conversion benchmark
  // and its ICU counterpart work on identical input.
  std::mt19937 rng(42);
  std::wstring s;
  s.reserve(static_cast<size_t>(nLength));
  for (int i = 0; i < nLength; ++i) {
    // One draw decides whether the character comes from the alphabet, a second picks it. With
    // nPercent at 3, about 3 in 100 come from the alphabet and the rest are letters a to z.
    if (static_cast<int>(rng() % 100) < nPercent) {
      s += alphabet[rng() % alphabet.size()];
    } else {
      s += static_cast<wchar_t>(L'a' + rng() % 26);
    }
  }
  return s;
}

// Each alphabet holds characters that exist in the code page it is paired with below. All lie in
// the Basic Multilingual Plane, so one wchar_t is also one UTF-16 unit.
const std::wstring kWestern = L"\u00E9\u00E8\u00FC\u00F6\u00E4\u20AC\u00DF\u00C9";
// The last character is a half-width katakana, a single byte in code page 932 where the others
// take two, so the text mixes both lengths.
const std::wstring kKanji = L"\u65E5\u672C\u8A9E\u6587\u5B57\u30A2\u30AB\uFF76";
const std::wstring kHanzi = L"\u4E2D\u6587\u5B57\u56FD\u4EBA\u5927\u7684\u662F";

using Clock = std::chrono::steady_clock;

// Our seconds per iteration by benchmark and arguments, for the ICU ratios.
double& OurSeconds(const std::string& name, benchmark::State& state) {
  // Keys look like "932w/16/50": name, length, percentage. Looking up a key that was never
  // recorded inserts 0, which Ratio takes to mean there is nothing to compare with.
  static std::map<std::string, double> s_Seconds;
  return s_Seconds[name + "/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1))];
}

// The library may call a benchmark several times while it settles on an iteration count; each call
// overwrites the entry, so the last one stands.
void Record(const std::string& name, benchmark::State& state, Clock::time_point t0) {
  if (state.iterations() > 0)
    OurSeconds(name, state) =
        std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
}

// Needs the matching Record to have run before. If a filter leaves our benchmark out, ours is 0
// and no counter is set. With ICU at 3 ms and ours at 2 ms the ratio is 1.5.
void Ratio(const std::string& name, benchmark::State& state, Clock::time_point t0) {
  const double ours = OurSeconds(name, state);
  if (state.iterations() > 0 && ours > 0)
    state.counters["ratio"] =
        std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(state.iterations()) / ours;
}

// Any code page not listed falls through to windows-1252, so a new QUARN_CONVERSION page needs its
// own entry here.
const char* IcuName(unsigned cp) {
  return cp == 65001 ? "UTF-8" : cp == 932 ? "windows-932" : cp == 936 ? "windows-936-2000" : "windows-1252";
}

// The narrow source is made from the wide text before the clock starts, so only the conversion
// back to wide is timed. Throughput is counted in narrow bytes.
void ToWide(benchmark::State& state, unsigned cp, const std::wstring& alphabet, const char* name) {
  const int n = static_cast<int>(state.range(0));
  std::wstring text = MakeText(n, static_cast<int>(state.range(1)), alphabet);
  StringA narrow;
  narrow.CopyCP(cp, text.data(), n);
  // Declared outside the loop, so each conversion writes into the same string object.
  StringW w;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    w.CopyCP(cp, narrow.GetBuffer(), narrow.GetLength());
    benchmark::DoNotOptimize(w.GetBuffer());
  }
  Record(name, state, t0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * narrow.GetLength());
}

void ToNarrow(benchmark::State& state, unsigned cp, const std::wstring& alphabet, const char* name) {
  const int n = static_cast<int>(state.range(0));
  std::wstring text = MakeText(n, static_cast<int>(state.range(1)), alphabet);
  StringA narrow;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    narrow.CopyCP(cp, text.data(), n);
    benchmark::DoNotOptimize(narrow.GetBuffer());
  }
  Record(name, state, t0);
  // Counts the narrow output rather than the wide input, so the rate is in the same unit as that
  // of ToWide.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * narrow.GetLength());
}

// ICU on the same text, held as UTF-16 as ICU holds it, into a buffer of
// the largest size (as ours converts into its string's buffer).
void IcuToWide(benchmark::State& state, unsigned cp, const std::wstring& alphabet, const char* name) {
  const int n = static_cast<int>(state.range(0));
  std::wstring text = MakeText(n, static_cast<int>(state.range(1)), alphabet);
  StringA narrow;
  narrow.CopyCP(cp, text.data(), n);
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(IcuName(cp), &err);
  // No byte in these code pages or in UTF-8 yields more than one UTF-16 unit, so the byte count is
  // an upper bound; the extra unit leaves room for the terminator.
  std::u16string out(static_cast<size_t>(narrow.GetLength()) + 1, u'\0');
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    // ICU functions return at once when the error code they receive already holds a failure, so it
    // is reset before every call.
    err = U_ZERO_ERROR;
    int32_t k = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), narrow.GetBuffer(),
                              narrow.GetLength(), &err);
    benchmark::DoNotOptimize(k);
  }
  Ratio(name, state, t0);
  ucnv_close(c);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * narrow.GetLength());
}

void IcuToNarrow(benchmark::State& state, unsigned cp, const std::wstring& alphabet, const char* name) {
  const int n = static_cast<int>(state.range(0));
  std::wstring text = MakeText(n, static_cast<int>(state.range(1)), alphabet);
  // Copies element by element, which is valid only because every character fits in one UTF-16
  // unit.
  std::u16string units(text.begin(), text.end());
  StringA narrow;
  narrow.CopyCP(cp, text.data(), n);
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(IcuName(cp), &err);
  // Three bytes are the most a single UTF-16 unit of this text needs, in UTF-8, plus one for the
  // terminator: 16 characters get 49 bytes.
  std::string out(static_cast<size_t>(n) * 3 + 1, '\0');
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    err = U_ZERO_ERROR;
    int32_t k = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), units.data(),
                                static_cast<int32_t>(units.size()), &err);
    benchmark::DoNotOptimize(k);
  }
  Ratio(name, state, t0);
  ucnv_close(c);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * narrow.GetLength());
}

// Defines four benchmarks per name, for example BM_932_ToWide and BM_932_ToWide_Icu. Both of a
// pair pass the same key, "932w" or "932n", and that key links Record to Ratio. The name is
// separate from the code page so that UTF-8 can appear with two alphabets.
#define QUARN_CONVERSION(name, cp, alphabet)                                                       \
  void BM_##name##_ToWide(benchmark::State& s) { ToWide(s, cp, alphabet, #name "w"); }            \
  void BM_##name##_ToNarrow(benchmark::State& s) { ToNarrow(s, cp, alphabet, #name "n"); }        \
  void BM_##name##_ToWide_Icu(benchmark::State& s) { IcuToWide(s, cp, alphabet, #name "w"); }     \
  void BM_##name##_ToNarrow_Icu(benchmark::State& s) { IcuToNarrow(s, cp, alphabet, #name "n"); }
QUARN_CONVERSION(1252, 1252, kWestern)
QUARN_CONVERSION(932, 932, kKanji)
QUARN_CONVERSION(936, 936, kHanzi)
QUARN_CONVERSION(Utf8, 65001, kWestern)
QUARN_CONVERSION(Utf8Kanji, 65001, kKanji)

#define QUARN_CONVERSION_ARGS ->Args({16, 50})->Args({1 << 10, 3})->Args({10 << 20, 3})->Args({10 << 20, 50})
#define QUARN_CONVERSION_BENCH(name)                                \
  BENCHMARK(BM_##name##_ToWide) QUARN_CONVERSION_ARGS;              \
  BENCHMARK(BM_##name##_ToWide_Icu) QUARN_CONVERSION_ARGS;          \
  BENCHMARK(BM_##name##_ToNarrow) QUARN_CONVERSION_ARGS;            \
  BENCHMARK(BM_##name##_ToNarrow_Icu) QUARN_CONVERSION_ARGS
QUARN_CONVERSION_BENCH(1252);
// Each use registers our benchmark just ahead of its ICU counterpart. That order matters, because
// Ratio reads what Record has stored.
QUARN_CONVERSION_BENCH(932);
QUARN_CONVERSION_BENCH(936);
QUARN_CONVERSION_BENCH(Utf8);
QUARN_CONVERSION_BENCH(Utf8Kanji);

// A search compares the text at each position with the search text: most
// comparisons differ early.
void BM_StrCompareEx_SearchStep(benchmark::State& state) {
  std::wstring text = MakeText(4096, 5, kWestern);
  const wchar_t* find = L"r\u00E9sum\u00E9";
  // The length of the search text, which is also the length of the piece of text compared at each
  // position.
  const int m = 6;
  unsigned long flags = static_cast<unsigned long>(state.range(0));
  int pos = 0, hits = 0;
  for (auto _ : state) {
    hits += StrCompareEx<wchar_t>(LOCALE_USER_DEFAULT, flags, text.data() + pos, m, find, m) == 0;
    // Wraps at 4090, so the last position is 4089 and its six characters end inside the 4096 of
    // the text.
    pos = (pos + 1) % (4096 - m);
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_StrCompareEx_SearchStep)->Arg(SORT_STRINGSORT)->Arg(SORT_STRINGSORT | NORM_IGNORECASE);

void BM_CollationComparer_SearchStep(benchmark::State& state) {
  std::wstring text = MakeText(4096, 5, kWestern);
  const wchar_t* find = L"r\u00E9sum\u00E9";
  const int m = 6;
  // Constructed once outside the loop, so the loop measures Compare alone, whereas StrCompareEx
  // above receives locale and flags with every call.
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
  // Subtracting 32 turns a to z into A to Z; accented letters stay as they are. The two strings
  // then differ only in the case of ASCII letters.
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
  // The length is passed explicitly, so the rate over 8, 64 and 4096 characters separates the
  // fixed cost of a call from the cost per character.
  for (auto _ : state) benchmark::DoNotOptimize(_HashValue(a.data(), static_cast<int>(a.size())));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashValue)->Arg(8)->Arg(64)->Arg(4096);

void BM_StringCopy(benchmark::State& state) {
  StringW s(L"a string that is copied around");
  for (auto _ : state) {
    // The copy dies at the end of each iteration, so its release is measured along with its
    // creation.
    StringW t = s;
    benchmark::DoNotOptimize(t.GetBuffer());
  }
}
BENCHMARK(BM_StringCopy);

void BM_StringAppendChar(benchmark::State& state) {
  for (auto _ : state) {
    // Starts empty in every iteration, so whatever growing the buffer costs over 1000 appends is
    // included. Items are characters, not strings.
    StringW s;
    for (int i = 0; i < 1000; ++i) s += L'x';
    benchmark::DoNotOptimize(s.GetBuffer());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_StringAppendChar);

}  // namespace
