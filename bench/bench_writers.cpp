// The output writers: writing a 100 MB XML document through the XML write
// stream into a memory text stream (narrow UTF-8, narrow code page 1252,
// wide UTF-16), and flushing a million scattered blocks from the stream write
// cache (into a stream that drops the bytes, and into a memory stream).
//
// "MB" counts the output as it is stored on the library's home platform: one
// byte per narrow character, two per UTF-16 unit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Two groups of benchmarks share one pattern: input is built once from fixed random seeds, outside
// the timed loops, and then reused. The XML group feeds the shared record parts through a writer
// into a fresh memory stream in each iteration and stops by asking that stream how far it has got.
// The cache group loads the shared blocks into a new write cache, timing either the loading or the
// flush into a target stream. Timing is paused around setup and teardown in the flush benchmark,
// so the order of pause, resume and release decides what is measured.
constexpr std::int64_t kDocumentBytes = 100 * 1000 * 1000;

// The parts of the records the document is made of: attribute values and
// texts with some characters to escape, some non-ASCII text.
struct RecordParts {
  // Used as element names, so these must stay valid XML names; the characters that need escaping
  // belong only in values and texts.
  std::vector<std::wstring> names;
  std::vector<std::wstring> values;
  std::vector<std::wstring> texts;
};

const RecordParts& Parts() {
  // Built on the first call and kept for the rest of the run. The XML benchmark makes that call
  // before its timed loop, so the cost stays out of the result.
  static const RecordParts parts = [] {
    RecordParts p;
    const std::vector<std::wstring> words = {L"the",
                                             L"quick",
                                             L"brown",
                                             L"fox",
                                             L"jumps",
                                             L"over",
                                             L"lazy",
                                             L"dog",
                                             L"caf\x00e9",
                                             L"na\x00efve",
                                             L"\x00fc"
                                             L"ber",
                                             L"stra\x00df"
                                             L"e",
                                             L"price",
                                             L"total",
                                             L"R&D",
                                             L"a<b",
                                             L"x;y",
                                             L"\"quoted\"",
                                             L"it's",
                                             L"2024",
                                             L"item",
                                             L"\x20ac"
                                             L"100",
                                             L"data"};
    std::mt19937 random(12345);
    auto pick = [&]() -> const std::wstring& { return words[random() % words.size()]; };
    for (int i = 0; i < 64; ++i) {
      std::wstring value = pick() + L" " + pick();
      p.values.push_back(value);
      std::wstring text;
      // Gives 4 to 15 words: a remainder of 0 makes 4, a remainder of 11 makes 15.
      const int nWords = 4 + static_cast<int>(random() % 12);
      for (int w = 0; w < nWords; ++w) text += (w == 0 ? L"" : L" ") + pick();
      p.texts.push_back(text);
    }
    p.names = {L"title", L"author", L"summary", L"note", L"price"};
    return p;
  }();
  return parts;
}

LightStringT<wchar_t> W(const std::wstring& s) { return LightStringT<wchar_t>(s.data(), static_cast<int>(s.size())); }

// The overload is picked by the character type of the memory stream, which lets the benchmark
// template make the same call for both. Only the narrow one uses the code page.
CoPtr<IXMLWriteStream> MakeWriter(const CoPtr<DynamicMemTextWriteStreamT<char>>& memory, int codePage) {
  return CreateXMLWriteStream(CoPtr<TextWriteStreamT<char>>(memory), codePage);
}
CoPtr<IXMLWriteStream> MakeWriter(const CoPtr<DynamicMemTextWriteStreamT<wchar_t>>& memory, int) {
  return CreateXMLWriteStream(CoPtr<TextWriteStreamT<wchar_t>>(memory));
}

