// HashTableT<void*> against std::unordered_set<void*>: inserting and finding
// pointers; and HashMapT against std::unordered_map for finding keys. Each benchmark runs both containers on the same
// pointers in every iteration and reports their time per element and the ratio (quarn / std, below 1 when ours is
// faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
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
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<void*> insertOrder;
  std::vector<void*> findOrder;
};

const PointerSet& PointersFor(int n) {
  static std::map<int, PointerSet> s_sets;
  PointerSet& set = s_sets[n];
  if (set.blocks.empty()) {
    std::mt19937 random(n);
    for (int i = 0; i < n; ++i) {
      set.blocks.emplace_back(new char[24 + random() % 40]);
      set.insertOrder.push_back(set.blocks.back().get());
    }
    std::shuffle(set.insertOrder.begin(), set.insertOrder.end(), random);
    set.findOrder = set.insertOrder;
    std::shuffle(set.findOrder.begin(), set.findOrder.end(), random);
  }
  return set;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void Report(benchmark::State& state, double quarnSeconds, double stdSeconds, int n) {
  const double nItems = static_cast<double>(state.iterations()) * n;
  state.counters["quarn_ns"] = quarnSeconds * 1e9 / nItems;
  state.counters["std_ns"] = stdSeconds * 1e9 / nItems;
  state.counters["ratio"] = quarnSeconds / stdSeconds;
  state.SetItemsProcessed(static_cast<int64_t>(nItems));
}

void BM_Insert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PointerSet& pointers = PointersFor(n);
  double quarnSeconds = 0;
  double stdSeconds = 0;
  for (auto _ : state) {
    {
      const Clock::time_point t0 = Clock::now();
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
  }
  Report(state, quarnSeconds, stdSeconds, n);
}

void BM_Find(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PointerSet& pointers = PointersFor(n);
  QuarnSet table;
  StdSet set;
  for (void* p : pointers.insertOrder) {
    table.Insert(p);
    set.insert(p);
  }
  double quarnSeconds = 0;
  double stdSeconds = 0;
  for (auto _ : state) {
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
    if (nFound != 2 * n) state.SkipWithError("an inserted pointer was not found");
  }
  Report(state, quarnSeconds, stdSeconds, n);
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
    if (nFound != 2 * n) state.SkipWithError("an inserted key was not found");
  }
  Report(state, quarnSeconds, stdSeconds, n);
}

}  // namespace

BENCHMARK(BM_Insert)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFind)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
