// Merge sequences against the standard algorithms over vectors of the same
// values. Every sequence element is a small COM object compared by a
// trivial ICompare; items are input elements consumed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// The element object: an int behind IUnknown, reference counted by the macro. Its value cannot be
// reached through an interface, so NumCompare casts the pointer straight back to Num.
class Num final : public IUnknown {
  QUARN_UNKNOWN_IMPL(Num)
 public:
  // The cast to IUnknown here is the one Compare reverses. The private constructor makes this the
  // way to obtain a Num from outside the class.
  static CoPtr<IUnknown> Create(int n) { return CoPtr<IUnknown>(static_cast<IUnknown*>(new Num(n)), false); }
  int m_nValue;

 protected:
  // COM wants the out pointer null whenever the call fails, so it is cleared before E_NOINTERFACE
  // is returned.
  virtual HRESULT QueryInterface_(REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  explicit Num(int n) : m_nValue(n) {}
  ~Num() = default;
};

// The ordering passed to the merge sequences. It also counts its own calls, which is how
// BM_UnionNWay arrives at comparisons per element.
class NumCompare final : public ICompare {
  QUARN_UNKNOWN_IMPL(NumCompare)
 public:
  static CoPtrC<ICompare> Create() { return CoPtrC<ICompare>(CoPtr<ICompare>(new NumCompare, false)); }
  int STDMETHODCALLTYPE Compare(const CoPtrC<IUnknown>& a, const CoPtrC<IUnknown>& b) const override {
    ++s_nCalls;
    // The cast is unchecked: every element in a sequence given this comparer must be a Num.
    const int x = static_cast<const Num*>(a.Get())->m_nValue;
    const int y = static_cast<const Num*>(b.Get())->m_nValue;
    // Yields 1, 0 or -1 without subtracting the values, so no pair of ints can overflow. For 7 and
    // 3 it is 1 - 0 = 1, for equal values 0 - 0 = 0.
    return (x > y) - (x < y);
  }
  // Shared by all instances and never reset here; a benchmark that reads it has to clear it first.
  static inline long long s_nCalls = 0;

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<ICompare>(this, riid, ppv); }

 private:
  NumCompare() = default;
  ~NumCompare() = default;
};

// Descending values, as sequences deliver them, with the element objects
// built once.
struct Input {
  // Holds the same numbers twice in the same order: as ints for the standard algorithms and as COM
  // objects for the sequences. Both sides of a comparison therefore see identical input.
  std::vector<int> values;
  ArrayT<CoPtr<IUnknown>> elements;
  // Sorting comes first because the elements are created in the order of the sorted values.
  // Duplicates are kept, each as an object of its own.
  explicit Input(std::vector<int> v) : values(std::move(v)) {
    std::sort(values.begin(), values.end(), std::greater<int>());
    elements.PreAlloc(static_cast<int>(values.size()));
    for (int x : values) elements.Add(Num::Create(x));
  }
  // Each call makes a new iterator, so the same input can be read again in the next iteration
  // without rebuilding its objects.
  CoPtr<ISequence> Sequence() const { return Create_IteratorSequence(*elements.CreateIterator()); }
};

// One generator runs on through all inputs, so they differ from each other, yet the same seed
// gives the same set in every run. Values lie between 0 and 99,999,999.
std::vector<std::unique_ptr<Input>> RandomInputs(int nInputs, int nEach, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::unique_ptr<Input>> inputs;
  for (int i = 0; i < nInputs; ++i) {
    std::vector<int> v(static_cast<size_t>(nEach));
    for (int& x : v) x = static_cast<int>(random() % 100000000);
    inputs.push_back(std::make_unique<Input>(std::move(v)));
  }
  return inputs;
}

// Reads the sequence until Next reports the end and returns the number of elements delivered. The
// sequence is used up afterwards, so callers build a new one for each iteration.
size_t Drain(const CoPtr<ISequence>& p) {
  size_t n = 0;
  CoPtr<IUnknown> element;
  while (p->Next(element)) ++n;
  return n;
}

constexpr int kInputs = 100;
constexpr int kEach = 10000;
constexpr int kTwoWay = 1000000;

const std::vector<std::unique_ptr<Input>>& NWayInputs() {
  // Built on the first call and then kept. The benchmarks call this before their timed loop, so
  // creating the objects is not measured.
  static const auto inputs = RandomInputs(kInputs, kEach, 1);
  return inputs;
}

// Two inputs that overlap in about a third of their values.
const std::vector<std::unique_ptr<Input>>& TwoWayInputs() {
  // Multiples of 2 below 2,000,000 and multiples of 3 below 3,000,000. They share the multiples of
  // 6 below 2,000,000, which are 333,334 of the 1,000,000 values in each.
  static const auto inputs = [] {
    std::vector<int> a(kTwoWay);
    std::vector<int> b(kTwoWay);
    for (int i = 0; i < kTwoWay; ++i) {
      a[static_cast<size_t>(i)] = 2 * i;
      b[static_cast<size_t>(i)] = 3 * i;
    }
    std::vector<std::unique_ptr<Input>> v;
    v.push_back(std::make_unique<Input>(std::move(a)));
    v.push_back(std::make_unique<Input>(std::move(b)));
    return v;
  }();
  return inputs;
}

