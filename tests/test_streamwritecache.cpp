/*
 * Checks a write cache that collects byte blocks keyed by stream position and, when flushed, sorts
 * them and joins touching ones into single writes. A test fills the cache with Block and flushes
 * it, usually through FlushAll, into a RecordingStream whose log shows the seeks and writes and
 * whose buffer shows the resulting bytes. Flush empties the cache only when it succeeds, so tests
 * that need content afterwards add it again. Other tests change cached blocks through the pointers
 * of Find, GetElements or the OnBeforeFlush callback, and those changes must show up in the
 * flushed bytes.
 */
#include "quarn/streamwritecache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"

using namespace quarn;
using quarn_test::ExpectAssert;

namespace {

// Expected source of assertions raised by the cache itself; a check that fails in the array
// beneath it reports a different module.
constexpr const char kModule[] = "source\\quarn_streamwritecache";

// A byte stream that logs every seek and write ("seek 0 write 5 ...") and
// keeps the bytes written in its first megabyte; untouched bytes read '.'. It can be told to fail
// the nth write (counting from 0).
class RecordingStream final : public WriteStreamT<null_t> {
  QUARN_UNKNOWN_IMPL(RecordingStream)

 public:
  [[nodiscard]] static CoPtr<RecordingStream> Create() { return CoPtr<RecordingStream>(new RecordingStream, false); }

  std::string m_sLog;
  std::string m_sBytes;
  // The write counter starts at 0 and only goes up, so -1 never matches and no write fails by
  // default.
  int m_nFailingWrite = -1;

  bool STDMETHODCALLTYPE IsEof() const override { return m_nPosition >= static_cast<std::int64_t>(m_sBytes.size()); }
  void STDMETHODCALLTYPE Flush() override {}
  int STDMETHODCALLTYPE GetPosition() const override { return static_cast<int>(m_nPosition); }
  std::int64_t STDMETHODCALLTYPE GetPosition64() const override { return m_nPosition; }
  int STDMETHODCALLTYPE Seek(int nOffset, int Dir) override { return static_cast<int>(Seek64(nOffset, Dir)); }
  std::int64_t STDMETHODCALLTYPE Seek64(std::int64_t nOffset, int Dir) override {
    // A mismatch is reported but does not stop the call; the offset is then still taken as
    // absolute.
    EXPECT_EQ(dirBegin, Dir);
    Log_("seek " + std::to_string(nOffset));
    m_nPosition = nOffset;
    return nOffset;
  }
  int STDMETHODCALLTYPE WriteSome(const void* pBytes, int nByteCount) override {
    Write(pBytes, nByteCount);
    return nByteCount;
  }
  void STDMETHODCALLTYPE Write(const void* pBytes, int nByteCount) override {
    // Throws before logging, so a failed write leaves its seek as the last log entry. The counter
    // advances even then, so just one write fails.
    if (m_nWrites++ == m_nFailingWrite) throw Exception("the disk is full");
    Log_("write " + std::to_string(nByteCount));
    // Far or negative positions are only logged (a real stream would refuse
    // the negative ones).
    if (m_nPosition < 0 || m_nPosition + nByteCount > (1 << 20)) return;
    // Writes outside the first megabyte have already returned, without moving the position; the
    // casts below therefore see only small, non-negative values.
    const std::size_t nEnd = static_cast<std::size_t>(m_nPosition) + static_cast<std::size_t>(nByteCount);
    // Growing fills the gap between the old end and the new block: 5 bytes at 0 and then 4 at 10
    // leave five dots between them.
    if (m_sBytes.size() < nEnd) m_sBytes.resize(nEnd, '.');
    // Replaces as many bytes as it inserts, so a later write overwrites an earlier one in place
    // and shifts nothing.
    m_sBytes.replace(static_cast<std::size_t>(m_nPosition), static_cast<std::size_t>(nByteCount),
                     static_cast<const char*>(pBytes), static_cast<std::size_t>(nByteCount));
    m_nPosition += nByteCount;
  }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<WriteStreamT<null_t>>(this, riid, ppv);
  }

 private:
  RecordingStream() = default;
  ~RecordingStream() = default;
  void Log_(const std::string& s) {
    if (!m_sLog.empty()) m_sLog += ' ';
    m_sLog += s;
  }

  std::int64_t m_nPosition = 0;
  int m_nWrites = 0;
};

