// Hash sets and maps: separate chaining with doubly linked chains, and a
// bucket count taken from a fixed table of primes as the element count grows.
// Each bucket also keeps its items' addresses and hashes side by side, so a
// lookup reads the bucket instead of walking its chain.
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

#include <memory>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quarn/arrays.h"
#include "quarn/iterators.h"
#include "quarn/links.h"
#include "quarn/platform/exceptions.h"
#include "quarn/platform/strings.h"

namespace quarn::detail::hashtables {
// The module that assertions of this header name.
inline constexpr char kModule[] = "source\\quarn_HashTables";
}  // namespace quarn::detail::hashtables

namespace quarn {

namespace detail {

// h = rotate-left-32(h XOR byte, 5) over the bytes from the least
// significant up, then the top bit cleared.
template <class U>
constexpr int RotateHash_(U value) noexcept {
  std::uint32_t h = 0;
  for (unsigned i = 0; i < sizeof(U); ++i) {
    h ^= static_cast<std::uint8_t>(value >> (8 * i));
    h = (h << 5) | (h >> 27);
  }
  return static_cast<int>(h & 0x7FFFFFFFu);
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

template <class T, class Traits>
class HashTableIteratorT;

template <class T, class Traits = HashTableTraits_Default<T>>
class HashTableT {
 public:
  using Item = HashTableItem<T, Traits>;
  // The first and the last item of one chain, and beside the chain the
  // bucket's items in chain order with their hashes: a lookup compares the
  // hashes kept in the bucket and loads only the items whose hash is the one
  // sought, instead of walking the chain item by item. The first kInline
  // items are kept in the bucket itself (two cache lines), the rest in a
  // block of m_nMoreCapacity addresses followed by as many hashes. A lookup
  // that finds nothing reads the first cache line only.
  struct alignas(64) Bucket {
    static constexpr int kInline = 12;
    int m_nSize;
    int m_nMoreCapacity;
    int m_Hashes[kInline];
    Item** m_pMore;
    Item* m_pFirst;
    Item* m_pLast;
    Item* m_Items[kInline];
  };

  HashTableT() noexcept : m_nNumberOfBuckets(0), m_nCount(0), m_pBuckets(nullptr) {}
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
    const int hashValue = Traits::HashValue(value);
    QUARN_ASSERT_IN(detail::hashtables::kModule, hashValue >= 0);
    if (m_nNumberOfBuckets > 0) {
      int nSlot = 0;
      Item* p = Scan_(m_pBuckets[hashValue % m_nNumberOfBuckets], hashValue, EqualTo_(value), nSlot);
      if (p != nullptr) {
        pItem = p;
        return false;
      }
    }
    int nNewNumberOfBuckets = 0;
    if ((bMayRehash || m_nNumberOfBuckets == 0) &&
        AdjustNumberOfBuckets_(m_nCount + 1, m_nNumberOfBuckets, nNewNumberOfBuckets))
      Rehash(nNewNumberOfBuckets);
    Bucket& bucket = m_pBuckets[hashValue % m_nNumberOfBuckets];
    if (bucket.m_nSize - Bucket::kInline == bucket.m_nMoreCapacity)
      Grow_(bucket, bucket.m_nMoreCapacity < 2 ? 4 : 2 * bucket.m_nMoreCapacity);
    Item* pNew = new Item(value);
    Append_(bucket, pNew, hashValue);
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
    pItem = FindMatching_([&] { return Traits::HashValue(value); }, EqualTo_(value));
    return pItem != nullptr;
  }
  bool Find(const T& value, const Item*& pItem) const {
    pItem = FindMatching_([&] { return Traits::HashValue(value); }, EqualTo_(value));
    return pItem != nullptr;
  }
  bool Find(const T& value) const {
    return FindMatching_([&] { return Traits::HashValue(value); }, EqualTo_(value)) != nullptr;
  }

  // True when an equal element was found and removed. The bucket count stays.
  bool Remove(const T& value) {
    return RemoveMatching_([&] { return Traits::HashValue(value); }, EqualTo_(value));
  }

  // The item whose element satisfies isMatch among the elements that hash to
  // hash() (called only when the table has elements), or null. For lookups
  // by a part of the element, such as a map's key.
  template <class Hash, class IsMatch>
  Item* FindMatching_(Hash hash, IsMatch isMatch) {
    int nBucketIndex = 0, nSlot = 0;
    return Locate_(hash, isMatch, nBucketIndex, nSlot);
  }
  template <class Hash, class IsMatch>
  const Item* FindMatching_(Hash hash, IsMatch isMatch) const {
    int nBucketIndex = 0, nSlot = 0;
    return Locate_(hash, isMatch, nBucketIndex, nSlot);
  }
  // Removes the element FindMatching_ finds; true when there was one.
  template <class Hash, class IsMatch>
  bool RemoveMatching_(Hash hash, IsMatch isMatch) {
    int nBucketIndex = 0, nSlot = 0;
    Item* pItem = Locate_(hash, isMatch, nBucketIndex, nSlot);
    if (pItem == nullptr) return false;
    Remove_(nBucketIndex, nSlot, pItem);
    return true;
  }

  // Unlinks and deletes pItem, an item of bucket nBucketIndex.
  void RemoveItem(int nBucketIndex, Item* pItem) {
    QUARN_ASSERT_IN(detail::hashtables::kModule, nBucketIndex >= 0);
    QUARN_ASSERT_IN(detail::hashtables::kModule, nBucketIndex < m_nNumberOfBuckets);
    QUARN_ASSERT_IN(detail::hashtables::kModule, pItem != 0);
    const Bucket& bucket = m_pBuckets[nBucketIndex];
    int nSlot = 0;
    while (nSlot < bucket.m_nSize && ItemAt_(bucket, nSlot) != pItem) ++nSlot;
    Remove_(nBucketIndex, nSlot, pItem);
  }

  // Redistributes the items over newNumberOfBuckets buckets, walking them in
  // iteration order and appending each to its new chain.
  void Rehash(int newNumberOfBuckets) {
    QUARN_ASSERT_IN(detail::hashtables::kModule, newNumberOfBuckets > 0);
    if (newNumberOfBuckets == m_nNumberOfBuckets) return;
    // Everything that can fail (the allocations, the traits' hash and its
    // check) happens before the first item is relinked, so a failure leaves
    // the table as it was.
    std::unique_ptr<int[]> pHashes(new int[m_nCount > 0 ? m_nCount : 1]);
    int nItem = 0;
    for (int b = 0; b < m_nNumberOfBuckets; ++b) {
      for (Item* p = m_pBuckets[b].m_pFirst; p != nullptr; p = p->m_pNext) {
        const int hashValue = Traits::HashValue(p->m_Value);
        QUARN_ASSERT_IN(detail::hashtables::kModule, hashValue >= 0);
        pHashes[nItem++] = hashValue;
      }
    }
    std::unique_ptr<Bucket[]> pNewBuckets(new Bucket[newNumberOfBuckets]());
    struct Blocks {
      Bucket* p;
      int n;
      ~Blocks() {
        if (p != nullptr)
          for (int b = 0; b < n; ++b) FreeItems_(p[b]);
      }
    } guard{pNewBuckets.get(), newNumberOfBuckets};
    // Sized for what each bucket receives, with room to grow.
    for (int i = 0; i < m_nCount; ++i) ++pNewBuckets[pHashes[i] % newNumberOfBuckets].m_nSize;
    for (int b = 0; b < newNumberOfBuckets; ++b) {
      Bucket& bucket = pNewBuckets[b];
      const int nMore = bucket.m_nSize - Bucket::kInline;
      bucket.m_nSize = 0;
      if (nMore > 0) Grow_(bucket, ((nMore + nMore / 2 + 1) & ~1) < 4 ? 4 : (nMore + nMore / 2 + 1) & ~1);
    }
    guard.p = nullptr;
    nItem = 0;
    for (int b = 0; b < m_nNumberOfBuckets; ++b) {
      Item* p = m_pBuckets[b].m_pFirst;
      while (p != nullptr) {
        Item* pNext = p->m_pNext;
        const int hashValue = pHashes[nItem++];
        Append_(pNewBuckets[hashValue % newNumberOfBuckets], p, hashValue);
        p = pNext;
      }
      FreeItems_(m_pBuckets[b]);
    }
    delete[] m_pBuckets;
    m_pBuckets = pNewBuckets.release();
    m_nNumberOfBuckets = newNumberOfBuckets;
  }

  // Removes every item in iteration order and frees the buckets.
  void RemoveAll() noexcept {
    for (int b = 0; b < m_nNumberOfBuckets; ++b) {
      detail::ChainDeleteAll_(m_pBuckets[b].m_pFirst);
      FreeItems_(m_pBuckets[b]);
    }
    delete[] m_pBuckets;
    m_pBuckets = nullptr;
    m_nNumberOfBuckets = 0;
    m_nCount = 0;
  }

  // The bucket an element equal to value is (or would be) in.
  int GetBucketIndexOf(const T& value) const {
    QUARN_ASSERT_IN(detail::hashtables::kModule, m_nNumberOfBuckets > 0);
    const int hashValue = Traits::HashValue(value);
    QUARN_ASSERT_IN(detail::hashtables::kModule, hashValue >= 0);
    return hashValue % m_nNumberOfBuckets;
  }
  // The chain ends of bucket nBucketIndex (0 .. GetNumberOfBuckets() - 1).
  Item* GetFirstItem_(int nBucketIndex) noexcept { return m_pBuckets[nBucketIndex].m_pFirst; }
  const Item* GetFirstItem_(int nBucketIndex) const noexcept { return m_pBuckets[nBucketIndex].m_pFirst; }
  Item* GetLastItem_(int nBucketIndex) noexcept { return m_pBuckets[nBucketIndex].m_pLast; }
  const Item* GetLastItem_(int nBucketIndex) const noexcept { return m_pBuckets[nBucketIndex].m_pLast; }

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
  static int* MoreHashes_(const Bucket& bucket) noexcept {
    return reinterpret_cast<int*>(bucket.m_pMore + bucket.m_nMoreCapacity);
  }
  static Item* ItemAt_(const Bucket& bucket, int k) noexcept {
    return k < Bucket::kInline ? bucket.m_Items[k] : bucket.m_pMore[k - Bucket::kInline];
  }
  static int HashAt_(const Bucket& bucket, int k) noexcept {
    return k < Bucket::kInline ? bucket.m_Hashes[k] : MoreHashes_(bucket)[k - Bucket::kInline];
  }
  static void SetAt_(Bucket& bucket, int k, Item* pItem, int hashValue) noexcept {
    if (k < Bucket::kInline) {
      bucket.m_Items[k] = pItem;
      bucket.m_Hashes[k] = hashValue;
    } else {
      bucket.m_pMore[k - Bucket::kInline] = pItem;
      MoreHashes_(bucket)[k - Bucket::kInline] = hashValue;
    }
  }

  // Room for nCapacity items past the inline ones (even, so that the hashes
  // stay aligned); the bucket is unchanged when the allocation fails.
  static void Grow_(Bucket& bucket, int nCapacity) {
    Item** pMore = static_cast<Item**>(::operator new(static_cast<size_t>(nCapacity) * (sizeof(Item*) + sizeof(int))));
    const int nMore = bucket.m_nSize - Bucket::kInline;
    static_assert(offsetof(Bucket, m_pFirst) == 64, "the hashes and the block's address fill the first cache line");
    if (nMore > 0) {
      std::memcpy(pMore, bucket.m_pMore, static_cast<size_t>(nMore) * sizeof(Item*));
      std::memcpy(pMore + nCapacity, MoreHashes_(bucket), static_cast<size_t>(nMore) * sizeof(int));
    }
    ::operator delete(bucket.m_pMore);
    bucket.m_pMore = pMore;
    bucket.m_nMoreCapacity = nCapacity;
  }
  static void FreeItems_(Bucket& bucket) noexcept {
    ::operator delete(bucket.m_pMore);
    bucket.m_pMore = nullptr;
    bucket.m_nSize = 0;
    bucket.m_nMoreCapacity = 0;
  }

  // Links pItem at the end of the bucket, which has room for it.
  static void Append_(Bucket& bucket, Item* pItem, int hashValue) noexcept {
    detail::ChainAppend_(bucket.m_pFirst, bucket.m_pLast, pItem);
    SetAt_(bucket, bucket.m_nSize++, pItem, hashValue);
  }

  // Unlinks and deletes pItem, at nSlot of its bucket's items.
  void Remove_(int nBucketIndex, int nSlot, Item* pItem) noexcept {
    Bucket& bucket = m_pBuckets[nBucketIndex];
    if (nSlot < bucket.m_nSize) {
      for (int k = nSlot; k + 1 < bucket.m_nSize; ++k)
        SetAt_(bucket, k, ItemAt_(bucket, k + 1), HashAt_(bucket, k + 1));
      --bucket.m_nSize;
    }
    detail::ChainUnlink_(bucket.m_pFirst, bucket.m_pLast, pItem);
    --m_nCount;
    delete pItem;
  }

  static auto EqualTo_(const T& value) noexcept {
    return [&value](const T& element) { return Traits::IsEqual(element, value); };
  }

  // The first item of the bucket, in chain order, with the hash hashValue
  // that satisfies isMatch, and its slot; or null. Equal elements hash
  // alike, so items of other hashes are never looked at.
  template <class IsMatch>
  static Item* Scan_(const Bucket& bucket, int hashValue, IsMatch& isMatch, int& nSlot) {
    const int n = bucket.m_nSize;
    const int nInline = n < Bucket::kInline ? n : Bucket::kInline;
    for (int k = 0; k < nInline; ++k) {
      if (bucket.m_Hashes[k] == hashValue && isMatch(bucket.m_Items[k]->m_Value)) {
        nSlot = k;
        return bucket.m_Items[k];
      }
    }
    if (n > nInline) {
      const int* pHashes = MoreHashes_(bucket);
      for (int k = nInline; k < n; ++k) {
        if (pHashes[k - nInline] == hashValue && isMatch(bucket.m_pMore[k - nInline]->m_Value)) {
          nSlot = k;
          return bucket.m_pMore[k - nInline];
        }
      }
    }
    return nullptr;
  }
  template <class IsMatch>
  static Item* Scan_(const Bucket& bucket, int hashValue, IsMatch&& isMatch, int& nSlot) {
    return Scan_(bucket, hashValue, isMatch, nSlot);
  }

  // The item FindMatching_ describes, its bucket and its slot there.
  template <class Hash, class IsMatch>
  Item* Locate_(Hash& hash, IsMatch& isMatch, int& nBucketIndex, int& nSlot) const {
    if (m_nCount == 0) return nullptr;
    QUARN_ASSERT_IN(detail::hashtables::kModule, m_nNumberOfBuckets > 0);
    const int hashValue = hash();
    QUARN_ASSERT_IN(detail::hashtables::kModule, hashValue >= 0);
    nBucketIndex = hashValue % m_nNumberOfBuckets;
    return Scan_(m_pBuckets[nBucketIndex], hashValue, isMatch, nSlot);
  }

  int m_nNumberOfBuckets;
  int m_nCount;
  Bucket* m_pBuckets;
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
    pItem = m_Table.FindMatching_([&] { return Traits::HashValue(key); }, KeyIs_(key));
    return pItem != nullptr;
  }
  bool Find(const K& key, const Item*& pItem) const {
    pItem = m_Table.FindMatching_([&] { return Traits::HashValue(key); }, KeyIs_(key));
    return pItem != nullptr;
  }
  bool Remove(const K& key) {
    return m_Table.RemoveMatching_([&] { return Traits::HashValue(key); }, KeyIs_(key));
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
  static auto KeyIs_(const K& key) noexcept {
    return [&key](const Pair& pair) { return Traits::IsEqual(pair.first, key); };
  }

  Table m_Table;
};

}  // namespace quarn
