// Hash sets and maps: separate chaining with doubly linked chains, and a
// bucket count taken from a fixed table of primes as the element count grows.
// Each bucket also keeps its items' addresses in chain order beside their
// hashes (for pointer and int keys, the keys themselves along with their
// hashes), so a lookup reads the bucket instead of walking its chain.
//
// What callers may rely on:
// - A new element always goes to the end of its bucket's chain. Iteration
//   visits the buckets in ascending index, each chain from first to last, so
//   elements of one bucket come in insertion order, and a rehash keeps the
//   relative order of elements that land in the same new bucket.
// - Items keep their address until they are removed: a rehash relinks items,
//   it does not copy them.
// - The bucket count never shrinks, except to 0 through RemoveAll.
// - A failed allocation (std::bad_alloc) leaves the elements as they were.
//
// Traits of a HashTableT<T, Traits> supply two static operations:
//   static int HashValue(const T& value);      // in 0 .. 2^31 - 1
//   static bool IsEqual(const T& a, const T& b);
#pragma once

#include <bit>
#include <memory>
#include <new>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quarn/arrays.h"
#include "quarn/iterators.h"
#include "quarn/links.h"
#include "quarn/platform/exceptions.h"
#include "quarn/platform/strings.h"

#if defined(__SSE2__) || defined(_M_X64)
#  include <emmintrin.h>
#endif

// The move loop of a rehash keeps its own registers when it is not merged
// into the rest of the rehash.
#if defined(_MSC_VER)
#  define QUARN_HASHTABLES_NOINLINE_ __declspec(noinline)
#elif defined(__GNUC__)
#  define QUARN_HASHTABLES_NOINLINE_ __attribute__((noinline))
#else
#  define QUARN_HASHTABLES_NOINLINE_
#endif

namespace quarn::detail::hashtables {
// The module that assertions of this header name.
inline constexpr char kModule[] = "source\\quarn_HashTables";
}  // namespace quarn::detail::hashtables