CoPtr<WriteStreamT<null_t>> AsByteStream(const CoPtr<RecordingStream>& p) { return CoPtr<WriteStreamT<null_t>>(p); }

StreamWriteCacheElement Block(std::int64_t nPosition, const char* bytes) {
  // The block's length comes from the text, so "" makes an empty block.
  return StreamWriteCacheElement(nPosition, StringT<char>(bytes));
}

std::string Bytes(const StreamWriteCacheElement* p) {
  return std::string(p->m_Bytes.GetBuffer(), static_cast<std::size_t>(p->m_Bytes.GetLength()));
}

// Reports the cache's own order, which is the order of adding until a Flush sorts the elements by
// position.
std::vector<std::int64_t> PositionsInOrder(const StreamWriteCache& cache) {
  std::vector<std::int64_t> positions;
  for (IteratorT_<StreamWriteCacheElement*> it = cache.GetElements(); !it.IsEnd(); it.Next())
    positions.push_back(it.Get()->m_nPosition);
  return positions;
}

struct FlushResult {
  std::string log;
  std::string bytes;
};

// Each call uses a fresh stream, so log and bytes describe this flush alone. If Flush throws, both
// are lost; tests of failures therefore hold their own stream.
FlushResult FlushAll(StreamWriteCache& cache) {
  CoPtr<RecordingStream> stream = RecordingStream::Create();
  cache.Flush(AsByteStream(stream));
  return {stream->m_sLog, stream->m_sBytes};
}

TEST(StreamWriteCacheTest, EachRunOfAdjacentBlocksIsOneSeekAndOneWriteInPositionOrder) {
  // The run from 0 ends at 0 + 3 = 3, where "de" starts, so the two join; it then ends at 5, short
  // of 10, so "wxyz" needs its own seek. The order of adding must not matter.
  const std::vector<std::int64_t> added[] = {{0, 3, 10}, {10, 3, 0}, {3, 10, 0}, {10, 0, 3}};
  for (const std::vector<std::int64_t>& order : added) {
    StreamWriteCache cache;
    for (std::int64_t nPosition : order)
      cache.Add(Block(nPosition, nPosition == 0 ? "abc" : nPosition == 3 ? "de" : "wxyz"));
    EXPECT_EQ(3, cache.Count());
    FlushResult r = FlushAll(cache);
    EXPECT_EQ("seek 0 write 5 seek 10 write 4", r.log);
    EXPECT_EQ("abcde.....wxyz", r.bytes);
    EXPECT_EQ(0, cache.Count());
    EXPECT_TRUE(PositionsInOrder(cache).empty());
  }
}

TEST(StreamWriteCacheTest, ABlockOverlappingARunStartsANewOneThatOverwritesTheSharedBytes) {
  StreamWriteCache cache;
  cache.Add(Block(2, "BBBB"));
  cache.Add(Block(0, "aaaa"));
  // The run from 0 ends at 4, but the next block starts at 2, so it can't be appended. It is
  // written second and wins bytes 2 and 3, although it was added first.
  FlushResult r = FlushAll(cache);
  EXPECT_EQ("seek 0 write 4 seek 2 write 4", r.log);
  EXPECT_EQ("aaBBBB", r.bytes);
}

TEST(StreamWriteCacheTest, EmptyBlocksNeitherEndNorExtendARun) {
  StreamWriteCache cache;
  cache.Add(Block(0, "abc"));
  // Lies inside the first block. Treated like a normal block it would break the run, since 1 is
  // not the run's end at 3.
  cache.Add(Block(1, ""));
  cache.Add(Block(3, "de"));
  cache.Add(Block(7, ""));
  FlushResult r = FlushAll(cache);
  EXPECT_EQ("seek 0 write 5", r.log);
  EXPECT_EQ("abcde", r.bytes);

  // Only empty blocks: nothing is written, yet the cache is emptied.
  cache.Add(Block(4, ""));
  cache.Add(Block(9, ""));
  r = FlushAll(cache);
  EXPECT_EQ("", r.log);
  EXPECT_EQ(0, cache.Count());
}