void BM_UnionNWay(benchmark::State& state) {
  const auto& inputs = NWayInputs();
  const CoPtrC<ICompare> compare = NumCompare::Create();
  long long nCalls = 0;
  for (auto _ : state) {
    // The merge is consumed by the drain, so building it and adding its 100 inputs belongs to each
    // timed iteration.
    CoPtr<ISequence> merge = Create_MergeOrSequence(compare);
    for (const auto& input : inputs) AddInputSequence(merge, input->Sequence());
    // Cleared after the inputs are added, so only comparisons made while draining are counted.
    NumCompare::s_nCalls = 0;
    benchmark::DoNotOptimize(Drain(merge));
    nCalls += NumCompare::s_nCalls;
  }
  state.SetItemsProcessed(state.iterations() * kInputs * kEach);
  // O(log n): about log2(100) + 2 element comparisons per element delivered.
  state.counters["compares_per_element"] =
      static_cast<double>(nCalls) / static_cast<double>(state.iterations() * kInputs * kEach);
}
BENCHMARK(BM_UnionNWay)->Unit(benchmark::kMillisecond);

// The standard library has no n-way merge: merge pairwise, log2(n) rounds.
void BM_StdMergeNWay(benchmark::State& state) {
  const auto& inputs = NWayInputs();
  for (auto _ : state) {
    std::vector<std::vector<int>> round;
    // The rounds move and replace their vectors, so every iteration starts from copies; that
    // copying is part of the measured time.
    for (const auto& input : inputs) round.push_back(input->values);
    while (round.size() > 1) {
      std::vector<std::vector<int>> next;
      // Merges neighbours in pairs. 100 inputs shrink to 50, 25, 13, 7, 4, 2 and 1, which is seven
      // rounds.
      for (size_t i = 0; i + 1 < round.size(); i += 2) {
        std::vector<int> merged(round[i].size() + round[i + 1].size());
        std::merge(round[i].begin(), round[i].end(), round[i + 1].begin(), round[i + 1].end(), merged.begin(),
                   std::greater<int>());
        next.push_back(std::move(merged));
      }
      // With an odd number of vectors the last has no partner and moves on unmerged: 25 become 12
      // merged ones plus this one.
      if (round.size() % 2 == 1) next.push_back(std::move(round.back()));
      round = std::move(next);
    }
    benchmark::DoNotOptimize(round.front().data());
  }
  state.SetItemsProcessed(state.iterations() * kInputs * kEach);
}
BENCHMARK(BM_StdMergeNWay)->Unit(benchmark::kMillisecond);

// The same with a heap of the inputs' heads, one element at a time.
void BM_StdHeapMergeNWay(benchmark::State& state) {
  const auto& inputs = NWayInputs();
  for (auto _ : state) {
    std::vector<std::pair<int, size_t>> heap;  // (head value, input)
    // Starts at 1 because the value at index 0 of each input is already in the heap.
    std::vector<size_t> next(inputs.size(), 1);
    for (size_t i = 0; i < inputs.size(); ++i) heap.emplace_back(inputs[i]->values[0], i);
    std::make_heap(heap.begin(), heap.end());
    long long nSum = 0;
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end());
      // pop_heap has moved the largest entry to the back. These references name that slot, so the
      // input's next value can overwrite it in place and push_heap can sift it back in.
      auto& [nValue, nInput] = heap.back();
      nSum += nValue;
      const std::vector<int>& v = inputs[nInput]->values;
      if (next[nInput] < v.size()) {
        nValue = v[next[nInput]++];
        std::push_heap(heap.begin(), heap.end());
      } else {
        heap.pop_back();
      }
    }
    benchmark::DoNotOptimize(nSum);
  }
  state.SetItemsProcessed(state.iterations() * kInputs * kEach);
}
BENCHMARK(BM_StdHeapMergeNWay)->Unit(benchmark::kMillisecond);

// The factory is a template argument, so union, intersection and difference share one loop and
// differ only in the function called.
template <CoPtr<ISequence> (*Make)(const CoPtrC<ICompare>&, CoPtr<ISequence>, CoPtr<ISequence>)>
void BM_TwoWay(benchmark::State& state) {
  const auto& inputs = TwoWayInputs();
  const CoPtrC<ICompare> compare = NumCompare::Create();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Drain(Make(compare, inputs[0]->Sequence(), inputs[1]->Sequence())));
  }
  state.SetItemsProcessed(state.iterations() * 2 * kTwoWay);
}
BENCHMARK_TEMPLATE(BM_TwoWay, Create_MergeOr2Sequence)->Name("BM_Union2")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TwoWay, Create_MergeAnd2Sequence)->Name("BM_Intersection2")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TwoWay, Create_MergeAndNot2Sequence)->Name("BM_Difference2")->Unit(benchmark::kMillisecond);

// kOp selects the algorithm: 0 merge, 1 intersection, 2 difference. On these inputs they write
// 2,000,000, 333,334 and 666,666 values, since std::merge keeps both copies of a shared value.
template <int kOp>
void BM_StdTwoWay(benchmark::State& state) {
  const auto& inputs = TwoWayInputs();
  const std::vector<int>& a = inputs[0]->values;
  const std::vector<int>& b = inputs[1]->values;
  std::vector<int> out;
  // The merge output is the largest possible, so no operation reallocates; clear() in the loop
  // keeps the capacity.
  out.reserve(a.size() + b.size());
  for (auto _ : state) {
    out.clear();
    auto it = std::back_inserter(out);
    if (kOp == 0) std::merge(a.begin(), a.end(), b.begin(), b.end(), it, std::greater<int>());
    if (kOp == 1) std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), it, std::greater<int>());
    if (kOp == 2) std::set_difference(a.begin(), a.end(), b.begin(), b.end(), it, std::greater<int>());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kTwoWay);
}
BENCHMARK_TEMPLATE(BM_StdTwoWay, 0)->Name("BM_StdMerge2")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_StdTwoWay, 1)->Name("BM_StdSetIntersection2")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_StdTwoWay, 2)->Name("BM_StdSetDifference2")->Unit(benchmark::kMillisecond);

}  // namespace