namespace quarn {

namespace detail {

// h = rotate-left-32(h XOR byte, 5) over the bytes from the least
// significant up, then the top bit cleared.
// Rotation distributes over XOR, so byte i simply ends up rotated by
// 5 * (n - i) for an n-byte value; the 4- and 8-byte widths compute those
// terms side by side instead of one after the other.
constexpr std::uint32_t RotateLeft_(std::uint32_t x, unsigned r) noexcept { return (x << r) | (x >> ((32 - r) & 31)); }
// The terms of the four bytes of w, each rotated from its place in w to its
// place in the hash: 8 * i + r_i.
constexpr std::uint32_t RotateBytes_(std::uint32_t w, unsigned r0, unsigned r1, unsigned r2, unsigned r3) noexcept {
  return RotateLeft_(w & 0xFFu, r0) ^ RotateLeft_(w & 0xFF00u, r1) ^ RotateLeft_(w & 0xFF0000u, r2) ^
         RotateLeft_(w & 0xFF000000u, r3);
}
// All 32 bits, before the top one is cleared.
template <class U>
constexpr std::uint32_t RotateHashBits_(U value) noexcept {
  std::uint32_t h = 0;
  if constexpr (sizeof(U) == 8) {
    h = RotateBytes_(static_cast<std::uint32_t>(value), 8, 27, 14, 1) ^
        RotateBytes_(static_cast<std::uint32_t>(static_cast<unsigned long long>(value) >> 32), 20, 7, 26, 13);
  } else if constexpr (sizeof(U) == 4) {
    h = RotateBytes_(static_cast<std::uint32_t>(value), 20, 7, 26, 13);
  } else {
    for (unsigned i = 0; i < sizeof(U); ++i) {
      h ^= static_cast<std::uint8_t>(value >> (8 * i));
      h = RotateLeft_(h, 5);
    }
  }
  return h;
}
template <class U>
constexpr int RotateHash_(U value) noexcept {
  return static_cast<int>(RotateHashBits_(value) & 0x7FFFFFFFu);
}

}  // namespace detail

// The library's hash of an unsigned integer, for the four widths.
template <class T>
struct HashTraits;

template <>
struct QUARN_EXPORT HashTraits<unsigned char> {
  static int HashValue(unsigned char value);
};
template <>
struct QUARN_EXPORT HashTraits<unsigned short> {
  static int HashValue(unsigned short value);
};
template <>
struct QUARN_EXPORT HashTraits<unsigned int> {
  static int HashValue(unsigned int value);
};
// The 64-bit width.
template <>
struct QUARN_EXPORT HashTraits<unsigned long long> {
  static int HashValue(unsigned long long value);
};
// unsigned long is one of the widths above under another name.
template <>
struct HashTraits<unsigned long> {
  static int HashValue(unsigned long value) {
    if constexpr (sizeof(unsigned long) == sizeof(unsigned long long)) {
      return HashTraits<unsigned long long>::HashValue(value);
    } else {
      return HashTraits<unsigned int>::HashValue(static_cast<unsigned int>(value));
    }
  }
};

// Whether the table of nCount elements with nBuckets buckets should grow,
// and to how many buckets. The count it gives is never below nBuckets.
QUARN_EXPORT bool AdjustNumberOfBuckets_(int nCount, int nBuckets, int& newNumberOfBuckets);

// Hashing and equality of pointers (by address) and of int.
template <class T>
struct HashTableTraits_Default;

template <class T>
struct HashTableTraits_Default<T*> {
  // A pointer's hash covers all its bits: on a 64-bit build that is the
  // 64-bit width. The rotation is computed inline here; it gives exactly
  // HashTraits<unsigned long long>::HashValue (or the 32-bit one).
  static int HashValue(T* p) noexcept {
    const std::uintptr_t u = reinterpret_cast<std::uintptr_t>(p);
    if constexpr (sizeof(std::uintptr_t) == 8) {
      return detail::RotateHash_(static_cast<unsigned long long>(u));
    } else {
      return detail::RotateHash_(static_cast<unsigned int>(u));
    }
  }
  // Compares as unsigned addresses.
  static int Compare(T* a, T* b) noexcept {
    const std::uintptr_t ua = reinterpret_cast<std::uintptr_t>(a);
    const std::uintptr_t ub = reinterpret_cast<std::uintptr_t>(b);
    return ua < ub ? -1 : ua > ub ? 1 : 0;
  }
  static bool IsEqual(T* a, T* b) noexcept { return Compare(a, b) == 0; }
};

template <>
struct HashTableTraits_Default<int> {
  static int HashValue(int value) noexcept { return detail::RotateHash_(static_cast<unsigned int>(value)); }
  static int Compare(int a, int b) noexcept { return a < b ? -1 : a > b ? 1 : 0; }
  static bool IsEqual(int a, int b) noexcept { return a == b; }
};

// Strings compared byte for byte: equal when they have the same length and
// the same code units (no case folding, no collation).
template <class S>
struct HashTableTraits_Binary_String;

template <class C>
struct HashTableTraits_Binary_String<StringT<C>> {
  static int HashValue(const StringT<C>& s) { return s.GetHashValue(); }
  static bool IsEqual(const StringT<C>& a, const StringT<C>& b) {
    return a.GetLength() == b.GetLength() &&
           std::memcmp(a.GetBuffer(), b.GetBuffer(), static_cast<size_t>(a.GetLength()) * sizeof(C)) == 0;
  }
};

// Hashing and equality of a pair by its first member through Traits; the
// second member is ignored. The traits of HashMapT's table.
template <class P, class Traits>
struct HashTableTraits_Pair_Delegate;

template <class K, class V, class Traits>
struct HashTableTraits_Pair_Delegate<PairT<K, V>, Traits> {
  static int HashValue(const PairT<K, V>& pair) { return Traits::HashValue(pair.first); }
  static bool IsEqual(const PairT<K, V>& a, const PairT<K, V>& b) { return Traits::IsEqual(a.first, b.first); }
};

// One element of a table: the value, then the previous and next item of
// its bucket's chain.
template <class T, class Traits>
struct HashTableItem {
  explicit HashTableItem(const T& value) : m_Value(value), m_pPrevious(nullptr), m_pNext(nullptr) {}
  T m_Value;
  HashTableItem* m_pPrevious;
  HashTableItem* m_pNext;
};

namespace detail {

// A key of 32 or 64 bits as a tag that carries its hash (RotateHash_) in
// the upper 32 bits and is a one-to-one function of the key, so that equal
// tags mean equal keys and the hash is read off the tag. A 32-bit key fills
// the lower half itself. For 64 bits the hash, being linear over GF(2) in
// the key's bits, leaves 9 bits of the key's upper half undetermined (for
// example the bits 32 and 45 cancel), so the lower half holds the key's
// lower half XOR its upper half shifted left by 3: with the hash that
// determines all 64 bits.
// Each also gives the hash itself, straight from the hash's bits, so that a
// lookup's bucket does not wait for the tag.
constexpr std::uint64_t KeyTag_(std::uint32_t u, int& hashValue) noexcept {
  const std::uint32_t h = RotateHashBits_(u);
  hashValue = static_cast<int>(h & 0x7FFFFFFFu);
  return std::uint64_t{h} << 32 | u;
}
constexpr std::uint64_t KeyTag_(std::uint64_t u, int& hashValue) noexcept {
  const std::uint32_t h = RotateHashBits_(u);
  hashValue = static_cast<int>(h & 0x7FFFFFFFu);
  const std::uint32_t low = static_cast<std::uint32_t>(u);
  const std::uint32_t high = static_cast<std::uint32_t>(u >> 32);
  return std::uint64_t{h} << 32 | static_cast<std::uint32_t>(low ^ (high << 3));
}
constexpr int KeyTagHash_(std::uint64_t nTag) noexcept { return static_cast<int>((nTag >> 32) & 0x7FFFFFFFu); }

// Whether a table's buckets can keep the elements' keys themselves: for the
// default traits of pointers and int (and maps keyed by them) equality is
// equality of the key's bits and the hash a function of those bits alone,
// so a lookup, a duplicate check and a rehash never need to load an item.
// The buckets keep the key's KeyTag_, whose hash is that of the traits.
template <class T, class Traits>
struct HashTableKeys_ {
  static constexpr bool kInBucket = false;
};
template <class P>
struct HashTableKeys_<P*, HashTableTraits_Default<P*>> {
  static constexpr bool kInBucket = true;
  static std::uint64_t Of(P* p, int& hashValue) noexcept {
    const std::uintptr_t u = reinterpret_cast<std::uintptr_t>(p);
    if constexpr (sizeof(std::uintptr_t) == 8) {
      return KeyTag_(static_cast<std::uint64_t>(u), hashValue);
    } else {
      return KeyTag_(static_cast<std::uint32_t>(u), hashValue);
    }
  }
  static int HashValue(std::uint64_t nTag) noexcept { return KeyTagHash_(nTag); }
};
template <>
struct HashTableKeys_<int, HashTableTraits_Default<int>> {
  static constexpr bool kInBucket = true;
  static std::uint64_t Of(int value, int& hashValue) noexcept {
    return KeyTag_(static_cast<std::uint32_t>(value), hashValue);
  }
  static int HashValue(std::uint64_t nTag) noexcept { return KeyTagHash_(nTag); }
};
template <class K, class V, class Traits>
struct HashTableKeys_<PairT<K, V>, HashTableTraits_Pair_Delegate<PairT<K, V>, Traits>> {
  using Inner = HashTableKeys_<K, Traits>;
  static constexpr bool kInBucket = Inner::kInBucket;
  static std::uint64_t Of(const PairT<K, V>& pair, int& hashValue) noexcept { return Inner::Of(pair.first, hashValue); }
  static std::uint64_t OfKey(const K& key, int& hashValue) noexcept { return Inner::Of(key, hashValue); }
  static int HashValue(std::uint64_t key) noexcept { return Inner::HashValue(key); }
};

// a % d for a divisor fixed between rehashes, without a division (exact for
// every 32-bit a and d > 0).
class HashTableModulo_ {
 public:
  HashTableModulo_() noexcept = default;
  explicit HashTableModulo_(int d) noexcept
      : m_nDivisor(static_cast<std::uint32_t>(d)), m_nMagic(~std::uint64_t{0} / static_cast<std::uint32_t>(d) + 1) {}
  int operator()(int a) const noexcept {
#if defined(__SIZEOF_INT128__)
    const std::uint64_t low = m_nMagic * static_cast<std::uint32_t>(a);
    return static_cast<int>((static_cast<unsigned __int128>(low) * std::uint64_t{m_nDivisor}) >> 64);
#else
    return static_cast<int>(static_cast<std::uint32_t>(a) % m_nDivisor);
#endif
  }