TEST(StreamWriteCacheTest, AddNeverReplacesAndFindGivesTheCachedBlockToChange) {
  StreamWriteCache cache;
  cache.Add(Block(5, "old"));
  cache.Add(Block(5, "new"));
  EXPECT_EQ(1, cache.Count());
  StreamWriteCacheElement* pElement = nullptr;
  ASSERT_TRUE(cache.Find(5, pElement));
  EXPECT_EQ("old", Bytes(pElement));
  // The new text is one byte longer than the old; Flush must use the length the block has at that
  // time.
  pElement->m_Bytes = "NEW!";

  StreamWriteCacheElement* pMissing = pElement;  // Find must clear it
  EXPECT_FALSE(cache.Find(6, pMissing));
  EXPECT_EQ(nullptr, pMissing);

  EXPECT_EQ(".....NEW!", FlushAll(cache).bytes);
}

TEST(StreamWriteCacheTest, PositionsThatShareTheirLow31BitsAreStillDifferentBlocks) {
  // Only the low 31 bits enter the hash, so it is never negative. All three positions collide at
  // 5, and just a comparison of the full 64 bits keeps them apart.
  const std::int64_t kHigh = (std::int64_t(1) << 32) + 5;  // hashes like 5
  const std::int64_t kTopBit = std::int64_t(0x80000005);   // hashes like 5 too
  EXPECT_EQ(5, StreamWriteCacheTraits::HashValue(kHigh));
  EXPECT_EQ(5, StreamWriteCacheTraits::HashValue(kTopBit));
  EXPECT_EQ(0x7FFFFFFF, StreamWriteCacheTraits::HashValue(std::int64_t(-1)));
  // An element must hash like its bare position, or a Find by position would search under another
  // hash than Add used.
  EXPECT_EQ(StreamWriteCacheTraits::HashValue(kHigh), StreamWriteCacheTraits::HashValue(Block(kHigh, "x")));

  StreamWriteCache cache;
  cache.Add(Block(5, "a"));
  cache.Add(Block(kHigh, "b"));
  cache.Add(Block(kTopBit, "c"));
  EXPECT_EQ(3, cache.Count());
  StreamWriteCacheElement* p = nullptr;
  ASSERT_TRUE(cache.Find(kHigh, p));
  EXPECT_EQ("b", Bytes(p));
  ASSERT_TRUE(cache.Find(5, p));
  EXPECT_EQ("a", Bytes(p));

  CoPtr<RecordingStream> stream = RecordingStream::Create();
  cache.Flush(AsByteStream(stream));
  // Sorting and seeking must use all 64 bits too: cut to 32 bits, the last position would become 5
  // again.
  EXPECT_EQ("seek 5 write 1 seek 2147483653 write 1 seek 4294967301 write 1", stream->m_sLog);
}

TEST(StreamWriteCacheTest, GetElementsDeliversTheBlocksInTheOrderTheyWereAdded) {
  StreamWriteCache cache;
  for (std::int64_t nPosition : {30, 10, 20, 10}) cache.Add(Block(nPosition, "x"));
  EXPECT_EQ((std::vector<std::int64_t>{30, 10, 20}), PositionsInOrder(cache));
  // The iterator hands out the cached elements themselves.
  StreamWriteCacheElement* pFound = nullptr;
  ASSERT_TRUE(cache.Find(10, pFound));
  IteratorT_<StreamWriteCacheElement*> it = cache.GetElements();
  it.Next();
  EXPECT_EQ(pFound, it.Get());
}

// The owner's callback object: halves every block, or appends a byte.
struct Shrinker {
  int m_nCalls = 0;
  bool m_bLengthen = false;
  // Positions in the order of the calls, which shows both the sequence and any skipped block.
  std::vector<std::int64_t> m_Visited;
  void OnBlock(StreamWriteCache*, StreamWriteCacheElement* pElement) {
    ++m_nCalls;
    m_Visited.push_back(pElement->m_nPosition);
    if (m_bLengthen) {
      pElement->m_Bytes += '!';
    } else {
      // Integer division: 4 bytes become 2, and a single byte becomes none.
      pElement->m_Bytes = pElement->m_Bytes.Left(pElement->m_Bytes.GetLength() / 2);
    }
  }
};