// Records of nested elements with attributes and text until the output
// holds kDocumentBytes.
template <class C>
void BM_XMLWriteDocument(benchmark::State& state, int codePage) {
  const RecordParts& parts = Parts();
  // Wide units count as 2 bytes even where wchar_t is 4 bytes wide, so the wide run ends at about
  // 50,000,000 units on every platform.
  const int nBytesPerChar = sizeof(C) == 1 ? 1 : 2;
  std::int64_t nWritten = 0;
  for (auto _ : state) {
    CoPtr<DynamicMemTextWriteStreamT<C>> memory = DynamicMemTextWriteStreamT<C>::Create();
    CoPtr<IXMLWriteStream> xml = MakeWriter(memory, codePage);
    xml->WriteDeclaration();
    xml->BeginElement(L"catalogue");
    std::size_t n = 0;
    // Checked once per record, so the output passes the limit by up to one record plus the closing
    // tag. The position is widened before it is multiplied, which keeps the product out of int
    // range trouble.
    while (static_cast<std::int64_t>(memory->GetCharPosition()) * nBytesPerChar < kDocumentBytes) {
      xml->BeginElement(L"record");
      xml->WriteAttribute(L"id", W(parts.values[n % 64]));
      // The offset pairs each id with a different entry of the same table, wrapping at the end:
      // for n = 60 the id uses entry 60 and the kind entry 3.
      xml->WriteAttribute(L"kind", W(parts.values[(n + 7) % 64]));
      for (std::size_t k = 0; k < parts.names.size(); ++k) {
        xml->BeginElement(W(parts.names[k]));
        xml->WriteText(W(parts.texts[(n + k) % 64]));
        xml->EndElement();
      }
      // Begun and ended with nothing between, so the writer's path for an empty element is
      // measured too.
      xml->BeginElement(L"flag");
      xml->EndElement();
      xml->EndElement();
      ++n;
    }
    xml->EndElement();
    // Taken after the root element is closed, so the closing tag counts. Each iteration writes the
    // same records, so keeping the last value is enough.
    nWritten = static_cast<std::int64_t>(memory->GetCharPosition()) * nBytesPerChar;
    benchmark::DoNotOptimize(memory->GetText().GetLength());
  }
  // The counter holds the amount for one iteration; the library multiplies it by the iterations
  // and divides by the time. 100 MB in each of 3 iterations over 1.5 s shows as 200 MB/s.
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(nWritten) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB"] = static_cast<double>(nWritten) / 1e6;
}

void BM_XMLWriteDocumentNarrow(benchmark::State& state, int codePage) { BM_XMLWriteDocument<char>(state, codePage); }
// The wide overload of MakeWriter ignores the code page, so -1 is only a filler.
void BM_XMLWriteDocumentWide(benchmark::State& state) { BM_XMLWriteDocument<wchar_t>(state, -1); }
BENCHMARK_CAPTURE(BM_XMLWriteDocumentNarrow, UTF8, 65001)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_XMLWriteDocumentNarrow, CP1252, 1252)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XMLWriteDocumentWide)->Name("BM_XMLWriteDocumentWide/UTF16")->Unit(benchmark::kMillisecond)->Iterations(3);

// A byte stream that only counts: the cache's own cost of a flush.
class CountingStream final : public WriteStreamT<null_t> {
  QUARN_UNKNOWN_IMPL(CountingStream)

 public:
  [[nodiscard]] static CoPtr<CountingStream> Create() { return CoPtr<CountingStream>(new CountingStream, false); }

  // Counts calls to both seek methods, since Seek goes through Seek64.
  std::int64_t m_nSeeks = 0;
  std::int64_t m_nBytes = 0;

  bool STDMETHODCALLTYPE IsEof() const override { return true; }
  void STDMETHODCALLTYPE Flush() override {}
  int STDMETHODCALLTYPE GetPosition() const override { return static_cast<int>(m_nPosition); }
  std::int64_t STDMETHODCALLTYPE GetPosition64() const override { return m_nPosition; }
  int STDMETHODCALLTYPE Seek(int nOffset, int Dir) override { return static_cast<int>(Seek64(nOffset, Dir)); }
  // The direction is ignored and the offset is taken as an absolute position, so the position is
  // right only for seeks from the start.
  std::int64_t STDMETHODCALLTYPE Seek64(std::int64_t nOffset, int) override {
    ++m_nSeeks;
    return m_nPosition = nOffset;
  }
  // Reports the full count as written, so a caller has no remainder to retry.
  int STDMETHODCALLTYPE WriteSome(const void* pBytes, int nByteCount) override {
    Write(pBytes, nByteCount);
    return nByteCount;
  }
  void STDMETHODCALLTYPE Write(const void*, int nByteCount) override {
    m_nBytes += nByteCount;
    m_nPosition += nByteCount;
  }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<WriteStreamT<null_t>>(this, riid, ppv);
  }

 private:
  CountingStream() = default;
  ~CountingStream() = default;
  std::int64_t m_nPosition = 0;
};