 private:
  std::uint32_t m_nDivisor = 1;
  std::uint64_t m_nMagic = 0;
};

}  // namespace detail

template <class T, class Traits>
class HashTableIteratorT;

template <class T, class Traits = HashTableTraits_Default<T>>
class HashTableT {
  using Keys_ = detail::HashTableKeys_<T, Traits>;

 public:
  using Item = HashTableItem<T, Traits>;
  // One element of a bucket: its key with its hash where the traits allow
  // that (Keys_), else its hash; and its item. A bucket's slots are in chain
  // order, so the chain is known from the slots alone: the first kInline
  // slots are in the bucket itself (four cache lines), the rest in a block
  // of m_nMoreCapacity slots.
  struct Slot {
    std::uint64_t m_nTag;
    Item* m_pItem;
  };
  struct alignas(64) Bucket {
    static constexpr int kInline = 15;
    int m_nSize = 0;
    int m_nMoreCapacity = 0;
    Slot* m_pMore = nullptr;
    Slot m_Slots[kInline];
  };

  HashTableT() noexcept
      : m_nNumberOfBuckets(0),
        m_nCount(0),
        m_pBuckets(nullptr),
        m_nCapacity(0),
        m_pSpare(nullptr),
        m_nSpareCapacity(0),
        m_pBlock(nullptr),
        m_nGrowAt(1) {}
  HashTableT(const HashTableT&) = delete;
  HashTableT& operator=(const HashTableT&) = delete;
  virtual ~HashTableT() { RemoveAll(); }

  int GetCount() const noexcept { return m_nCount; }
  bool IsEmpty() const noexcept { return m_nCount == 0; }
  int GetNumberOfBuckets() const noexcept { return m_nNumberOfBuckets; }

  // True and the new item when no equal element was there; false and the
  // existing item otherwise (the table is then unchanged). The table grows
  // before the item is made, so an insertion may rehash, unless bMayRehash
  // is false: then the buckets stay as they are (the chains grow longer), so
  // that a walk over the table in progress neither skips nor repeats items.
  bool Insert(const T& value, Item*& pItem, bool bMayRehash = true) {
    std::uint64_t nTag = 0;
    const int hashValue = HashOf_(value, nTag);
    QUARN_ASSERT_IN(detail::hashtables::kModule, hashValue >= 0);
    Bucket* pBucket = nullptr;
    if (m_nNumberOfBuckets > 0) {
      pBucket = &BucketOf_(hashValue);
      const int k = ScanTag_(*pBucket, nTag, ValueIs_(value));
      if (k >= 0) {
        pItem = SlotAt_(*pBucket, k).m_pItem;
        return false;
      }
    }
    int nNewNumberOfBuckets = 0;
    if ((bMayRehash || m_nNumberOfBuckets == 0) && m_nCount + 1 >= m_nGrowAt &&
        AdjustNumberOfBuckets_(m_nCount + 1, m_nNumberOfBuckets, nNewNumberOfBuckets)) {
      Rehash(nNewNumberOfBuckets);
      pBucket = nullptr;
    }
    Bucket& bucket = pBucket != nullptr ? *pBucket : BucketOf_(hashValue);
    if (bucket.m_nSize - Bucket::kInline == bucket.m_nMoreCapacity)
      Grow_(bucket, bucket.m_nMoreCapacity < 2 ? 4 : 2 * bucket.m_nMoreCapacity);
    Item* pNew = new Item(value);
    if (bucket.m_nSize > 0) {
      Item* pLast = SlotAt_(bucket, bucket.m_nSize - 1).m_pItem;
      pNew->m_pPrevious = pLast;
      pLast->m_pNext = pNew;
    }
    SlotAt_(bucket, bucket.m_nSize++) = Slot{nTag, pNew};
    ++m_nCount;
    pItem = pNew;
    return true;
  }
  bool Insert(const T& value) {
    Item* pItem = nullptr;
    return Insert(value, pItem);
  }

  // True and the item of an equal element, or false and null. A const table
  // hands out const items.
  bool Find(const T& value, Item*& pItem) {
    pItem = FindValue_(value);
    return pItem != nullptr;
  }
  bool Find(const T& value, const Item*& pItem) const {
    pItem = FindValue_(value);
    return pItem != nullptr;
  }
  bool Find(const T& value) const { return FindValue_(value) != nullptr; }

  // True when an equal element was found and removed. The bucket count stays.
  bool Remove(const T& value) {
    int nBucketIndex = 0;
    const int k = LocateValue_(value, nBucketIndex);
    if (k < 0) return false;
    Remove_(nBucketIndex, k);
    return true;
  }

  // The item whose element satisfies isMatch among the elements that hash to
  // hash() (called only when the table has elements), or null. For lookups
  // by a part of the element, such as a map's key.
  template <class Hash, class IsMatch>
  Item* FindMatching_(Hash hash, IsMatch isMatch) {
    int nBucketIndex = 0;
    const int k = Locate_(hash, isMatch, nBucketIndex);
    return k < 0 ? nullptr : SlotAt_(m_pBuckets[nBucketIndex], k).m_pItem;
  }
  template <class Hash, class IsMatch>
  const Item* FindMatching_(Hash hash, IsMatch isMatch) const {
    int nBucketIndex = 0;
    const int k = Locate_(hash, isMatch, nBucketIndex);
    return k < 0 ? nullptr : SlotAt_(m_pBuckets[nBucketIndex], k).m_pItem;
  }
  // Removes the element FindMatching_ finds; true when there was one.
  template <class Hash, class IsMatch>
  bool RemoveMatching_(Hash hash, IsMatch isMatch) {
    int nBucketIndex = 0;
    const int k = Locate_(hash, isMatch, nBucketIndex);
    if (k < 0) return false;
    Remove_(nBucketIndex, k);
    return true;
  }
  // The item of the element whose key, as Keys_ keeps it in the buckets,
  // is nKey and whose hash is hashValue, or null; and its removal.
  Item* FindKey_(int hashValue, std::uint64_t nKey) {
    int nBucketIndex = 0;
    const int k = LocateKey_(hashValue, nKey, nBucketIndex);
    return k < 0 ? nullptr : SlotAt_(m_pBuckets[nBucketIndex], k).m_pItem;
  }
  const Item* FindKey_(int hashValue, std::uint64_t nKey) const {
    int nBucketIndex = 0;
    const int k = LocateKey_(hashValue, nKey, nBucketIndex);
    return k < 0 ? nullptr : SlotAt_(m_pBuckets[nBucketIndex], k).m_pItem;
  }
  bool RemoveKey_(int hashValue, std::uint64_t nKey) {
    int nBucketIndex = 0;
    const int k = LocateKey_(hashValue, nKey, nBucketIndex);
    if (k < 0) return false;
    Remove_(nBucketIndex, k);
    return true;
  }

