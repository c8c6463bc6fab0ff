// The stream write cache: blocks of bytes, each meant for a fixed 64-bit
// position of a byte stream, collected in any order and written out later in
// one pass.
//
// What callers may rely on:
// - At most one block per position: Add never replaces a cached block. To
//   change a pending block, Find it (or walk GetElements) and change its bytes
//   through the pointer.
// - The pointers that Find and GetElements give stay valid until the element
//   leaves the cache (Empty, Flush, destruction); PreAllocForElements keeps
//   them valid, also on a cache that holds elements.
// - Flush writes in ascending order of position. Each maximal chain of blocks
//   in which every block starts exactly where the previous one ends is one
//   seek and one write; empty blocks are skipped and neither end nor extend a
//   chain. A block that overlaps an earlier chain starts a new one, and since
//   chains are written in order of their start, it overwrites the bytes the
//   two share.
// - Flush does not call BeforeFlush: the owner calls it first when the
//   callback is wanted.
// - When the stream fails during Flush, the runs written so far stay written
//   and the cache keeps every element (ordered by position); a later Flush
//   starts afresh.
#pragma once

#include <cstdint>
#include <functional>

#include "quarn/arrays.h"
#include "quarn/hashtables.h"
#include "quarn/iterators.h"
#include "quarn/platform/export.h"
#include "quarn/platform/streams.h"
#include "quarn/platform/strings.h"

namespace quarn {

// One pending block: the stream position of its first byte (which identifies
// it) and its bytes. Copies share the byte buffer as StringT copies do.
struct QUARN_EXPORT StreamWriteCacheElement {
  StreamWriteCacheElement() noexcept : m_nPosition(0) {}
  StreamWriteCacheElement(std::int64_t nPosition, const StringT<char>& bytes) noexcept
      : m_nPosition(nPosition), m_Bytes(bytes) {}

  std::int64_t m_nPosition;
  StringT<char> m_Bytes;
};

// Hashing of elements (and of positions being looked up) by the low 32 bits
// of the position with the top bit cleared; equality over all 64 bits.
struct QUARN_EXPORT StreamWriteCacheTraits {
  static int HashValue(std::int64_t nPosition) noexcept {
    return static_cast<int>(static_cast<std::uint32_t>(nPosition) & 0x7FFFFFFFu);
  }
  static int HashValue(const StreamWriteCacheElement& element) noexcept { return HashValue(element.m_nPosition); }
  static bool IsEqual(const StreamWriteCacheElement& a, const StreamWriteCacheElement& b) noexcept {
    return a.m_nPosition == b.m_nPosition;
  }
};

class StreamWriteCache;

// Called by BeforeFlush for every non-empty element; it may rewrite or
// shorten the bytes in place, but must neither lengthen them nor change the
// position. Bind an object and one of its member functions, e.g.
// std::bind_front(&Owner::Shrink, &owner), or any callable of this form.
using StreamWriteCacheCallback = std::function<void(StreamWriteCache* cache, StreamWriteCacheElement* pElement)>;

class QUARN_EXPORT StreamWriteCache {
 public:
  StreamWriteCache();
  StreamWriteCache(const StreamWriteCache&) = delete;
  StreamWriteCache& operator=(const StreamWriteCache&) = delete;
  virtual ~StreamWriteCache();

  // Adds a copy of the element unless one with the same position is cached;
  // then nothing changes (the cached element keeps its bytes).
  void Add(const StreamWriteCacheElement& element);
  // True and the cached element of that position, or false and null.
  bool Find(std::int64_t position, StreamWriteCacheElement*& pElement) const;
  int Count() const noexcept;
  // Drops every element unwritten and frees the table's buckets.
  void Empty() noexcept;
  // The elements in the order they were added. The iterator reads the cache
  // as it is when it moves: it must not outlive the cache.
  IteratorT_<StreamWriteCacheElement*> GetElements() const;
  // Prepares room for count elements (buckets and the order array). Elements
  // already cached stay, and so do pointers to them. A negative count fails
  // "nNewCount >= 0".
  void PreAllocForElements(int count);
  // Runs OnBeforeFlush over the non-empty elements in the order they were
  // added (elements the callback adds are visited too). Fails
  // "pElement->m_Bytes.Length() <= nOldLength" when the callback lengthened
  // a block; the elements after it are not visited.
  void BeforeFlush();
  // Writes every element to stream (see the top of this header), then
  // empties the cache and releases the stream. An empty stream raises the
  // null-data error at the first write.
  void Flush(CoPtr<WriteStreamT<null_t>> stream);

 private:
  void WriteRun_(const CoPtr<WriteStreamT<null_t>>& stream, std::int64_t nRunStart);

  HashTableT<StreamWriteCacheElement, StreamWriteCacheTraits> m_Table;
  ArrayT<StreamWriteCacheElement*> m_Order;
  // The bytes of the run being gathered during Flush; empty between flushes.
  StringT<char> m_FlushBuffer;

 public:
  // Empty after construction; the owner assigns it.
  StreamWriteCacheCallback OnBeforeFlush;
};

}  // namespace quarn