TEST(StreamWriteCacheTest, BeforeFlushLetsTheCallbackShortenEveryNonEmptyBlock) {
  StreamWriteCache cache;
  cache.Add(Block(4, "efgh"));
  cache.Add(Block(0, "abcd"));
  cache.Add(Block(9, ""));
  cache.BeforeFlush();  // no callback yet: nothing happens
  EXPECT_EQ("abcdefgh", FlushAll(cache).bytes);

  cache.Add(Block(4, "efgh"));
  cache.Add(Block(0, "abcd"));
  cache.Add(Block(9, ""));
  Shrinker shrinker;
  // Binds the address, not a copy, so the test can read the recorded calls; the object must
  // outlive every BeforeFlush.
  cache.OnBeforeFlush = std::bind_front(&Shrinker::OnBlock, &shrinker);
  cache.BeforeFlush();
  EXPECT_EQ((std::vector<std::int64_t>{4, 0}), shrinker.m_Visited);  // added order, empty block skipped
  FlushResult r = FlushAll(cache);
  // The halved blocks no longer touch, as 0 + 2 falls short of 4, so one run becomes two. Lengths
  // of 2 also show that Flush does not run the callback again, which would leave 1 byte each.
  EXPECT_EQ("seek 0 write 2 seek 4 write 2", r.log);
  EXPECT_EQ("ab..ef", r.bytes);
}

TEST(StreamWriteCacheTest, BeforeFlushFailsWhenTheCallbackLengthensABlock) {
  StreamWriteCache cache;
  cache.Add(Block(0, "ab"));
  cache.Add(Block(8, "cd"));
  Shrinker shrinker;
  shrinker.m_bLengthen = true;
  cache.OnBeforeFlush = std::bind_front(&Shrinker::OnBlock, &shrinker);
  // The length is compared after each callback: "ab" grows from 2 to 3 bytes, so the first block
  // already fails.
  ExpectAssert([&] { cache.BeforeFlush(); }, "pElement->m_Bytes.Length() <= nOldLength", kModule);
  EXPECT_EQ(1, shrinker.m_nCalls);  // the block after it was not visited
}

TEST(StreamWriteCacheTest, BeforeFlushAlsoVisitsBlocksTheCallbackAdds) {
  StreamWriteCache cache;
  cache.Add(Block(0, "ab"));
  std::vector<std::int64_t> visited;
  cache.OnBeforeFlush = [&visited](StreamWriteCache* pCache, StreamWriteCacheElement* pElement) {
    visited.push_back(pElement->m_nPosition);
    // Each added block goes to the end of the order and is reached by the same pass. The limit
    // ends the chain: 30 still adds 40, but 40 adds nothing.
    if (pElement->m_nPosition < 40) pCache->Add(Block(pElement->m_nPosition + 10, "xy"));
  };
  cache.BeforeFlush();
  EXPECT_EQ((std::vector<std::int64_t>{0, 10, 20, 30, 40}), visited);
}

// PreAllocForElements rehashes instead of dropping the elements: the
// pointers of Find and GetElements stay valid and every block is written.
TEST(StreamWriteCacheTest, PreAllocForElementsOnAFilledCacheKeepsEveryElementAndPointer) {
  StreamWriteCache cache;
  std::vector<StreamWriteCacheElement*> pointers;
  for (std::int64_t nPosition : {8, 0, 6, 2, 4}) {
    cache.Add(Block(nPosition, "ab"));
    StreamWriteCacheElement* p = nullptr;
    ASSERT_TRUE(cache.Find(nPosition, p));
    pointers.push_back(p);
  }
  cache.PreAllocForElements(100000);
  EXPECT_EQ(5, cache.Count());
  EXPECT_EQ((std::vector<std::int64_t>{8, 0, 6, 2, 4}), PositionsInOrder(cache));
  int i = 0;
  for (std::int64_t nPosition : {8, 0, 6, 2, 4}) {
    StreamWriteCacheElement* p = nullptr;
    ASSERT_TRUE(cache.Find(nPosition, p));
    EXPECT_EQ(pointers[static_cast<std::size_t>(i++)], p);
  }
  // This is the block at 8, the first one added, so its bytes end the ten-byte run from 0.
  pointers[0]->m_Bytes = "zz";  // still the cached element
  cache.Add(Block(1000, "q"));
  FlushResult r = FlushAll(cache);
  EXPECT_EQ("seek 0 write 10 seek 1000 write 1", r.log);
  // The block at 1000 stretches the recorded bytes to 1001, so only the joined run is compared.
  EXPECT_EQ("ababababzz", r.bytes.substr(0, 10));
}