  // Unlinks and deletes pItem, an item of bucket nBucketIndex.
  void RemoveItem(int nBucketIndex, Item* pItem) {
    QUARN_ASSERT_IN(detail::hashtables::kModule, nBucketIndex >= 0);
    QUARN_ASSERT_IN(detail::hashtables::kModule, nBucketIndex < m_nNumberOfBuckets);
    QUARN_ASSERT_IN(detail::hashtables::kModule, pItem != 0);
    const int k = Scan_(m_pBuckets[nBucketIndex], [pItem](const Slot& slot) { return slot.m_pItem == pItem; });
    if (k >= 0) Remove_(nBucketIndex, k);
  }

  // Redistributes the items over newNumberOfBuckets buckets, walking them in
  // iteration order and appending each to its new chain.
  void Rehash(int newNumberOfBuckets) {
    QUARN_ASSERT_IN(detail::hashtables::kModule, newNumberOfBuckets > 0);
    if (newNumberOfBuckets == m_nNumberOfBuckets) return;
    // The slots are copied into the new array, which is adopted only when
    // all are there: whatever fails on the way (an allocation, the traits'
    // hash or its check) leaves the table as it was. Keys kept in the
    // buckets give the hashes without loading an item; otherwise every item
    // is hashed again, in walking order.
    const detail::HashTableModulo_ modulo(newNumberOfBuckets);
    // The new buckets' sizes while they fill, apart from the buckets, so
    // that moving a slot touches its new bucket's line only.
    std::unique_ptr<int[]> pSizes(new int[static_cast<size_t>(newNumberOfBuckets)]());
    // The spare array when it is large enough, else a new block; only the
    // bucket heads are initialised, slots are written as they fill. While
    // the table grows in small steps a new block holds two arrays, the new
    // one and the spare for a later rehash, each with room for the next
    // steps of the growth (twice the buckets; four times from kRoomyFrom
    // to kRoomyUpTo): the table then alternates between the two halves of
    // one allocation, which it replaces seldom. A new large block is often
    // memory the allocator fetches from the system again, its first
    // touches faulting, which costs more than the moves; and one large
    // block rather than two tends to keep the allocator from handing the
    // memory back to the system when the table goes, only to fetch it anew
    // for the next table.
    const bool bSpare = m_pSpare != nullptr && m_nSpareCapacity >= newNumberOfBuckets;
    const bool bPair = newNumberOfBuckets <= kSpareLimit;
    const int nNewCapacity = bSpare   ? m_nSpareCapacity
                             : !bPair ? newNumberOfBuckets
                             : newNumberOfBuckets < kRoomyFrom || newNumberOfBuckets >= kRoomyUpTo
                                 ? 2 * newNumberOfBuckets
                                 : 4 * newNumberOfBuckets;
    Bucket* const pNewBlock = bSpare ? nullptr : AllocateBuckets_(bPair ? 2 * nNewCapacity : nNewCapacity);
    Bucket* const pNewBuckets = bSpare ? m_pSpare : pNewBlock;
    for (int b = 0; b < newNumberOfBuckets; ++b) new (pNewBuckets + b) Bucket;
    struct Blocks {
      Bucket* p;
      int n;
      bool bOwned;
      ~Blocks() {
        if (p == nullptr) return;
        for (int b = 0; b < n; ++b) FreeMore_(p[b]);
        if (bOwned) FreeBuckets_(p);
      }
    } guard{pNewBuckets, newNumberOfBuckets, pNewBlock != nullptr};
    MoveAll_(m_pBuckets, m_nNumberOfBuckets, pNewBuckets, pSizes.get(), modulo);
    guard.p = nullptr;
    for (int b = 0; b < newNumberOfBuckets; ++b) pNewBuckets[b].m_nSize = pSizes[b];
    for (int b = 0; b < m_nNumberOfBuckets; ++b) FreeMore_(m_pBuckets[b]);
    // The old array becomes the spare when it is the other half of the
    // block; a new block replaces the old one, its second half the spare.
    if (bSpare) {
      m_pSpare = m_pBuckets;
      m_nSpareCapacity = m_nCapacity;
    } else {
      FreeBuckets_(m_pBlock);
      m_pBlock = pNewBlock;
      m_pSpare = bPair ? pNewBlock + nNewCapacity : nullptr;
      m_nSpareCapacity = bPair ? nNewCapacity : 0;
    }
    m_pBuckets = pNewBuckets;
    m_nCapacity = nNewCapacity;
    m_nNumberOfBuckets = newNumberOfBuckets;
    m_Modulo = modulo;
    m_nGrowAt = GrowAt_(newNumberOfBuckets);
    // The slots moved without their items: link every chain again, now,
    // so that walking a table (also from several threads) writes nothing.
    Link_();
  }

