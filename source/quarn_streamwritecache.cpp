// The stream write cache: positioned blocks gathered in a hash table and
// written in position order, adjacent blocks joined into one write.
#include "quarn/streamwritecache.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quarn {

namespace {

constexpr const char kModule[] = "source\\quarn_streamwritecache";

// Sorts the order array by ascending position (signed 64-bit; positions
// are unique, so the result is fully determined). The positions are sorted
// next to their pointers and the pointers then stored back: comparing
// through the pointers would fetch an element from memory for nearly every
// comparison. The array changes only once the sort has succeeded.
void SortByPosition(ArrayT<StreamWriteCacheElement*>& order) {
  struct Keyed {
    std::int64_t m_nPosition;
    StreamWriteCacheElement* m_pElement;
  };
  const int nCount = order.GetCount();
  if (nCount < 2) return;
  StreamWriteCacheElement** pOrder = order.GetData();
  std::vector<Keyed> keyed(static_cast<std::size_t>(nCount));
  for (int i = 0; i < nCount; ++i) keyed[static_cast<std::size_t>(i)] = {pOrder[i]->m_nPosition, pOrder[i]};
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) noexcept { return a.m_nPosition < b.m_nPosition; });
  for (int i = 0; i < nCount; ++i) pOrder[i] = keyed[static_cast<std::size_t>(i)].m_pElement;
}

// Where a block ends. Positions near the top of the range wrap instead of
// overflowing; such a block can never be written anyway.
std::int64_t EndOf(std::int64_t nPosition, int nLength) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(nPosition) +
                                   static_cast<std::uint64_t>(static_cast<std::int64_t>(nLength)));
}

// Leaves the run buffer empty however Flush ends: the bytes of a run that a
// failing stream interrupted belong to no later flush.
class RunBufferReset {
 public:
  explicit RunBufferReset(StringT<char>& buffer) noexcept : m_rBuffer(buffer) { m_rBuffer.Empty(); }
  RunBufferReset(const RunBufferReset&) = delete;
  RunBufferReset& operator=(const RunBufferReset&) = delete;
  ~RunBufferReset() { m_rBuffer.Empty(); }

 private:
  StringT<char>& m_rBuffer;
};

}  // namespace

StreamWriteCache::StreamWriteCache() = default;

StreamWriteCache::~StreamWriteCache() = default;

void StreamWriteCache::Add(const StreamWriteCacheElement& element) {
  // The order array grows geometrically here (ArrayT alone grows to the exact
  // count, which makes a long series of adds quadratic), and before the table
  // changes, so that a failed allocation leaves the cache as it was.
  const int nCount = m_Order.GetCount();
  if (m_Order.GetCapacity() <= nCount)
    m_Order.PreAlloc(nCount < 8 ? 16 : nCount < 0x50000000 ? nCount + nCount / 2 : nCount + 1);
  HashTableT<StreamWriteCacheElement, StreamWriteCacheTraits>::Item* pItem = nullptr;
  if (m_Table.Insert(element, pItem)) m_Order.Add(&pItem->m_Value);
}

bool StreamWriteCache::Find(std::int64_t position, StreamWriteCacheElement*& pElement) const {
  const HashTableT<StreamWriteCacheElement, StreamWriteCacheTraits>::Item* pItem = nullptr;
  if (!m_Table.Find(StreamWriteCacheElement(position, StringT<char>()), pItem)) {
    pElement = nullptr;
    return false;
  }
  // Callers change a pending block through the pointer Find gives; the
  // lookup itself leaves the cache as it is.
  pElement = const_cast<StreamWriteCacheElement*>(&pItem->m_Value);
  return true;
}

int StreamWriteCache::Count() const noexcept { return m_Table.GetCount(); }

void StreamWriteCache::Empty() noexcept {
  m_Order.SetCount(0);
  m_Table.RemoveAll();
}

IteratorT_<StreamWriteCacheElement*> StreamWriteCache::GetElements() const {
  return IteratorT_<StreamWriteCacheElement*>(m_Order.CreateIterator());
}

void StreamWriteCache::PreAllocForElements(int count) {
  // The table rehashes rather than starting over: its items keep their
  // addresses, so m_Order and the callers' pointers stay valid.
  int nBuckets = 0;
  if (AdjustNumberOfBuckets_(count, m_Table.GetNumberOfBuckets(), nBuckets)) m_Table.Rehash(nBuckets);
  m_Order.PreAlloc(count);
}

void StreamWriteCache::BeforeFlush() {
  // The count is read anew for every element: the callback may add blocks.
  for (int i = 0; i < m_Order.GetCount(); ++i) {
    StreamWriteCacheElement* pElement = m_Order[i];
    if (pElement->m_Bytes.IsEmpty() || !OnBeforeFlush) continue;
    const int nOldLength = pElement->m_Bytes.GetLength();
    OnBeforeFlush(this, pElement);
    // Reported with the text hosts know for this check.
    if (!(pElement->m_Bytes.GetLength() <= nOldLength))
      ThrowAssertException("pElement->m_Bytes.Length() <= nOldLength", kModule, __LINE__);
  }
}

void StreamWriteCache::Flush(CoPtr<WriteStreamT<null_t>> stream) {
  SortByPosition(m_Order);
  RunBufferReset reset(m_FlushBuffer);
  std::int64_t nRunStart = 0;
  std::int64_t nRunEnd = -1;
  StreamWriteCacheElement* const* pOrder = m_Order.GetData();
  const int nCount = m_Order.GetCount();
  for (int i = 0; i < nCount; ++i) {
    const StreamWriteCacheElement& element = *pOrder[i];
    if (element.m_Bytes.IsEmpty()) continue;
    if (element.m_nPosition == nRunEnd) {
      if (m_FlushBuffer.IsEmpty()) nRunStart = element.m_nPosition;
      m_FlushBuffer += element.m_Bytes;
    } else {
      if (!m_FlushBuffer.IsEmpty()) WriteRun_(stream, nRunStart);
      m_FlushBuffer = element.m_Bytes;
      nRunStart = element.m_nPosition;
    }
    nRunEnd = EndOf(element.m_nPosition, element.m_Bytes.GetLength());
  }
  if (!m_FlushBuffer.IsEmpty()) WriteRun_(stream, nRunStart);
  m_FlushBuffer.Empty();
  Empty();
  stream.Clear();
}

void StreamWriteCache::WriteRun_(const CoPtr<WriteStreamT<null_t>>& stream, std::int64_t nRunStart) {
  stream->Seek64(nRunStart, dirBegin);
  stream->Write(m_FlushBuffer.GetBuffer(), m_FlushBuffer.GetLength());
}

}  // namespace quarn
