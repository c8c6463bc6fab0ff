// Limits under attack: RTFToPlain of hostile documents of 10 MB and 100 MB,
// and RTFReplace of documents that make it move text for every match,
// so that the time per byte shows whether any input grows faster than
// linearly, and the peak resident memory of a 100 MB document against its
// size. Each case is one kind of input made to hurt a parser: braces,
// escapes, huge words and parameters, skip counts, NUL bytes.
//
// The peak is the process's high-water mark, reset before each run
// (/proc/self/clear_refs); the input itself is part of it. Both inputs are
// measured: narrow text (a document as read from disk) and wide text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// The case's repeating unit inside "{\rtf1 ... }".
struct Case {
  const char* name;
  std::string unit;
  std::string head = "{\\rtf1\\ansi ";
  std::string tail = "}";
};

const Case kCases[] = {
    {"letters", "a"},
    {"words", "The quick brown fox \\b jumps\\b0  over the \\i lazy\\i0  dog.\\par\r\n"},
    // Groups open and close at once: the stack never grows.
    {"empty_groups", "{}"},
    // The deepest nesting the reader takes, then text and the way out, again
    // and again.
    {"deep_groups", std::string(1000, '{') + "x" + std::string(1000, '}')},
    // Braces after the document are its text; the last one closes it.
    {"closing_braces", "}", "{\\rtf1 a}", "}"},
    {"long_words", "\\" + std::string(10000, 'x') + " "},
    {"long_parameters", "\\fs" + std::string(1000, '9') + " "},
    {"unicode_escapes", "\\u8364\\'80"},
    {"unicode_skip_past_brace", "{\\uc100\\u8364 ab}"},
    {"hex_escapes", "\\'e9"},
    {"nul_bytes", std::string("a\0", 2)},
    {"bin_counts", "\\bin99999999999 x"},
    {"control_symbols", "\\~\\-\\_"},
    {"pictures", "{\\pict 0123456789abcdef}"},
    {"table_cells", "a\\cell "},
    // Text in a double-byte code page takes the event chain.
    {"double_byte_text", "\\'82\\'a0abc def\\par ", "{\\rtf1\\ansi\\ansicpg932 "},
    {"double_byte_letters", "a", "{\\rtf1\\ansi\\ansicpg932 "},
};

std::string Document(const Case& c, size_t nBytes) {
  std::string s = c.head;
  s.reserve(nBytes + c.unit.size() + c.tail.size());
  while (s.size() < nBytes) s += c.unit;
  s += c.tail;
  return s;
}

long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void ResetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return;
  std::fputs("5", f);
  std::fclose(f);
}

// Runs RTFToPlain over rtf, reporting the peak memory over the document's
// size in characters (one byte each in its narrow form).
template <class C>
void MeasurePlain(benchmark::State& state, const StringT<C>& rtf) {
  long nPeak = 0;
  bool bRead = false;
  int nPlain = 0;
  for (auto _ : state) {
    ResetPeak();
    StringT<wchar_t> plain;
    bRead = RTFToPlain(rtf, plain, eolCRLF);
    nPlain = plain.GetLength();
    benchmark::DoNotOptimize(plain.GetBuffer());
    const long n = PeakResidentKb();
    if (n > nPeak) nPeak = n;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rtf.GetLength());
  state.counters["read"] = bRead ? 1 : 0;
  state.counters["plain_chars"] = nPlain;
  state.counters["peak_rss_MB"] = static_cast<double>(nPeak) / 1024.0;
  state.counters["peak_per_input"] = static_cast<double>(nPeak) * 1024.0 / static_cast<double>(rtf.GetLength());
}

void BM_RTFToPlainHostile(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const size_t nBytes = static_cast<size_t>(state.range(1)) << 20;
  state.SetLabel(c.name);
  StringT<char> rtf;
  {
    const std::string doc = Document(c, nBytes);
    rtf = StringT<char>(doc.data(), static_cast<int>(doc.size()));
  }
  // Whether the direct read takes the document (0: the event chain does).
  {
    StringT<wchar_t> plain;
    state.counters["direct"] = detail::RTFToPlainDirect_(rtf, plain, eolCRLF) >= 0 ? 1 : 0;
  }
  MeasurePlain(state, rtf);
}

// The same documents as wide text: the input alone is four times (two on
// Windows) the narrow one, and the reader reads a narrowed copy of it.
void BM_RTFToPlainHostileWide(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const size_t nBytes = static_cast<size_t>(state.range(1)) << 20;
  state.SetLabel(c.name);
  StringT<wchar_t> rtf;
  {
    const std::string doc = Document(c, nBytes);
    const std::wstring wide(doc.begin(), doc.end());
    rtf = StringT<wchar_t>(wide.data(), static_cast<int>(wide.size()));
  }
  MeasurePlain(state, rtf);
  state.counters["peak_per_input_byte"] =
      state.counters["peak_rss_MB"] * 1048576.0 / (static_cast<double>(rtf.GetLength()) * sizeof(wchar_t));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(sizeof kCases / sizeof kCases[0]); ++i) {
    b->Args({i, 10});
    b->Args({i, 100});
  }
}

BENCHMARK(BM_RTFToPlainHostile)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RTFToPlainHostileWide)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(2);

// RTFReplace where every match makes it move text: white space between
// "{\\*" and the word of a header group (one whose text shows, one that is
// a destination). Each move looks at the entries near it only, so the time
// per byte stays flat from 1 to 10 MB.
struct ReplaceCase {
  const char* name;
  std::string unit;
  const wchar_t* find;
};

const ReplaceCase kReplaceCases[] = {
    {"header_group_blanks", "x{\\*   \\revtbl}", L"  "},
    {"destination_header_blanks", "x{\\* \f\\fonttbl\\~}", L"\f"},
};

void BM_RTFReplaceHostile(benchmark::State& state) {
  const ReplaceCase& c = kReplaceCases[state.range(0)];
  const size_t nBytes = static_cast<size_t>(state.range(1)) << 20;
  state.SetLabel(c.name);
  std::string doc = "{\\rtf1 ";
  while (doc.size() < nBytes) doc += c.unit;
  doc += "}";
  const StringT<char> source(doc.data(), static_cast<int>(doc.size()));
  int nCount = 0;
  for (auto _ : state) {
    StringT<char> rtf = source;
    nCount = RTFReplace(rtf, StringT<wchar_t>(c.find), StringT<wchar_t>(L"ab"), false, eolLF);
    benchmark::DoNotOptimize(rtf.GetBuffer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * source.GetLength());
  state.counters["replacements"] = nCount;
}

void ReplaceSizes(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(sizeof kReplaceCases / sizeof kReplaceCases[0]); ++i) {
    b->Args({i, 1});
    b->Args({i, 10});
  }
}

BENCHMARK(BM_RTFReplaceHostile)->Apply(ReplaceSizes)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