  // Appends the slots of the nBuckets buckets at pBuckets, in iteration
  // order, to their buckets among pNewBuckets, whose sizes pSizes keeps
  // while they fill.
  QUARN_HASHTABLES_NOINLINE_ static void MoveAll_(const Bucket* pBuckets, int nBuckets, Bucket* pNewBuckets,
                                                  int* pSizes, const detail::HashTableModulo_ modulo) {
    for (const Bucket *pBucket = pBuckets, *pEnd = pBuckets + nBuckets; pBucket != pEnd; ++pBucket) {
      const int n = pBucket->m_nSize;
      MoveSlots_(pBucket->m_Slots, n < Bucket::kInline ? n : Bucket::kInline, pNewBuckets, pSizes, modulo);
      if (n > Bucket::kInline) MoveSlots_(pBucket->m_pMore, n - Bucket::kInline, pNewBuckets, pSizes, modulo);
    }
  }
  // Appends the n slots at pSlots, in order, to their buckets among
  // pNewBuckets, whose sizes pSizes keeps while they fill.
  static void MoveSlots_(const Slot* pSlots, int n, Bucket* pNewBuckets, int* pSizes,
                         const detail::HashTableModulo_ modulo) {
    for (const Slot *p = pSlots, *pEnd = pSlots + n; p != pEnd; ++p) {
      Slot slot = *p;
      int hashValue = 0;
      if constexpr (Keys_::kInBucket) {
        hashValue = Keys_::HashValue(slot.m_nTag);
      } else {
        hashValue = Traits::HashValue(slot.m_pItem->m_Value);
      }
      QUARN_ASSERT_IN(detail::hashtables::kModule, hashValue >= 0);
      if constexpr (!Keys_::kInBucket) slot.m_nTag = static_cast<std::uint32_t>(hashValue);
      const int nTarget = modulo(hashValue);
      const int nSize = pSizes[nTarget];
      if (nSize < Bucket::kInline) {
        pNewBuckets[nTarget].m_Slots[nSize] = slot;
      } else {
        AppendMore_(pNewBuckets[nTarget], nSize, slot);
      }
      pSizes[nTarget] = nSize + 1;
    }
  }
  // Puts slot at place nSize (past the inline ones) of a bucket that Rehash
  // fills, growing its block when full.
  static void AppendMore_(Bucket& bucket, int nSize, const Slot& slot) {
    if (nSize - Bucket::kInline == bucket.m_nMoreCapacity) {
      bucket.m_nSize = nSize;
      Grow_(bucket, bucket.m_nMoreCapacity < 2 ? 4 : 2 * bucket.m_nMoreCapacity);
    }
    bucket.m_pMore[nSize - Bucket::kInline] = slot;
  }

  // Removes every item in iteration order and frees the buckets.
  void RemoveAll() noexcept {
    for (int b = 0; b < m_nNumberOfBuckets; ++b) {
      Bucket& bucket = m_pBuckets[b];
      for (int k = 0; k < bucket.m_nSize; ++k) delete SlotAt_(bucket, k).m_pItem;
      FreeMore_(bucket);
    }
    FreeBuckets_(m_pBlock);
    m_pBlock = nullptr;
    m_pBuckets = nullptr;
    m_pSpare = nullptr;
    m_nCapacity = 0;
    m_nSpareCapacity = 0;
    m_nNumberOfBuckets = 0;
    m_nCount = 0;
    m_nGrowAt = 1;
  }

  // The bucket an element equal to value is (or would be) in.
  int GetBucketIndexOf(const T& value) const {
    QUARN_ASSERT_IN(detail::hashtables::kModule, m_nNumberOfBuckets > 0);
    const int hashValue = Traits::HashValue(value);
    QUARN_ASSERT_IN(detail::hashtables::kModule, hashValue >= 0);
    return m_Modulo(hashValue);
  }
  // The chain ends of bucket nBucketIndex (0 .. GetNumberOfBuckets() - 1).
  Item* GetFirstItem_(int nBucketIndex) noexcept { return ChainEnd_(nBucketIndex, false); }
  const Item* GetFirstItem_(int nBucketIndex) const noexcept { return ChainEnd_(nBucketIndex, false); }
  Item* GetLastItem_(int nBucketIndex) noexcept { return ChainEnd_(nBucketIndex, true); }
  const Item* GetLastItem_(int nBucketIndex) const noexcept { return ChainEnd_(nBucketIndex, true); }

  // An iterator on the first element in iteration order, or on the last.
  // It does not keep the table alive; removing its item or rehashing the
  // table (an insertion can rehash) invalidates it.
  [[nodiscard]] RefPtr<HashTableIteratorT<T, Traits>> CreateIterator() const {
    return HashTableIteratorT<T, Traits>::Create(this, false);
  }
  [[nodiscard]] RefPtr<HashTableIteratorT<T, Traits>> CreateIteratorAtLast() const {
    return HashTableIteratorT<T, Traits>::Create(this, true);
  }

 private:
  static Slot& SlotAt_(Bucket& bucket, int k) noexcept {
    return k < Bucket::kInline ? bucket.m_Slots[k] : bucket.m_pMore[k - Bucket::kInline];
  }
  static const Slot& SlotAt_(const Bucket& bucket, int k) noexcept {
    return k < Bucket::kInline ? bucket.m_Slots[k] : bucket.m_pMore[k - Bucket::kInline];
  }

  // The traits' hash of value, and in nTag the tag its slot keeps. Keys
  // kept in the buckets give their hash with the tag.
  static int HashOf_(const T& value, std::uint64_t& nTag) {
    if constexpr (Keys_::kInBucket) {
      int hashValue = 0;
      nTag = Keys_::Of(value, hashValue);
      return hashValue;
    } else {
      const int hashValue = Traits::HashValue(value);
      nTag = static_cast<std::uint32_t>(hashValue);
      return hashValue;
    }
  }
  // Whether a slot holds an element equal to value, whose tag is nTag.
  static auto ValueMatch_(std::uint64_t nTag, const T& value) noexcept {
    return [nTag, &value](const Slot& slot) {
      if constexpr (Keys_::kInBucket) {
        (void)value;
        return slot.m_nTag == nTag;
      } else {
        return slot.m_nTag == nTag && Traits::IsEqual(slot.m_pItem->m_Value, value);
      }
    };
  }

  // The bucket of a hash.
  Bucket& BucketOf_(int hashValue) const noexcept { return m_pBuckets[m_Modulo(hashValue)]; }

  // Up to this many buckets a table keeps a spare bucket array beside its
  // own, in the same block (see Rehash).
  static constexpr int kSpareLimit = 4096;
  // From kRoomyFrom buckets up to kRoomyUpTo (where the steps of the
  // growth become small) a new array has room for four times as many.
  static constexpr int kRoomyFrom = 64;
  static constexpr int kRoomyUpTo = 1024;
  // Storage for nCapacity buckets, constructed as they are used (a bucket
  // needs no destruction).
  static Bucket* AllocateBuckets_(int nCapacity) {
    return static_cast<Bucket*>(
        ::operator new[](static_cast<size_t>(nCapacity) * sizeof(Bucket), std::align_val_t(alignof(Bucket))));
  }
  static void FreeBuckets_(Bucket* p) noexcept {
    if (p != nullptr) ::operator delete[](p, std::align_val_t(alignof(Bucket)));
  }

