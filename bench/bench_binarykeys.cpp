// Binary keys of a string and a double against std::tuple<std::string,
// double> holding the same values: building them and comparing neighbours.
// Each benchmark runs both on the same values in every iteration and reports
// their time per key and the ratio (keys / tuples, below 1 when keys are
// faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "quarn/quarn.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tuple = std::tuple<std::string, double>;

// Keys built per iteration and also the divisor in Report, so the reported times are per key
// whatever this is set to.
constexpr int kKeys = 1000000;

// Names as hosts key them: a few shared prefixes, 6 to 24 characters, and
// values of moderate size, many of them equal.
struct Values {
  // names[i] and numbers[i] together make key i, so both vectors must stay kKeys long and in step.
  std::vector<std::string> names;
  std::vector<double> numbers;
};

const Values& TheValues() {
  // Built on the first call and shared by both benchmarks, which call this before they start
  // timing. The fixed seed gives each run the same values.
  static const Values s_values = [] {
    Values v;
    std::mt19937 random(2024);
    const char* const prefixes[] = {"customer/", "order/", "item-", ""};
    for (int i = 0; i < kKeys; ++i) {
      std::string s = prefixes[random() % 4];
      // The target length is 6 to 20 and includes the prefix. A prefix that is already longer
      // stays whole: with n = 6, "customer/" keeps its 9 characters and gets no letters.
      const int n = 6 + static_cast<int>(random() % 15);
      while (static_cast<int>(s.size()) < n) s += static_cast<char>('a' + random() % 6);
      v.names.push_back(std::move(s));
      // Quarter steps from -100.0 to 149.75, for example 401 / 4 - 100 = 0.25, which a double
      // holds exactly.
      v.numbers.push_back(static_cast<double>(random() % 1000) / 4.0 - 100.0);
    }
    return v;
  }();
  return s_values;
}

// The name goes in before the number, as in Tuple, so that the number decides only between equal
// names. BM_Compare needs both forms to sort alike.
quarn::BinaryKey MakeKey(const std::string& name, double number) {
  quarn::BinaryKeyWriteStream w;
  w.Put(quarn::LightStringT<char>(name.data(), static_cast<int>(name.size())));
  w.Put(number, true);
  return w.GetBinaryKey();
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Takes seconds summed over all iterations: 0.5 s over 10 iterations is 0.5e9 / 10,000,000 = 50 ns
// per key.
void Report(benchmark::State& state, double keySeconds, double tupleSeconds) {
  const double nItems = static_cast<double>(state.iterations()) * kKeys;
  state.counters["key_ns"] = keySeconds * 1e9 / nItems;
  state.counters["tuple_ns"] = tupleSeconds * 1e9 / nItems;
  state.counters["ratio"] = keySeconds / tupleSeconds;
  state.SetItemsProcessed(static_cast<int64_t>(nItems));
}

void BM_Build(benchmark::State& state) {
  const Values& v = TheValues();
  double keySeconds = 0, tupleSeconds = 0;
  for (auto _ : state) {
    std::vector<quarn::BinaryKey> keys;
    std::vector<Tuple> tuples;
    // Reserving before t0 keeps the growth of the vectors out of both timed spans.
    keys.reserve(kKeys);
    tuples.reserve(kKeys);
    const auto t0 = Clock::now();
    for (int i = 0; i < kKeys; ++i) keys.push_back(MakeKey(v.names[i], v.numbers[i]));
    const auto t1 = Clock::now();
    for (int i = 0; i < kKeys; ++i) tuples.emplace_back(v.names[i], v.numbers[i]);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(keys.data());
    benchmark::DoNotOptimize(tuples.data());
    keySeconds += Seconds(t0, t1);
    tupleSeconds += Seconds(t1, t2);
  }
  Report(state, keySeconds, tupleSeconds);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_Compare(benchmark::State& state) {
  const Values& v = TheValues();
  std::vector<quarn::BinaryKey> keys;
  std::vector<Tuple> tuples;
  keys.reserve(kKeys);
  tuples.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back(MakeKey(v.names[i], v.numbers[i]));
    tuples.emplace_back(v.names[i], v.numbers[i]);
  }
  double keySeconds = 0, tupleSeconds = 0;
  for (auto _ : state) {
    int keyLess = 0, tupleLess = 0;
    const auto t0 = Clock::now();
    // Summing the results gives the loop an outcome that must be computed, and a count to check
    // against the tuples.
    for (int i = 0; i + 1 < kKeys; ++i) keyLess += keys[i].Compare(keys[i + 1]) < 0;
    const auto t1 = Clock::now();
    for (int i = 0; i + 1 < kKeys; ++i) tupleLess += tuples[i] < tuples[i + 1];
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(keyLess);
    benchmark::DoNotOptimize(tupleLess);
    if (keyLess != tupleLess) state.SkipWithError("keys and tuples disagree on the order");
    keySeconds += Seconds(t0, t1);
    tupleSeconds += Seconds(t1, t2);
  }
  Report(state, keySeconds, tupleSeconds);
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond);

}  // namespace