TEST(StreamWriteCacheTest, PreAllocForElementsWithANegativeCountFailsInTheArray) {
  StreamWriteCache cache;
  cache.PreAllocForElements(0);
  cache.PreAllocForElements(50);
  cache.Add(Block(1, "a"));
  ExpectAssert([&] { cache.PreAllocForElements(-1); }, "nNewCount >= 0", "source\\quarn_Arrays");
  EXPECT_EQ(1, cache.Count());
}

// A failing stream leaves its run behind in the run buffer; the next Flush
// must not write those stale bytes again ahead of the first run.
TEST(StreamWriteCacheTest, AFlushAfterAnInterruptedOneWritesNoStaleBytes) {
  StreamWriteCache cache;
  cache.Add(Block(20, "q"));
  cache.Add(Block(10, "xyz"));
  cache.Add(Block(3, "de"));
  cache.Add(Block(0, "abc"));
  CoPtr<RecordingStream> failing = RecordingStream::Create();
  // Write 0 is the joined run at 0, so the failure hits "xyz" at 10.
  failing->m_nFailingWrite = 1;
  EXPECT_THROW(cache.Flush(AsByteStream(failing)), Exception);
  EXPECT_EQ("seek 0 write 5 seek 10", failing->m_sLog);  // the first run stays written
  // Blocks already written stay cached as well, so a retry writes everything again.
  EXPECT_EQ(4, cache.Count());
  EXPECT_EQ((std::vector<std::int64_t>{0, 3, 10, 20}), PositionsInOrder(cache));  // now by position

  FlushResult r = FlushAll(cache);
  // Three stale bytes left in the run buffer would turn the first write from 5 into 8.
  EXPECT_EQ("seek 0 write 5 seek 10 write 3 seek 20 write 1", r.log);
  EXPECT_EQ("abcde.....xyz.......q", r.bytes);
  EXPECT_EQ(0, cache.Count());
}

TEST(StreamWriteCacheTest, FlushToAnEmptyStreamRaisesTheNullDataErrorAndKeepsTheBlocks) {
  StreamWriteCache cache;
  cache.Add(Block(7, "b"));
  cache.Add(Block(1, "a"));
  EXPECT_THROW(cache.Flush(CoPtr<WriteStreamT<null_t>>()), NullDataException);
  // The order has changed from 7, 1 to 1, 7: sorting comes before the stream is used.
  EXPECT_EQ((std::vector<std::int64_t>{1, 7}), PositionsInOrder(cache));

  // The cache is usable again afterwards, and after Empty.
  EXPECT_EQ(".a.....b", FlushAll(cache).bytes);
  cache.Add(Block(2, "c"));
  cache.Empty();
  EXPECT_EQ(0, cache.Count());
  cache.Add(Block(2, "c"));
  EXPECT_EQ("..c", FlushAll(cache).bytes);
}

TEST(StreamWriteCacheTest, FlushWritesIntoAMemoryStreamAsAHostWould) {
  StreamWriteCache cache;
  // Many blocks, every third one missing, added in a scrambled order.
  std::vector<int> order;
  for (int i = 0; i < 3000; ++i)
    if (i % 3 != 2) order.push_back(i);
  // Together with the rotation this puts the blocks far from position order, in a fixed way that
  // gives the same test every time.
  std::reverse(order.begin() + 100, order.end());
  std::rotate(order.begin(), order.begin() + 700, order.end());
  for (int i : order) cache.Add(Block(std::int64_t(i) * 4, i % 2 == 0 ? "even" : "odd!"));

  CoPtr<DynamicMemTextWriteStreamT<char>> memory = DynamicMemTextWriteStreamT<char>::Create();
  cache.Flush(CoPtr<WriteStreamT<null_t>>(memory));
  StringT<char> text = memory->GetText();
  // Index 2999 leaves remainder 2 and is missing, so the last block is 2998 and ends at 2999 * 4 =
  // 11996.
  ASSERT_EQ(3000 * 4 - 4, text.GetLength());
  for (int i = 0; i < 2999; ++i) {
    // Here the skipped gaps read as zero bytes, not as the dots of RecordingStream.
    std::string expected = i % 3 == 2 ? std::string(4, '\0') : i % 2 == 0 ? "even" : "odd!";
    ASSERT_EQ(expected, std::string(text.GetBuffer() + i * 4, 4)) << i;
  }
}

}  // namespace