  // Room for nCapacity slots past the inline ones; the bucket is unchanged
  // when the allocation fails.
  static void Grow_(Bucket& bucket, int nCapacity) {
    Slot* pMore = static_cast<Slot*>(::operator new(static_cast<size_t>(nCapacity) * sizeof(Slot)));
    const int nMore = bucket.m_nSize - Bucket::kInline;
    if (nMore > 0) std::memcpy(static_cast<void*>(pMore), bucket.m_pMore, static_cast<size_t>(nMore) * sizeof(Slot));
    ::operator delete(bucket.m_pMore);
    bucket.m_pMore = pMore;
    bucket.m_nMoreCapacity = nCapacity;
  }
  static void FreeMore_(Bucket& bucket) noexcept {
    if (bucket.m_pMore != nullptr) ::operator delete(bucket.m_pMore);
    bucket.m_pMore = nullptr;
    bucket.m_nSize = 0;
    bucket.m_nMoreCapacity = 0;
  }

  // The least element count for which AdjustNumberOfBuckets_ grows a table
  // of nBuckets buckets, so that an insertion asks it only then. Its answer
  // only turns from false to true as the count grows, so a doubling search
  // and a bisection find that count.
  static int GrowAt_(int nBuckets) {
    int nNew = 0;
    if (AdjustNumberOfBuckets_(1, nBuckets, nNew)) return 1;
    int nLow = 1;  // false here
    int nHigh = 2;
    while (!AdjustNumberOfBuckets_(nHigh, nBuckets, nNew)) {
      if (nHigh > 0x3FFFFFFF) return 0x7FFFFFFF;
      nLow = nHigh;
      nHigh *= 2;
    }
    while (nHigh - nLow > 1) {  // false at nLow, true at nHigh
      const int nMiddle = nLow + (nHigh - nLow) / 2;
      if (AdjustNumberOfBuckets_(nMiddle, nBuckets, nNew)) {
        nHigh = nMiddle;
      } else {
        nLow = nMiddle;
      }
    }
    return nHigh;
  }

  // Sets every item's chain links from the slots' order.
  void Link_() noexcept {
    for (int b = 0; b < m_nNumberOfBuckets; ++b) {
      const Bucket& bucket = m_pBuckets[b];
      const int n = bucket.m_nSize;
      if (n == 0) continue;
      Item* pLast = bucket.m_Slots[0].m_pItem;
      pLast->m_pPrevious = nullptr;
      pLast = LinkAfter_(pLast, bucket.m_Slots + 1, (n < Bucket::kInline ? n : Bucket::kInline) - 1);
      if (n > Bucket::kInline) pLast = LinkAfter_(pLast, bucket.m_pMore, n - Bucket::kInline);
      pLast->m_pNext = nullptr;
    }
  }
  // Links the items of the n slots at pSlots in order after pLast; the
  // last of them.
  static Item* LinkAfter_(Item* pLast, const Slot* pSlots, int n) noexcept {
    for (const Slot *p = pSlots, *pEnd = pSlots + n; p != pEnd; ++p) {
      Item* const pItem = p->m_pItem;
      pItem->m_pPrevious = pLast;
      pLast->m_pNext = pItem;
      pLast = pItem;
    }
    return pLast;
  }
  Item* ChainEnd_(int nBucketIndex, bool bLast) const noexcept {
    const Bucket& bucket = m_pBuckets[nBucketIndex];
    if (bucket.m_nSize == 0) return nullptr;
    return SlotAt_(bucket, bLast ? bucket.m_nSize - 1 : 0).m_pItem;
  }

  // Unlinks and deletes the item at slot k of bucket nBucketIndex.
  void Remove_(int nBucketIndex, int k) noexcept {
    Bucket& bucket = m_pBuckets[nBucketIndex];
    Item* pItem = SlotAt_(bucket, k).m_pItem;
    if (pItem->m_pPrevious != nullptr) pItem->m_pPrevious->m_pNext = pItem->m_pNext;
    if (pItem->m_pNext != nullptr) pItem->m_pNext->m_pPrevious = pItem->m_pPrevious;
    for (; k + 1 < bucket.m_nSize; ++k) SlotAt_(bucket, k) = SlotAt_(bucket, k + 1);
    --bucket.m_nSize;
    --m_nCount;
    delete pItem;
  }

  // The first slot of the bucket, in chain order, for which isMatch(slot)
  // holds, or -1.
  template <class IsMatch>
  static int Scan_(const Bucket& bucket, IsMatch isMatch) {
    const int n = bucket.m_nSize;
    const int nInline = n < Bucket::kInline ? n : Bucket::kInline;
    for (int k = 0; k < nInline; ++k)
      if (isMatch(bucket.m_Slots[k])) return k;
    for (int k = nInline; k < n; ++k)
      if (isMatch(bucket.m_pMore[k - nInline])) return k;
    return -1;
  }

  // The first slot of the bucket, in chain order, whose tag is nTag and
  // for which isMatch(slot) holds, or -1: an insertion's search for an
  // equal element, which usually finds none and so looks at every slot.
  // The inline slots compare their tags all at once, without a branch per
  // slot: the bucket's size varies from one insertion to the next, and the
  // processor's wrong guesses of where a loop over the slots ends cost about
  // as much as the whole comparison. (A lookup keeps the loop: it usually
  // stops in the first cache line or two, and should not wait for lines it
  // does not need.)
  template <class IsMatch>
  static int ScanTag_(const Bucket& bucket, std::uint64_t nTag, IsMatch isMatch) {
    constexpr int kAtOnce = Bucket::kInline;
    const int n = bucket.m_nSize;
    // Bit 2k stands for slot k; only slots below the size count.
    std::uint32_t mask = TagMask_<kAtOnce>(bucket, n, nTag);
    if (n < kAtOnce) mask &= (std::uint32_t{1} << (2 * n)) - 1;
    for (; mask != 0; mask &= mask - 1) {
      const int k = std::countr_zero(mask) >> 1;
      if (isMatch(bucket.m_Slots[k])) return k;
    }
    for (int k = kAtOnce; k < n; ++k) {
      const Slot& slot = SlotAt_(bucket, k);
      if (slot.m_nTag == nTag && isMatch(slot)) return k;
    }
    return -1;
  }
  // For each of the first kAtOnce inline slots, bit 2k set when slot k's
  // tag is nTag; bits of slots at or past n may be set too. With SSE2 the
  // slots past the bucket's size are read as well, whatever their bytes
  // (a slot once used, or storage not yet written): the caller masks their
  // bits off, and reading them keeps the loads independent of the size,
  // which may still be on its way from memory.
  template <int kAtOnce>
  static std::uint32_t TagMask_(const Bucket& bucket, int n, std::uint64_t nTag) noexcept {
    std::uint32_t bits = 0;
#if defined(__SSE2__) || defined(_M_X64)
    if constexpr (sizeof(Slot) == 16) {
      // Two slots' tags side by side in one register, compared as 32-bit
      // halves: a tag matches when both its halves do.
      (void)n;
      const __m128i key = _mm_set1_epi64x(static_cast<long long>(nTag));
      const __m128i* p = reinterpret_cast<const __m128i*>(bucket.m_Slots);
      for (int k = 0; k + 1 < kAtOnce; k += 2) {
        const __m128i tags = _mm_unpacklo_epi64(_mm_loadu_si128(p + k), _mm_loadu_si128(p + k + 1));
        bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(tags, key)))) << (2 * k);
      }
      if constexpr (kAtOnce % 2 != 0) {
        const __m128i tag = _mm_loadu_si128(p + kAtOnce - 1);
        bits |= (static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(tag, key)))) & 3u)
                << (2 * (kAtOnce - 1));
      }
      return bits & (bits >> 1) & 0x55555555u;
    }
