// HashTableT<void*> against std::unordered_set<void*> and absl::flat_hash_set: inserting, finding and missing
// pointers; and HashMapT against std::unordered_map and absl::flat_hash_map for finding pointer and LightStringT
// keys. Each benchmark runs every container on the same keys in every iteration and reports their time per element
// and the ratios (quarn / std and quarn / absl, below 1 when ours is faster).
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarn/quarn.h"

namespace {

using Clock = std::chrono::steady_clock;
using QuarnSet = quarn::HashTableT<void*>;
using StdSet = std::unordered_set<void*>;

// Pointers as a host's objects have them: separate heap blocks, handed over
// in no particular order. Kept alive for the whole run.
struct PointerSet {
  // Owns the memory that both order vectors point into, so it must live as long as they are used.
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<void*> insertOrder;
  std::vector<void*> findOrder;
};

// Makes the set for n on the first request and returns the same one afterwards, so benchmarks of
// equal size work on the same pointers. Callers ask for it before they start timing.
const PointerSet& PointersFor(int n) {
  static std::map<int, PointerSet> s_sets;
  // A std::map leaves its elements in place when others are added. BM_FindMiss depends on this,
  // since it holds the reference for n while it asks for n + 1.
  PointerSet& set = s_sets[n];
  if (set.blocks.empty()) {
    std::mt19937 random(n);
    for (int i = 0; i < n; ++i) {
      // Block sizes vary from 24 to 63 bytes, so the addresses are not evenly spaced.
      set.blocks.emplace_back(new char[24 + random() % 40]);
      set.insertOrder.push_back(set.blocks.back().get());
    }
    std::shuffle(set.insertOrder.begin(), set.insertOrder.end(), random);
    set.findOrder = set.insertOrder;
    // A second shuffle makes the lookup order independent of the insertion order, so lookups do
    // not simply repeat the memory access pattern of the inserts.
    std::shuffle(set.findOrder.begin(), set.findOrder.end(), random);
  }
  return set;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The seconds are sums over all iterations and n is the number of operations per iteration. An
// abslSeconds of 0 means that absl was not measured, and its two counters are then left out, as
// for BM_MapFind.
void Report(benchmark::State& state, double quarnSeconds, double stdSeconds, int n, double abslSeconds = 0) {
  const double nItems = static_cast<double>(state.iterations()) * n;
  state.counters["quarn_ns"] = quarnSeconds * 1e9 / nItems;
  state.counters["std_ns"] = stdSeconds * 1e9 / nItems;
  state.counters["ratio"] = quarnSeconds / stdSeconds;
  if (abslSeconds > 0) {
    state.counters["absl_ns"] = abslSeconds * 1e9 / nItems;
    state.counters["ratio_absl"] = quarnSeconds / abslSeconds;
  }
  state.SetItemsProcessed(static_cast<int64_t>(nItems));
}

// Runs f once and returns the seconds it took. Whatever f declares is also destroyed within the
// measured time, and results leave through captured references.
template <class F>
double Timed(F f) {
  const Clock::time_point t0 = Clock::now();
  f();
  return Seconds(t0, Clock::now());
}

void BM_Insert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PointerSet& pointers = PointersFor(n);
  double quarnSeconds = 0;
  double stdSeconds = 0;
  double abslSeconds = 0;
  for (auto _ : state) {
    {
      const Clock::time_point t0 = Clock::now();
      // The table is created after the clock starts and no size is reserved, so the time covers
      // construction and all growth up to n elements. The std and absl parts start the same way.
      QuarnSet table;
      for (void* p : pointers.insertOrder) table.Insert(p);
      benchmark::DoNotOptimize(table.GetCount());
      const Clock::time_point t1 = Clock::now();
      quarnSeconds += Seconds(t0, t1);
    }
    {
      const Clock::time_point t0 = Clock::now();
      StdSet set;
      for (void* p : pointers.insertOrder) set.insert(p);
      benchmark::DoNotOptimize(set.size());
      const Clock::time_point t1 = Clock::now();
      stdSeconds += Seconds(t0, t1);
    }
    abslSeconds += Timed([&] {
      absl::flat_hash_set<void*> set;
      for (void* p : pointers.insertOrder) set.insert(p);
      benchmark::DoNotOptimize(set.size());
    });
  }
  Report(state, quarnSeconds, stdSeconds, n, abslSeconds);
}

void BM_Find(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PointerSet& pointers = PointersFor(n);
  QuarnSet table;
  StdSet set;
  absl::flat_hash_set<void*> abslSet;
  // Filling happens before the loop and outside the timed spans, so only lookups are measured.
  for (void* p : pointers.insertOrder) {
    table.Insert(p);
    set.insert(p);
    abslSet.insert(p);
  }
  double quarnSeconds = 0;
  double stdSeconds = 0;
  double abslSeconds = 0;
  for (auto _ : state) {
    // One counter runs through all three containers. Each must add n, hence the check against 3 *
    // n below; printing it to DoNotOptimize after each part keeps the lookups from being removed.
    int nFound = 0;
    Clock::time_point t0 = Clock::now();
    for (void* p : pointers.findOrder) nFound += table.Find(p) ? 1 : 0;
    Clock::time_point t1 = Clock::now();
    quarnSeconds += Seconds(t0, t1);
    benchmark::DoNotOptimize(nFound);
    t0 = Clock::now();
    for (void* p : pointers.findOrder) nFound += set.find(p) != set.end() ? 1 : 0;
    t1 = Clock::now();
    stdSeconds += Seconds(t0, t1);
    benchmark::DoNotOptimize(nFound);
    abslSeconds += Timed([&] {
      for (void* p : pointers.findOrder) nFound += abslSet.find(p) != abslSet.end() ? 1 : 0;
    });
    benchmark::DoNotOptimize(nFound);
    if (nFound != 3 * n) state.SkipWithError("an inserted pointer was not found");
  }
  Report(state, quarnSeconds, stdSeconds, n, abslSeconds);
}

// Looking up pointers that are not there (other blocks of the same heap).
void BM_FindMiss(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PointerSet& pointers = PointersFor(n);
  // PointersFor keeps one set per size, so asking for n again would return the inserted pointers
  // themselves. Size n + 1 gives a different set, and as both sets stay allocated, no address can
  // occur in both.
  const PointerSet& others = PointersFor(n + 1);
  QuarnSet table;
  StdSet set;
  absl::flat_hash_set<void*> abslSet;
  for (void* p : pointers.insertOrder) {
    table.Insert(p);
    set.insert(p);
    abslSet.insert(p);
  }
  double quarnSeconds = 0;
  double stdSeconds = 0;
  double abslSeconds = 0;
  for (auto _ : state) {
    int nFound = 0;
    quarnSeconds += Timed([&] {
      for (void* p : others.findOrder) nFound += table.Find(p) ? 1 : 0;
    });
    stdSeconds += Timed([&] {
      for (void* p : others.findOrder) nFound += set.find(p) != set.end() ? 1 : 0;
    });
    abslSeconds += Timed([&] {
      for (void* p : others.findOrder) nFound += abslSet.find(p) != abslSet.end() ? 1 : 0;
    });
    benchmark::DoNotOptimize(nFound);
    if (nFound != 0) state.SkipWithError("a pointer that was not inserted was found");
  }
  // Each pass looks up all of the other set, so the divisor is n + 1: 1001 lookups for n = 1000.
  Report(state, quarnSeconds, stdSeconds, n + 1, abslSeconds);
}

// A map from the pointers to text, found by the key alone.
void BM_MapFind(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PointerSet& pointers = PointersFor(n);
  quarn::HashMapT<void*, std::string> map;
  std::unordered_map<void*, std::string> stdMap;
  for (void* p : pointers.insertOrder) {
    map.Set(p, "a value past the short-string buffer");
    stdMap.emplace(p, "a value past the short-string buffer");
  }
  double quarnSeconds = 0;
  double stdSeconds = 0;
  for (auto _ : state) {
    int nFound = 0;
    Clock::time_point t0 = Clock::now();
    for (void* p : pointers.findOrder) {
      // Find reports success by its return value, which is all that is counted here. The item
      // pointer is only there to receive the entry.
      quarn::HashMapT<void*, std::string>::Item* pItem = nullptr;
      nFound += map.Find(p, pItem) ? 1 : 0;
    }
    Clock::time_point t1 = Clock::now();
    quarnSeconds += Seconds(t0, t1);
    benchmark::DoNotOptimize(nFound);
    t0 = Clock::now();
    for (void* p : pointers.findOrder) nFound += stdMap.find(p) != stdMap.end() ? 1 : 0;
    t1 = Clock::now();
    stdSeconds += Seconds(t0, t1);
    benchmark::DoNotOptimize(nFound);
    // Two containers are measured here, so a complete pass finds 2 * n keys.
    if (nFound != 2 * n) state.SkipWithError("an inserted key was not found");
  }
  Report(state, quarnSeconds, stdSeconds, n);
}

// LightStringT keys: hashed by the library's string hash in our map, by the
// peers' own hash of the same characters.
struct LightStringTraits {
  static int HashValue(const quarn::LightStringT<wchar_t>& s) { return s.GetHashValue(); }
  // Lengths are compared first, so wmemcmp reads no further than either string reaches. Strings
  // that are equal here must also get equal values from HashValue, or a lookup could miss a stored
  // key.
  static bool IsEqual(const quarn::LightStringT<wchar_t>& a, const quarn::LightStringT<wchar_t>& b) {
    return a.GetLength() == b.GetLength() &&
           std::wmemcmp(a.GetBuffer(), b.GetBuffer(), static_cast<size_t>(a.GetLength())) == 0;
  }
};

// Cached per size like PointersFor. The views in BM_StringMap point into these strings, so the
// vector must not change once it has been returned.
const std::vector<std::wstring>& WordsFor(int n) {
  static std::map<int, std::vector<std::wstring>> s_words;
  std::vector<std::wstring>& words = s_words[n];
  if (words.empty()) {
    std::mt19937 random(n);
    // The index at the end makes each word unique even if random() repeats a number. Without that,
    // duplicates would leave fewer than n entries in a map and the 3 * n check would fail.
    for (int i = 0; i < n; ++i) words.push_back(L"key_" + std::to_wstring(random()) + L"_" + std::to_wstring(i));
    std::shuffle(words.begin(), words.end(), random);
  }
  return words;
}

void BM_StringMap(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The second argument picks what is timed: 1 builds new maps from nothing, 0 looks up keys in
  // the maps filled below.
  const bool bInsert = state.range(1) != 0;
  const std::vector<std::wstring>& words = WordsFor(n);
  std::vector<quarn::LightStringT<wchar_t>> keys;
  std::vector<std::wstring_view> views;
  for (const std::wstring& w : words) {
    keys.emplace_back(w.data(), static_cast<int>(w.size()));
    views.emplace_back(w);
  }
  using Map = quarn::HashMapT<quarn::LightStringT<wchar_t>, int, LightStringTraits>;
  Map map;
  std::unordered_map<std::wstring_view, int> stdMap;
  absl::flat_hash_map<std::wstring_view, int> abslMap;
  for (int i = 0; i < n; ++i) {
    map.Set(keys[static_cast<size_t>(i)], i);
    stdMap.emplace(views[static_cast<size_t>(i)], i);
    abslMap.emplace(views[static_cast<size_t>(i)], i);
  }
  double quarnSeconds = 0;
  double stdSeconds = 0;
  double abslSeconds = 0;
  for (auto _ : state) {
    int nFound = 0;
    if (bInsert) {
      quarnSeconds += Timed([&] {
        // Each container is built and destroyed inside its own timed call, so the insert figures
        // include freeing the map. The final size goes into nFound to show that no key was
        // dropped.
        Map m;
        for (int i = 0; i < n; ++i) m.Set(keys[static_cast<size_t>(i)], i);
        nFound += m.GetCount();
      });
      stdSeconds += Timed([&] {
        std::unordered_map<std::wstring_view, int> m;
        for (int i = 0; i < n; ++i) m.emplace(views[static_cast<size_t>(i)], i);
        nFound += static_cast<int>(m.size());
      });
      abslSeconds += Timed([&] {
        absl::flat_hash_map<std::wstring_view, int> m;
        for (int i = 0; i < n; ++i) m.emplace(views[static_cast<size_t>(i)], i);
        nFound += static_cast<int>(m.size());
      });
    } else {
      // A fresh view per lookup, as the peers get: a view that stays caches
      // its hash after the first lookup, which the peers' loops do not.
      quarnSeconds += Timed([&] {
        // Lookups run from the last key inserted back to the first, and the two peers below use
        // the same order.
        for (int i = n - 1; i >= 0; --i) {
          const Map::Item* pItem = nullptr;
          const std::wstring_view view = views[static_cast<size_t>(i)];
          nFound += map.Find(quarn::LightStringT<wchar_t>(view.data(), static_cast<int>(view.size())), pItem) ? 1 : 0;
        }
      });
      stdSeconds += Timed([&] {
        for (int i = n - 1; i >= 0; --i) nFound += stdMap.count(views[static_cast<size_t>(i)]) != 0 ? 1 : 0;
      });
      abslSeconds += Timed([&] {
        for (int i = n - 1; i >= 0; --i) nFound += abslMap.count(views[static_cast<size_t>(i)]) != 0 ? 1 : 0;
      });
    }
    benchmark::DoNotOptimize(nFound);
    // Holds in both modes: three containers give either n entries or n hits each.
    if (nFound != 3 * n) state.SkipWithError("a key was lost");
  }
  Report(state, quarnSeconds, stdSeconds, n, abslSeconds);
}

}  // namespace

// The sizes are 1000, 10000, 100000 and 1000000; the functions read them through state.range(0).
BENCHMARK(BM_Insert)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindMiss)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFind)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
// Every size is combined with both modes, which makes eight runs: lookups for insert = 0 and
// building for insert = 1.
BENCHMARK(BM_StringMap)->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})->ArgNames({"n", "insert"})
    ->Unit(benchmark::kMillisecond);
