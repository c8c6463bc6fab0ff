// RTF to plain text and replacement inside RTF over a 10 MB document of the
// kind LibreOffice writes: mixed scripts as \uN\'hh, formatting runs, a
// table, hyperlinks, a footnote and a picture per copy. The document is
// built at start from tests/data/rtf/lo_mixed.rtf by repeating its body
// (bench/peers_rtf.sh builds the same one for the whole-process timing).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

constexpr size_t kTargetSize = 10u << 20;

std::string SeedPath() {
  if (const char* p = std::getenv("QUARN_BENCH_RTF")) return p;
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data" / "rtf" / "lo_mixed.rtf")
      .string();
}

// The body is everything from the first \pard at the document's own group
// level to its closing brace; the head before it (tables, styles, page
// setup and headers) is kept once.
std::string Inflate(const std::string& seed, size_t nTarget) {
  int nDepth = 0;
  size_t bodyBegin = std::string::npos, bodyEnd = std::string::npos;
  for (size_t i = 0; i < seed.size(); ++i) {
    char c = seed[i];
    if (c == '\\') {
      if (nDepth == 1 && bodyBegin == std::string::npos && seed.compare(i, 5, "\\pard") == 0) bodyBegin = i;
      ++i;
    } else if (c == '{') {
      ++nDepth;
    } else if (c == '}' && --nDepth == 0) {
      bodyEnd = i;
      break;
    }
  }
  if (bodyBegin == std::string::npos || bodyEnd == std::string::npos) throw std::runtime_error("no body in the seed");
  std::string head = seed.substr(0, bodyBegin), body = seed.substr(bodyBegin, bodyEnd - bodyBegin);
  std::string doc = head;
  doc.reserve(nTarget + body.size() + 2);
  while (doc.size() < nTarget) doc += body;
  doc += "}\n";
  return doc;
}

const StringT<char>& Document() {
  static const StringT<char> s_Doc = [] {
    std::ifstream in(SeedPath(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + SeedPath());
    std::ostringstream s;
    s << in.rdbuf();
    std::string doc = Inflate(s.str(), kTargetSize);
    return StringT<char>(doc.data(), static_cast<int>(doc.size()));
  }();
  return s_Doc;
}

void BM_RTFToPlain(benchmark::State& state) {
  const StringT<char>& doc = Document();
  int nPlain = 0;
  for (auto _ : state) {
    StringT<wchar_t> plain;
    if (!RTFToPlain(doc, plain, eolLF)) state.SkipWithError("RTFToPlain failed");
    nPlain = plain.GetLength();
    benchmark::DoNotOptimize(plain.GetBuffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.GetLength());
  state.counters["plain_chars"] = nPlain;
}
BENCHMARK(BM_RTFToPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RTFIsEmpty_WholeDocument(benchmark::State& state) {
  // A document whose only text is its last word: the test reads it all.
  static const StringT<char> s_Doc = [] {
    std::string doc = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}";
    while (doc.size() < kTargetSize) doc += "{\\pard\\plain \\f0\\fs24\\b \\~\\tab\\par}{\\*\\bkmkstart x}\n";
    doc += "end}";
    return StringT<char>(doc.data(), static_cast<int>(doc.size()));
  }();
  for (auto _ : state) benchmark::DoNotOptimize(RTFIsEmpty(s_Doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s_Doc.GetLength());
}
BENCHMARK(BM_RTFIsEmpty_WholeDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

// find/replace pairs: one in every copy of the body, across a change to
// bold and back ("qui" bold, "ck" plain), in Cyrillic escapes, and none.
void BM_RTFReplace(benchmark::State& state, const wchar_t* find, const wchar_t* replace) {
  const StringT<char>& doc = Document();
  int nCount = 0;
  for (auto _ : state) {
    StringT<char> rtf = doc;
    nCount = RTFReplace(rtf, StringT<wchar_t>(find), StringT<wchar_t>(replace), false, eolLF);
    benchmark::DoNotOptimize(rtf.GetBuffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.GetLength());
  state.counters["replacements"] = nCount;
}
BENCHMARK_CAPTURE(BM_RTFReplace, AcrossFormatting, L"quick", L"slow")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RTFReplace, Cyrillic, L"\x043C\x044F\x0433\x043A\x0438\x0445",
                  L"\x0441\x0432\x0435\x0436\x0438\x0445")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RTFReplace, NoMatch, L"nowhere", L"x")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