#endif
    // Elsewhere the slots in use only, one after the other.
    const int nUsed = n < kAtOnce ? n : kAtOnce;
    for (int k = 0; k < nUsed; ++k) bits |= static_cast<std::uint32_t>(bucket.m_Slots[k].m_nTag == nTag) << (2 * k);
    return bits;
  }
  // Whether a slot whose tag is that of value holds an element equal to it.
  static auto ValueIs_(const T& value) noexcept {
    return [&value](const Slot& slot) {
      if constexpr (Keys_::kInBucket) {
        (void)value;
        (void)slot;
        return true;
      } else {
        return Traits::IsEqual(slot.m_pItem->m_Value, value);
      }
    };
  }

  // The slot of an element equal to value and its bucket, or -1.
  int LocateValue_(const T& value, int& nBucketIndex) const {
    if (m_nCount == 0) return -1;
    QUARN_ASSERT_IN(detail::hashtables::kModule, m_nNumberOfBuckets > 0);
    std::uint64_t nTag = 0;
    const int hashValue = HashOf_(value, nTag);
    QUARN_ASSERT_IN(detail::hashtables::kModule, hashValue >= 0);
    nBucketIndex = m_Modulo(hashValue);
    return Scan_(BucketOf_(hashValue), ValueMatch_(nTag, value));
  }
  Item* FindValue_(const T& value) const {
    int nBucketIndex = 0;
    const int k = LocateValue_(value, nBucketIndex);
    return k < 0 ? nullptr : SlotAt_(m_pBuckets[nBucketIndex], k).m_pItem;
  }
  // The slot FindMatching_ describes and its bucket, or -1.
  template <class Hash, class IsMatch>
  int Locate_(Hash& hash, IsMatch& isMatch, int& nBucketIndex) const {
    if (m_nCount == 0) return -1;
    QUARN_ASSERT_IN(detail::hashtables::kModule, m_nNumberOfBuckets > 0);
    const int hashValue = hash();
    QUARN_ASSERT_IN(detail::hashtables::kModule, hashValue >= 0);
    nBucketIndex = m_Modulo(hashValue);
    return Scan_(BucketOf_(hashValue), [hashValue, &isMatch](const Slot& slot) {
      if constexpr (Keys_::kInBucket) {
        return Keys_::HashValue(slot.m_nTag) == hashValue && isMatch(slot.m_pItem->m_Value);
      } else {
        return slot.m_nTag == static_cast<std::uint32_t>(hashValue) && isMatch(slot.m_pItem->m_Value);
      }
    });
  }
  int LocateKey_(int hashValue, std::uint64_t nKey, int& nBucketIndex) const {
    if (m_nCount == 0) return -1;
    QUARN_ASSERT_IN(detail::hashtables::kModule, m_nNumberOfBuckets > 0);
    QUARN_ASSERT_IN(detail::hashtables::kModule, hashValue >= 0);
    nBucketIndex = m_Modulo(hashValue);
    return Scan_(BucketOf_(hashValue), [nKey](const Slot& slot) { return slot.m_nTag == nKey; });
  }

  int m_nNumberOfBuckets;
  int m_nCount;
  Bucket* m_pBuckets;
  int m_nCapacity;  // buckets the array has room for
  // The other array of the block, for a later rehash, or null.
  Bucket* m_pSpare;
  int m_nSpareCapacity;
  // The allocation that holds the array and the spare.
  Bucket* m_pBlock;
  detail::HashTableModulo_ m_Modulo;
  int m_nGrowAt;  // see GrowAt_
};