constexpr int kBlocks = 1000 * 1000;
// Must not exceed the 16 characters of the literal that fills the blocks; the spacing of the
// positions follows from it.
constexpr int kBlockBytes = 16;

// A million 16-byte blocks at every other 16-byte slot, in random order:
// no two adjacent, so every block is a run of its own.
const std::vector<StreamWriteCacheElement>& ScatteredBlocks() {
  static const std::vector<StreamWriteCacheElement> blocks = [] {
    std::vector<std::int64_t> positions;
    positions.reserve(kBlocks);
    // Block 3 starts at 96 and ends before 112, and block 4 starts at 128, leaving a 16-byte gap.
    // The last block ends at 31,999,984, which still fits the int positions of the stream.
    for (int i = 0; i < kBlocks; ++i) positions.push_back(std::int64_t(i) * 2 * kBlockBytes);
    std::shuffle(positions.begin(), positions.end(), std::mt19937(42));
    std::vector<StreamWriteCacheElement> elements;
    elements.reserve(kBlocks);
    for (std::int64_t nPosition : positions)
      elements.emplace_back(nPosition, StringT<char>("0123456789abcdef", kBlockBytes));
    return elements;
  }();
  return blocks;
}

void FillCache(StreamWriteCache& cache) {
  for (const StreamWriteCacheElement& element : ScatteredBlocks()) cache.Add(element);
}

void BM_StreamWriteCacheAdd(benchmark::State& state) {
  // Builds the shared blocks now, so that the first timed iteration does not pay for it.
  ScatteredBlocks();
  for (auto _ : state) {
    StreamWriteCache cache;
    FillCache(cache);
    benchmark::DoNotOptimize(cache.Count());
    // Emptying a million elements is left out of the time; the destructor, which runs after timing
    // resumes, then finds an empty cache.
    state.PauseTiming();
    cache.Empty();
    state.ResumeTiming();
  }
  state.counters["Mblocks/s"] = benchmark::Counter(kBlocks / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StreamWriteCacheAdd)->Unit(benchmark::kMillisecond)->Iterations(5);

template <bool bMemory>
void BM_StreamWriteCacheFlushScattered(benchmark::State& state) {
  ScatteredBlocks();
  std::int64_t nSeeks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StreamWriteCache cache;
    FillCache(cache);
    CoPtr<CountingStream> counting = CountingStream::Create();
    CoPtr<DynamicMemTextWriteStreamT<char>> memory = DynamicMemTextWriteStreamT<char>::Create();
    // Both streams are created in each iteration, but only the chosen one receives the flush.
    CoPtr<WriteStreamT<null_t>> target =
        bMemory ? CoPtr<WriteStreamT<null_t>>(memory) : CoPtr<WriteStreamT<null_t>>(counting);
    state.ResumeTiming();
    cache.Flush(target);
    state.PauseTiming();
    // Read while the counting stream is still held. In the memory variant it stays 0, which is why
    // the counter is reported only for the other.
    nSeeks = counting->m_nSeeks;
    // Both pointers can refer to the memory stream, so both are cleared before timing resumes;
    // otherwise its release would fall into the measured time.
    target.Clear();
    memory.Clear();
    state.ResumeTiming();
  }
  state.counters["Mblocks/s"] = benchmark::Counter(kBlocks / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  if (!bMemory) state.counters["seeks"] = static_cast<double>(nSeeks);
}
// The fixed iteration count bounds the run: left to choose, the library would go by timed work
// alone and repeat the costly untimed fill many more times.
BENCHMARK_TEMPLATE(BM_StreamWriteCacheFlushScattered, false)
    ->Name("BM_StreamWriteCacheFlushScattered/counting")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_StreamWriteCacheFlushScattered, true)
    ->Name("BM_StreamWriteCacheFlushScattered/memory")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