// An iterator over a HashTableT in iteration order: a bucket index and the
// current item (bucket -1 and no item on an empty table).
template <class T, class Traits>
class HashTableIteratorT final : public detail::IteratorCloneT_<T, HashTableIteratorT<T, Traits>>,
                                 public detail::BiIteratorCloneT_<T, HashTableIteratorT<T, Traits>> {
  QUARN_PLAIN_REFCOUNT_IMPL()
 public:
  using Table = HashTableT<T, Traits>;
  using Item = typename Table::Item;

  HashTableIteratorT(const Table* pTable, int nBucketIndex, Item* pItem) noexcept
      : m_pTable(pTable), m_nBucketIndex(nBucketIndex), m_pItem(pItem) {}
  // On the first element, or with bLast on the last one.
  [[nodiscard]] static RefPtr<HashTableIteratorT> Create(const Table* pTable, bool bLast = false) {
    RefPtr<HashTableIteratorT> pIt(new HashTableIteratorT(pTable, -1, nullptr), false);
    if (bLast) {
      pIt->MoveLast();
    } else {
      pIt->MoveFirst();
    }
    return pIt;
  }

  bool IsEnd() const override { return m_pItem == nullptr; }
  bool IsLast() const override {
    if (m_pItem == nullptr) return false;
    int b = m_nBucketIndex;
    return StepForward_(b, m_pItem) == nullptr;
  }
  T Get() const override {
    QUARN_ASSERT_IN(detail::hashtables::kModule, m_pItem != 0);
    return m_pItem->m_Value;
  }
  void Next() override {
    QUARN_ASSERT_IN(detail::hashtables::kModule, m_pItem != 0);
    m_pItem = StepForward_(m_nBucketIndex, m_pItem);
  }
  void Reset() override { MoveFirst(); }

  bool IsBegin() const override { return m_pItem == nullptr; }
  bool IsFirst() const override {
    if (m_pItem == nullptr) return false;
    int b = m_nBucketIndex;
    return StepBack_(b, m_pItem) == nullptr;
  }
  void Previous() override {
    QUARN_ASSERT_IN(detail::hashtables::kModule, m_pItem != 0);
    m_pItem = StepBack_(m_nBucketIndex, m_pItem);
  }
  void MoveFirst() override {
    m_nBucketIndex = -1;
    m_pItem = nullptr;
    const int n = m_pTable != nullptr ? m_pTable->GetNumberOfBuckets() : 0;
    for (int b = 0; b < n; ++b) {
      if (Item* p = Mutable_(m_pTable->GetFirstItem_(b))) {
        m_nBucketIndex = b;
        m_pItem = p;
        return;
      }
    }
  }
  void MoveLast() override {
    m_nBucketIndex = -1;
    m_pItem = nullptr;
    const int n = m_pTable != nullptr ? m_pTable->GetNumberOfBuckets() : 0;
    for (int b = n - 1; b >= 0; --b) {
      if (Item* p = Mutable_(m_pTable->GetLastItem_(b))) {
        m_nBucketIndex = b;
        m_pItem = p;
        return;
      }
    }
  }

  [[nodiscard]] RefPtr<HashTableIteratorT> CloneSelf_() const {
    return RefPtr<HashTableIteratorT>(new HashTableIteratorT(m_pTable, m_nBucketIndex, m_pItem), false);
  }
  const Table* GetTable() const noexcept { return m_pTable; }
  // The current bucket and item, for HashTableT::RemoveItem.
  int GetBucketIndex() const noexcept { return m_nBucketIndex; }
  Item* GetItem() const noexcept { return m_pItem; }

 private:
  ~HashTableIteratorT() override = default;

  // The iterator reads through a const table but hands its item to
  // HashTableT::RemoveItem, which its owner calls on the table itself.
  static Item* Mutable_(const Item* pItem) noexcept { return const_cast<Item*>(pItem); }

  // The item after p in iteration order (b follows it); null at the end,
  // with b on the last bucket.
  Item* StepForward_(int& b, Item* p) const noexcept {
    p = p->m_pNext;
    const int nLast = m_pTable->GetNumberOfBuckets() - 1;
    while (p == nullptr && b < nLast) {
      ++b;
      p = Mutable_(m_pTable->GetFirstItem_(b));
    }
    return p;
  }
  // The item before p; null at the beginning, with b on bucket 0.
  Item* StepBack_(int& b, Item* p) const noexcept {
    p = p->m_pPrevious;
    while (p == nullptr && b >= 1) {
      --b;
      p = Mutable_(m_pTable->GetLastItem_(b));
    }
    return p;
  }

  const Table* m_pTable;
  int m_nBucketIndex;
  Item* m_pItem;
};

// A map from K to V: a table of pairs hashed and compared by their key.
template <class K, class V, class Traits = HashTableTraits_Default<K>>
class HashMapT {
 public:
  using Pair = PairT<K, V>;
  using Table = HashTableT<Pair, HashTableTraits_Pair_Delegate<Pair, Traits>>;
  using Item = typename Table::Item;

  HashMapT() = default;
  HashMapT(const HashMapT&) = delete;
  HashMapT& operator=(const HashMapT&) = delete;
  virtual ~HashMapT() = default;

  // Stores value under key, replacing the value of an existing key.
  void Set(const K& key, const V& value) {
    Item* pItem = nullptr;
    if (!m_Table.Insert(Pair(key, value), pItem)) pItem->m_Value.second = value;
  }
  // Whether key is present, and then its value.
  bool Lookup(const K& key, V& value) const {
    const Item* pItem = nullptr;
    if (!Find(key, pItem)) return false;
    value = pItem->m_Value.second;
    return true;
  }
  // By the key alone: no pair is built for a lookup. A const map hands out
  // const items.
  bool Find(const K& key, Item*& pItem) {
    pItem = Find_(m_Table, key);
    return pItem != nullptr;
  }
  bool Find(const K& key, const Item*& pItem) const {
    pItem = Find_(m_Table, key);
    return pItem != nullptr;
  }
  bool Remove(const K& key) {
    if constexpr (Keys_::kInBucket) {
      int hashValue = 0;
      const std::uint64_t nKey = Keys_::OfKey(key, hashValue);
      return m_Table.RemoveKey_(hashValue, nKey);
    } else {
      return m_Table.RemoveMatching_([&] { return Traits::HashValue(key); }, KeyIs_(key));
    }
  }
  int GetCount() const noexcept { return m_Table.GetCount(); }
  bool IsEmpty() const noexcept { return m_Table.IsEmpty(); }
  void RemoveAll() noexcept { m_Table.RemoveAll(); }
  Table& GetTable() noexcept { return m_Table; }
  const Table& GetTable() const noexcept { return m_Table; }
  [[nodiscard]] RefPtr<HashTableIteratorT<Pair, HashTableTraits_Pair_Delegate<Pair, Traits>>> CreateIterator() const {
    return m_Table.CreateIterator();
  }

 private:
  using Keys_ = detail::HashTableKeys_<Pair, HashTableTraits_Pair_Delegate<Pair, Traits>>;

  // The table's own lookup by a key its buckets keep, else a comparison of
  // the items' keys.
  template <class TableRef>
  static auto Find_(TableRef& table, const K& key) {
    if constexpr (Keys_::kInBucket) {
      int hashValue = 0;
      const std::uint64_t nKey = Keys_::OfKey(key, hashValue);
      return table.FindKey_(hashValue, nKey);
    } else {
      return table.FindMatching_([&] { return Traits::HashValue(key); }, KeyIs_(key));
    }
  }
  static auto KeyIs_(const K& key) noexcept {
    return [&key](const Pair& pair) { return Traits::IsEqual(pair.first, key); };
  }

  Table m_Table;
};

}  // namespace quarn

#undef QUARN_HASHTABLES_NOINLINE_
