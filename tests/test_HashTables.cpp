#include "quarn/hashtables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"

using namespace quarn;

namespace {

constexpr const char* kHashTables = "source\\quarn_HashTables";

template <class F>
void ExpectAssert(F f, const char* expression, const char* module = kHashTables) {
  quarn_test::ExpectAssert(f, expression, module);
}

// Hashes an int to itself, so tests can say which bucket an element is in.
struct IdentityTraits {
  static int HashValue(int value) { return value; }
  static bool IsEqual(int a, int b) { return a == b; }
};
using IdentityTable = HashTableT<int, IdentityTraits>;

template <class T, class Traits>
std::vector<T> Forward(const HashTableT<T, Traits>& table) {
  std::vector<T> v;
  for (RefPtr<HashTableIteratorT<T, Traits>> it = table.CreateIterator(); !it->IsEnd(); it->Next())
    v.push_back(it->Get());
  return v;
}

template <class T, class Traits>
std::vector<T> Backward(const HashTableT<T, Traits>& table) {
  std::vector<T> v;
  for (RefPtr<HashTableIteratorT<T, Traits>> it = table.CreateIteratorAtLast(); !it->IsBegin(); it->Previous())
    v.push_back(it->Get());
  return v;
}

// The rotation written out once more, byte by byte.
int ReferenceHash(unsigned long long value, int nBytes) {
  unsigned h = 0;
  for (int i = 0; i < nBytes; ++i) {
    h ^= static_cast<unsigned>((value >> (8 * i)) & 0xFF);
    h = (h << 5) | (h >> 27);
  }
  return static_cast<int>(h & 0x7FFFFFFF);
}

}  // namespace

TEST(HashTables, HashValueRotatesEachByteInFromTheLowEnd) {
  EXPECT_EQ(32, HashTraits<unsigned char>::HashValue(1));
  EXPECT_EQ(0, HashTraits<unsigned int>::HashValue(0));
  EXPECT_EQ(2080, HashTraits<unsigned short>::HashValue(0x0102));
  const unsigned long long values[] = {0,
                                       1,
                                       0x80,
                                       0xFF,
                                       0x0102,
                                       0xFFFF,
                                       0x12345678,
                                       0xFFFFFFFF,
                                       0x8000000000000000ull,
                                       0xFFFFFFFFFFFFFFFFull,
                                       0x0123456789ABCDEFull};
  for (unsigned long long v : values) {
    EXPECT_EQ(ReferenceHash(v, 1), HashTraits<unsigned char>::HashValue(static_cast<unsigned char>(v))) << v;
    EXPECT_EQ(ReferenceHash(v, 2), HashTraits<unsigned short>::HashValue(static_cast<unsigned short>(v))) << v;
    EXPECT_EQ(ReferenceHash(v, 4), HashTraits<unsigned int>::HashValue(static_cast<unsigned int>(v))) << v;
    EXPECT_EQ(ReferenceHash(v, 8), HashTraits<unsigned long long>::HashValue(v)) << v;
    EXPECT_GE(HashTraits<unsigned long long>::HashValue(v), 0);
  }
  // Only the top byte set: the 64-bit width reads all eight bytes.
  EXPECT_NE(0, HashTraits<unsigned long long>::HashValue(0x0100000000000000ull));
}

// The wide hashes compute all byte terms side by side; the rotation is
// linear in the bits, so every single bit and a spread of mixed values pin
// it to the byte-by-byte form.
TEST(HashTables, WideHashValuesMatchTheByteByByteRotationForEveryBit) {
  std::mt19937_64 random(5);
  std::vector<unsigned long long> values;
  for (int bit = 0; bit < 64; ++bit) values.push_back(1ull << bit);
  for (int i = 0; i < 2000; ++i) values.push_back(random() >> (i % 64));
  for (unsigned long long v : values) {
    ASSERT_EQ(ReferenceHash(v, 8), HashTraits<unsigned long long>::HashValue(v)) << std::hex << v;
    ASSERT_EQ(ReferenceHash(v, 4), HashTraits<unsigned int>::HashValue(static_cast<unsigned int>(v))) << std::hex << v;
    if constexpr (sizeof(void*) == 8) {
      ASSERT_EQ(ReferenceHash(v, 8), HashTableTraits_Default<void*>::HashValue(reinterpret_cast<void*>(v)))
          << std::hex << v;
    }
  }
}

TEST(HashTables, DefaultTraitsHashPointersOverAllTheirBitsAndIntAs32Bits) {
  void* pLow = reinterpret_cast<void*>(std::uintptr_t{0x100000000ull});
  void* pHigh = reinterpret_cast<void*>(std::uintptr_t{0x200000000ull});
  using PointerTraits = HashTableTraits_Default<void*>;
  EXPECT_NE(PointerTraits::HashValue(pLow), PointerTraits::HashValue(pHigh));
  int x = 0;
  EXPECT_EQ(HashTraits<unsigned long long>::HashValue(reinterpret_cast<std::uintptr_t>(&x)),
            HashTableTraits_Default<int*>::HashValue(&x));
  EXPECT_EQ(HashTraits<unsigned int>::HashValue(0xFFFFFFFFu), HashTableTraits_Default<int>::HashValue(-1));
  // Pointers compare as unsigned addresses.
  EXPECT_LT(PointerTraits::Compare(pLow, pHigh), 0);
  EXPECT_GT(PointerTraits::Compare(reinterpret_cast<void*>(~std::uintptr_t{0}), pLow), 0);
  EXPECT_TRUE(PointerTraits::IsEqual(pLow, pLow));
}

namespace {

// The bucket-size table, threshold and bucket count.
constexpr int kRows[][2] = {
    {5, 3},        {13, 5},       {21, 7},       {41, 11},      {51, 13},      {73, 17},      {84, 19},
    {108, 23},     {145, 29},     {432, 71},     {750, 113},    {1233, 173},   {1708, 229},   {2161, 281},
    {2769, 349},   {3322, 409},   {3826, 463},   {4560, 541},   {5145, 601},   {5710, 659},   {6431, 733},
    {7193, 809},   {7741, 863},   {8532, 941},   {9262, 1013},  {9830, 1069},  {10688, 1151}, {11447, 1223},
    {12164, 1291}, {13029, 1373}, {14484, 1511}, {16063, 1657}, {17748, 1811}, {19674, 1987}, {21227, 2129},
    {22975, 2287}, {24517, 2423}, {26718, 2617}, {28124, 2741}, {29962, 2903}, {31958, 3079},
};

}  // namespace

TEST(HashTables, AdjustNumberOfBucketsFollowsTheTableThenOneBucketPerFiveElements) {
  static const struct {
    int nCount, nBuckets;
    bool bResize;
    int nNew;
  } cases[] = {
      {1, 0, true, 3},
      {0, 0, true, 3},
      {5, 3, false, 3},
      {6, 3, true, 5},
      {14, 5, true, 7},
      {14, 11, false, 11},
      {31958, 3079, false, 3079},
      // Past the table: a = nCount / 10 - 1 buckets wanted, 2a - 1 given.
      {31959, 3079, true, 6387},
      {40000, 3079, true, 7997},
      {40000, 8000, false, 8000},
      {40000, 3999, false, 3999},
      {63889, 6387, false, 6387},
      {63890, 6387, true, 12775},
  };
  for (const auto& c : cases) {
    int nNew = c.nNew ^ 1;  // must be written either way
    EXPECT_EQ(c.bResize, AdjustNumberOfBuckets_(c.nCount, c.nBuckets, nNew)) << c.nCount << ", " << c.nBuckets;
    EXPECT_EQ(c.nNew, nNew) << c.nCount << ", " << c.nBuckets;
  }
}

TEST(HashTables, EveryRowOfTheBucketTableTakesEffectAtItsThreshold) {
  int nBuckets = 0;
  for (const auto& row : kRows) {
    int nNew = -1;
    // Up to the threshold the row's count applies; one more element moves on.
    EXPECT_EQ(row[1] > nBuckets, AdjustNumberOfBuckets_(row[0], nBuckets, nNew)) << row[0];
    EXPECT_EQ(std::max(row[1], nBuckets), nNew) << row[0];
    EXPECT_FALSE(AdjustNumberOfBuckets_(row[0], row[1], nNew)) << row[0];
    EXPECT_TRUE(AdjustNumberOfBuckets_(row[0] + 1, row[1], nNew)) << row[0] + 1;
    nBuckets = row[1];
  }
}

TEST(HashTables, BucketCountGrowsAsElementsArrive) {
  // 3 buckets at the first element, 5 at the sixth, 7 at the fourteenth.
  static const std::pair<int, int> kMilestones[] = {{1, 3}, {5, 3}, {6, 5}, {13, 5}, {14, 7}, {22, 11}};
  IdentityTable table;
  EXPECT_EQ(0, table.GetNumberOfBuckets());
  int nBuckets = 0;
  for (int n = 1; n <= 40000; ++n) {
    ASSERT_TRUE(table.Insert(n));
    int nExpected = nBuckets;
    AdjustNumberOfBuckets_(n, nBuckets, nExpected);
    nBuckets = nExpected;
    ASSERT_EQ(nBuckets, table.GetNumberOfBuckets()) << "after " << n << " elements";
    for (auto [nAt, nAtBuckets] : kMilestones) {
      if (n == nAt) {
        EXPECT_EQ(nAtBuckets, nBuckets) << "after " << n << " elements";
      }
    }
  }
  EXPECT_EQ(40000, table.GetCount());
  // Just past the table the count jumps to 2 * (31959 / 10 - 1) - 1.
  EXPECT_EQ(6387, table.GetNumberOfBuckets());
  // Removing never shrinks the buckets; RemoveAll frees them.
  for (int n = 1; n <= 39000; ++n) ASSERT_TRUE(table.Remove(n));
  EXPECT_EQ(6387, table.GetNumberOfBuckets());
  table.RemoveAll();
  EXPECT_EQ(0, table.GetNumberOfBuckets());
  EXPECT_EQ(0, table.GetCount());
  table.Insert(1);
  EXPECT_EQ(3, table.GetNumberOfBuckets());
}

TEST(HashTables, InsertFindAndRemove) {
  HashTableT<int, HashTableTraits_Default<int>> table;
  HashTableItem<int, HashTableTraits_Default<int>>* pItem = reinterpret_cast<decltype(pItem)>(&table);
  // Nothing there yet: no bucket array is made.
  EXPECT_FALSE(table.Find(7, pItem));
  EXPECT_EQ(nullptr, pItem);
  EXPECT_FALSE(table.Remove(7));
  EXPECT_EQ(0, table.GetNumberOfBuckets());

  ASSERT_TRUE(table.Insert(7, pItem));
  auto* pFirst = pItem;
  EXPECT_EQ(7, pFirst->m_Value);
  // An equal element: false, the existing item, nothing changes.
  EXPECT_FALSE(table.Insert(7, pItem));
  EXPECT_EQ(pFirst, pItem);
  EXPECT_EQ(1, table.GetCount());

  for (int i = -500; i < 500; ++i) table.Insert(i);
  EXPECT_EQ(1000, table.GetCount());
  ASSERT_TRUE(table.Find(7, pItem));
  EXPECT_EQ(pFirst, pItem) << "a rehash must relink items, not copy them";
  EXPECT_FALSE(table.Find(500, pItem));
  EXPECT_EQ(nullptr, pItem);
  EXPECT_TRUE(table.Remove(-500));
  EXPECT_FALSE(table.Remove(-500));
  EXPECT_FALSE(table.Find(-500));
  EXPECT_EQ(999, table.GetCount());
  std::vector<int> all = Forward(table);
  std::sort(all.begin(), all.end());
  std::vector<int> expected;
  for (int i = -499; i < 500; ++i) expected.push_back(i);
  EXPECT_EQ(expected, all);
  for (int i = -499; i < 500; ++i) ASSERT_TRUE(table.Remove(i)) << i;
  EXPECT_EQ(0, table.GetCount());
  EXPECT_FALSE(table.Remove(0));
}

TEST(HashTables, ChainsKeepInsertionOrderAndARehashKeepsTheWalkingOrder) {
  IdentityTable table;
  for (int v : {2, 12, 1, 4, 7}) table.Insert(v);
  ASSERT_EQ(3, table.GetNumberOfBuckets());
  // Bucket 0: 12; bucket 1: 1, 4, 7; bucket 2: 2.
  EXPECT_EQ((std::vector<int>{12, 1, 4, 7, 2}), Forward(table));
  // The sixth element rehashes to 5 buckets before it is linked. The items
  // are moved in walking order, so bucket 2 becomes 12, 7, 2 although 2 was
  // inserted first.
  table.Insert(20);
  ASSERT_EQ(5, table.GetNumberOfBuckets());
  EXPECT_EQ((std::vector<int>{20, 1, 12, 7, 2, 4}), Forward(table));
  // Removing from the middle of a chain keeps the others in order.
  table.Remove(7);
  EXPECT_EQ((std::vector<int>{20, 1, 12, 2, 4}), Forward(table));
  table.Remove(12);
  table.Remove(4);
  EXPECT_EQ((std::vector<int>{20, 1, 2}), Forward(table));
  table.Insert(17);
  table.Insert(7);
  EXPECT_EQ((std::vector<int>{20, 1, 2, 17, 7}), Forward(table));
}

TEST(HashTables, IterationMatchesAModelOfChainsAndTheBackwardWalkIsItsReverse) {
  // The model: one vector per bucket; an element goes to the end of its
  // bucket; a rehash moves the elements in walking order.
  std::mt19937 random(99);
  IdentityTable table;
  std::vector<std::vector<int>> model;
  std::set<int> present;
  auto walk = [&] {
    std::vector<int> v;
    for (const auto& bucket : model) v.insert(v.end(), bucket.begin(), bucket.end());
    return v;
  };
  for (int step = 0; step < 3000; ++step) {
    const int v = static_cast<int>(random() % 4000);
    if (random() % 4 == 0 && !present.empty()) {
      const int victim = *present.lower_bound(v % (*present.rbegin() + 1));
      ASSERT_TRUE(table.Remove(victim));
      present.erase(victim);
      auto& bucket = model[victim % model.size()];
      bucket.erase(std::find(bucket.begin(), bucket.end(), victim));
    } else if (present.insert(v).second) {
      int nBuckets = static_cast<int>(model.size());
      if (AdjustNumberOfBuckets_(static_cast<int>(present.size()), nBuckets, nBuckets)) {
        std::vector<std::vector<int>> rehashed(nBuckets);
        for (int e : walk()) rehashed[e % nBuckets].push_back(e);
        model.swap(rehashed);
      }
      model[v % model.size()].push_back(v);
      ASSERT_TRUE(table.Insert(v));
    } else {
      ASSERT_FALSE(table.Insert(v));
    }
    if (step % 97 == 0 || step > 2990) {
      const std::vector<int> expected = walk();
      ASSERT_EQ(expected, Forward(table)) << "step " << step;
      ASSERT_EQ(std::vector<int>(expected.rbegin(), expected.rend()), Backward(table)) << "step " << step;
    }
  }
}

TEST(HashTables, Preconditions) {
  IdentityTable table;
  ExpectAssert([&] { table.Rehash(0); }, "newNumberOfBuckets > 0");
  table.Insert(1);
  IdentityTable::Item* pItem = nullptr;
  table.Find(1, pItem);
  ExpectAssert([&] { table.RemoveItem(-1, pItem); }, "nBucketIndex >= 0");
  ExpectAssert([&] { table.RemoveItem(3, pItem); }, "nBucketIndex < m_nNumberOfBuckets");
  ExpectAssert([&] { table.RemoveItem(1, nullptr); }, "pItem != 0");
  // Only a faulty traits class gives a negative hash.
  ExpectAssert([&] { table.Insert(-5); }, "hashValue >= 0");
  ExpectAssert([&] { table.Find(-5); }, "hashValue >= 0");
  ExpectAssert([&] { table.Remove(-5); }, "hashValue >= 0");
  EXPECT_EQ(1, table.GetCount());
  table.RemoveItem(table.GetBucketIndexOf(1), pItem);
  EXPECT_EQ(0, table.GetCount());
  EXPECT_EQ(3, table.GetNumberOfBuckets());
}

TEST(HashTables, RehashToTheSameCountChangesNothingAndToAnyOtherKeepsTheElements) {
  IdentityTable table;
  for (int i = 0; i < 20; ++i) table.Insert(i * 3);
  const std::vector<int> before = Forward(table);
  table.Rehash(table.GetNumberOfBuckets());
  EXPECT_EQ(before, Forward(table));
  table.Rehash(1);
  EXPECT_EQ(1, table.GetNumberOfBuckets());
  EXPECT_EQ(before, Forward(table)) << "one bucket holds everything in walking order";
  table.Rehash(101);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(table.Find(i * 3));
  std::vector<int> after = Forward(table);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
}

namespace {

// A value that counts its copies alive and can be told to fail its next copy.
struct Fragile {
  static int s_nLive;
  static bool s_bFailNextCopy;
  int m_nValue;
  explicit Fragile(int nValue) : m_nValue(nValue) { ++s_nLive; }
  Fragile(const Fragile& other) : m_nValue(other.m_nValue) {
    if (s_bFailNextCopy) {
      s_bFailNextCopy = false;
      throw std::bad_alloc();
    }
    ++s_nLive;
  }
  Fragile& operator=(const Fragile&) = default;
  ~Fragile() { --s_nLive; }
};
int Fragile::s_nLive = 0;
bool Fragile::s_bFailNextCopy = false;

struct FragileTraits {
  static int HashValue(const Fragile& f) { return f.m_nValue; }
  static bool IsEqual(const Fragile& a, const Fragile& b) { return a.m_nValue == b.m_nValue; }
};

}  // namespace

TEST(HashTables, AFailedInsertLeavesTheElementsAsTheyWere) {
  {
    HashTableT<Fragile, FragileTraits> table;
    for (int i = 0; i < 5; ++i) table.Insert(Fragile(i));
    std::vector<int> before = [&] {
      std::vector<int> v;
      for (auto it = table.CreateIterator(); !it->IsEnd(); it->Next()) v.push_back(it->Get().m_nValue);
      return v;
    }();
    // The sixth element grows the table first; then its item fails.
    Fragile::s_bFailNextCopy = true;
    EXPECT_THROW(table.Insert(Fragile(5)), std::bad_alloc);
    EXPECT_EQ(5, table.GetCount());
    EXPECT_EQ(5, table.GetNumberOfBuckets());
    EXPECT_EQ(5, Fragile::s_nLive);
    std::sort(before.begin(), before.end());
    std::vector<int> after;
    for (auto it = table.CreateIterator(); !it->IsEnd(); it->Next()) after.push_back(it->Get().m_nValue);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
    EXPECT_FALSE(table.Find(Fragile(5)));
    EXPECT_TRUE(table.Insert(Fragile(5)));
    EXPECT_EQ(6, Fragile::s_nLive);
  }
  EXPECT_EQ(0, Fragile::s_nLive) << "the table must delete its items";
}

// A crowded bucket (more elements than a bucket holds beside itself, some
// with equal hashes) keeps finding, removing and walking in chain order.
TEST(HashTables, ACrowdedBucketFindsRemovesAndWalksInOrder) {
  struct HalfTraits {  // 2k and 2k + 1 hash alike
    static int HashValue(int value) { return value / 2; }
    static bool IsEqual(int a, int b) { return a == b; }
  };
  HashTableT<int, HalfTraits> table;
  for (int i = 0; i < 40; ++i) table.Insert(i);
  table.Rehash(1);
  std::vector<int> expected = Forward(table);
  ASSERT_EQ(40u, expected.size());
  for (int v : {0, 13, 12, 39, 20, 21}) {
    EXPECT_TRUE(table.Remove(v));
    expected.erase(std::find(expected.begin(), expected.end(), v));
    EXPECT_EQ(expected, Forward(table));
    for (int i = 0; i < 40; ++i) {
      HashTableItem<int, HalfTraits>* pItem = nullptr;
      const bool bThere = std::find(expected.begin(), expected.end(), i) != expected.end();
      EXPECT_EQ(bThere, table.Find(i, pItem)) << i;
      if (bThere) {
        EXPECT_EQ(i, pItem->m_Value);
      }
    }
  }
  for (int i = 40; i < 60; ++i) table.Insert(i);
  EXPECT_FALSE(table.Insert(14));
  EXPECT_EQ(static_cast<int>(expected.size()) + 20, table.GetCount());
  table.Rehash(7);
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(i >= 40 || std::find(expected.begin(), expected.end(), i) != expected.end(), table.Find(i)) << i;
}

namespace {

// An insertion compares a bucket's slots all at once, also those past its
// size, which may still hold an element that was there: only the bucket's
// elements count as equal ones, wherever they are in the chain (in the
// bucket itself or past it), for keyed and for hashed tables.
template <class Traits>
void ExpectOnlyTheBucketsElementsCount(int nSize) {
  SCOPED_TRACE(nSize);
  HashTableT<int, Traits> table;
  table.Rehash(1);
  typename HashTableT<int, Traits>::Item* pItem = nullptr;
  for (int i = 0; i < nSize; ++i) ASSERT_TRUE(table.Insert(i, pItem, false));
  ASSERT_EQ(1, table.GetNumberOfBuckets());
  for (int i = 0; i < nSize; ++i) {
    EXPECT_FALSE(table.Insert(i, pItem, false)) << i;
    EXPECT_EQ(i, pItem->m_Value);
  }
  // The last of the chain goes, its slot keeps what it held.
  EXPECT_TRUE(table.Remove(nSize - 1));
  EXPECT_FALSE(table.Find(nSize - 1));
  EXPECT_TRUE(table.Insert(nSize - 1, pItem, false));
  EXPECT_EQ(nSize - 1, pItem->m_Value);
  // So does the first, which moves every other slot down by one.
  EXPECT_TRUE(table.Remove(0));
  EXPECT_TRUE(table.Insert(0, pItem, false));
  std::vector<int> expected;
  for (int i = 1; i < nSize; ++i) expected.push_back(i);
  expected.push_back(0);
  EXPECT_EQ(expected, Forward(table));
  EXPECT_EQ(nSize, table.GetCount());
}

}  // namespace

TEST(HashTables, AnInsertionFindsEqualElementsOnlyAmongTheBucketsOwn) {
  struct HalfTraits {  // 2k and 2k + 1 hash alike
    static int HashValue(int value) { return value / 2; }
    static bool IsEqual(int a, int b) { return a == b; }
  };
  for (int nSize : {1, 2, 14, 15, 16, 17, 40}) {
    ExpectOnlyTheBucketsElementsCount<HashTableTraits_Default<int>>(nSize);
    ExpectOnlyTheBucketsElementsCount<IdentityTraits>(nSize);
    ExpectOnlyTheBucketsElementsCount<HalfTraits>(nSize);
  }
}

namespace {

// Hashes as the identity, but can be told to fail its n-th call.
struct FlakyTraits {
  static inline int s_nCalls = 0;
  static inline int s_nFailAt = 0;
  static int HashValue(int v) { return ++s_nCalls == s_nFailAt ? -1 : v; }
  static bool IsEqual(int a, int b) { return a == b; }
};

}  // namespace

TEST(HashTables, AHashFailingDuringARehashLeavesTheTableAsItWas) {
  HashTableT<int, FlakyTraits> table;
  HashTableItem<int, FlakyTraits>* pItem = nullptr;
  for (int v : {0, 1, 2, 3, 4}) table.Insert(v, pItem);
  // The sixth insertion hashes its value, then rehashes the five items; the
  // third of those fails. This used to leave stale chains: count 5 but
  // iteration gave 0, 1, 4, 2, and the new bucket array leaked.
  FlakyTraits::s_nFailAt = FlakyTraits::s_nCalls + 1 + 3;
  ExpectAssert([&] { table.Insert(5, pItem); }, "hashValue >= 0");
  FlakyTraits::s_nFailAt = 0;
  EXPECT_EQ(5, table.GetCount());
  EXPECT_EQ(3, table.GetNumberOfBuckets());
  std::vector<int> walked;
  for (auto it = table.CreateIterator(); !it->IsEnd(); it->Next()) walked.push_back(it->Get());
  EXPECT_EQ((std::vector<int>{0, 3, 1, 4, 2}), walked);
  EXPECT_TRUE(table.Insert(5, pItem));
  EXPECT_EQ(5, table.GetNumberOfBuckets());
}

// A rehash that fails part way, after earlier rehashes left an array to
// reuse, still leaves the table as it was and the next one succeeds.
TEST(HashTables, AHashFailingLateInARehashIntoAReusedArrayLeavesTheTableAsItWas) {
  HashTableT<int, FlakyTraits> table;
  for (int v = 0; v < 41; ++v) table.Insert(v);
  ASSERT_EQ(11, table.GetNumberOfBuckets());
  const std::vector<int> before = Forward(table);
  FlakyTraits::s_nFailAt = FlakyTraits::s_nCalls + 1 + 30;
  ExpectAssert([&] { table.Insert(41); }, "hashValue >= 0");
  FlakyTraits::s_nFailAt = 0;
  EXPECT_EQ(41, table.GetCount());
  EXPECT_EQ(11, table.GetNumberOfBuckets());
  EXPECT_EQ(before, Forward(table));
  for (int v = 0; v < 41; ++v) EXPECT_TRUE(table.Find(v)) << v;
  for (int v = 41; v < 200; ++v) EXPECT_TRUE(table.Insert(v));
  std::vector<int> after = Forward(table);
  std::sort(after.begin(), after.end());
  ASSERT_EQ(200u, after.size());
  EXPECT_EQ(199, after.back());
}

// Tables keyed by int or pointers compare the keys their buckets keep. The
// chains and the walks follow the model of the identity-hashed table above,
// including buckets crowded past what a bucket holds beside itself, links
// read straight from the items after a rehash, and removals in between.
TEST(HashTables, KeyedTablesKeepTheChainsOfTheModelThroughRehashesAndRemovals) {
  using Traits = HashTableTraits_Default<int>;
  std::mt19937 random(7);
  HashTableT<int, Traits> table;
  std::vector<std::vector<int>> model;
  std::set<int> present;
  auto rehashModel = [&](int nBuckets) {
    std::vector<std::vector<int>> rehashed(static_cast<size_t>(nBuckets));
    for (const auto& bucket : model)
      for (int e : bucket) rehashed[static_cast<size_t>(Traits::HashValue(e) % nBuckets)].push_back(e);
    model.swap(rehashed);
  };
  auto check = [&](int step) {
    std::vector<int> expected;
    for (const auto& bucket : model) expected.insert(expected.end(), bucket.begin(), bucket.end());
    ASSERT_EQ(expected, Forward(table)) << "step " << step;
    ASSERT_EQ(std::vector<int>(expected.rbegin(), expected.rend()), Backward(table)) << "step " << step;
    for (int b = 0; b < table.GetNumberOfBuckets(); ++b) {
      std::vector<int> forward, backward;
      for (auto* p = table.GetFirstItem_(b); p != nullptr; p = p->m_pNext) forward.push_back(p->m_Value);
      for (auto* p = table.GetLastItem_(b); p != nullptr; p = p->m_pPrevious) backward.insert(backward.begin(), p->m_Value);
      ASSERT_EQ(model[static_cast<size_t>(b)], forward) << "step " << step << ", bucket " << b;
      ASSERT_EQ(forward, backward) << "step " << step << ", bucket " << b;
    }
  };
  for (int step = 0; step < 4000; ++step) {
    const int v = static_cast<int>(random() % 3000) - 1000;
    const unsigned what = random() % 100;
    if (what < 25 && !present.empty()) {
      const int victim = *present.lower_bound(std::min(v, *present.rbegin()));
      ASSERT_TRUE(table.Remove(victim));
      present.erase(victim);
      auto& bucket = model[static_cast<size_t>(Traits::HashValue(victim) % static_cast<int>(model.size()))];
      bucket.erase(std::find(bucket.begin(), bucket.end(), victim));
    } else if (what == 25 && !model.empty()) {
      const int nBuckets = step % 2 == 0 ? 1 : 37;  // one bucket holds everything
      table.Rehash(nBuckets);
      if (nBuckets != static_cast<int>(model.size())) rehashModel(nBuckets);
    } else if (present.insert(v).second) {
      int nBuckets = static_cast<int>(model.size());
      if (AdjustNumberOfBuckets_(static_cast<int>(present.size()), nBuckets, nBuckets)) rehashModel(nBuckets);
      model[static_cast<size_t>(Traits::HashValue(v) % static_cast<int>(model.size()))].push_back(v);
      HashTableT<int, Traits>::Item* pItem = nullptr;
      ASSERT_TRUE(table.Insert(v, pItem));
      ASSERT_EQ(v, pItem->m_Value);
    } else {
      HashTableT<int, Traits>::Item* pItem = nullptr;
      ASSERT_FALSE(table.Insert(v, pItem));
      ASSERT_EQ(v, pItem->m_Value);
    }
    if (step % 89 == 0 || what == 25) {
      ASSERT_NO_FATAL_FAILURE(check(step));
    }
  }
  ASSERT_NO_FATAL_FAILURE(check(4000));
  for (int v = -1000; v < 2000; ++v) ASSERT_EQ(present.count(v) != 0, table.Find(v)) << v;
}

// Pointers that differ only in bits of their upper half that cancel in the
// hash (bits 32 and 45, for one) hash alike and agree in their lower half:
// the keyed buckets still tell them apart, in a set and in a map.
TEST(HashTables, PointersThatHashAlikeAndShareTheirLowerHalfStayApart) {
  if constexpr (sizeof(void*) == 8) {
    const std::uint64_t base = 0x00007F12345678A0ull;
    std::vector<void*> keys;
    for (std::uint64_t d : {0x0ull, 0x2001ull, 0x4002ull, 0x8004ull, 0x200100ull, 0x6003ull, 0x20010000ull,
                            0x80040000ull, 0xA0252101ull, 0x40020000ull})
      keys.push_back(reinterpret_cast<void*>(static_cast<std::uintptr_t>(base ^ (d << 32))));
    using Traits = HashTableTraits_Default<void*>;
    for (void* p : keys) ASSERT_EQ(Traits::HashValue(keys[0]), Traits::HashValue(p));
    HashTableT<void*> table;
    HashMapT<void*, int> map;
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_TRUE(table.Insert(keys[i])) << i;
      map.Set(keys[i], static_cast<int>(i));
    }
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_FALSE(table.Insert(keys[i])) << i;
    EXPECT_EQ(static_cast<int>(keys.size()), table.GetCount());
    EXPECT_EQ(static_cast<int>(keys.size()), map.GetCount());
    table.Rehash(5);
    const int nBucket = table.GetBucketIndexOf(keys[0]);
    std::vector<void*> chain;
    for (auto* p = table.GetFirstItem_(nBucket); p != nullptr; p = p->m_pNext) chain.push_back(p->m_Value);
    EXPECT_EQ(keys, chain);
    for (size_t i = 0; i < keys.size(); i += 2) {
      EXPECT_TRUE(table.Remove(keys[i])) << i;
      EXPECT_TRUE(map.Remove(keys[i])) << i;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      HashTableT<void*>::Item* pItem = nullptr;
      EXPECT_EQ(i % 2 == 1, table.Find(keys[i], pItem)) << i;
      if (pItem != nullptr) {
        EXPECT_EQ(keys[i], pItem->m_Value);
      }
      int value = -1;
      EXPECT_EQ(i % 2 == 1, map.Lookup(keys[i], value)) << i;
      if (i % 2 == 1) {
        EXPECT_EQ(static_cast<int>(i), value);
      }
    }
  }
}

// Walking and searching a table that no one changes writes nothing, also
// right after it has grown: two threads may do it at once (the thread
// sanitizer build tells a write apart).
TEST(HashTables, TwoThreadsWalkAndSearchATableThatJustGrew) {
  std::vector<std::unique_ptr<int>> blocks;
  HashTableT<int*> table;
  for (int i = 0; i < 2000; ++i) {
    blocks.push_back(std::make_unique<int>(i));
    table.Insert(blocks.back().get());
  }
  const HashTableT<int*>& shared = table;
  const std::vector<int*> expected = Forward(shared);
  auto walk = [&](bool bBackward) {
    int nFound = 0;
    for (const auto& p : blocks) nFound += shared.Find(p.get()) ? 1 : 0;
    std::vector<int*> seen = bBackward ? Backward(shared) : Forward(shared);
    if (bBackward) std::reverse(seen.begin(), seen.end());
    return nFound == 2000 && seen == expected;
  };
  bool bFirst = false;
  std::thread other([&] { bFirst = walk(false); });
  const bool bSecond = walk(true);
  other.join();
  EXPECT_TRUE(bFirst);
  EXPECT_TRUE(bSecond);
}

TEST(HashTables, HashTableIteratorWalksBucketsInOrder) {
  IdentityTable table;
  RefPtr<HashTableIteratorT<int, IdentityTraits>> pEmpty = table.CreateIterator();
  EXPECT_TRUE(pEmpty->IsEnd());
  EXPECT_TRUE(pEmpty->IsBegin());
  EXPECT_EQ(-1, pEmpty->GetBucketIndex());
  EXPECT_FALSE(pEmpty->IsFirst());
  EXPECT_FALSE(pEmpty->IsLast());
  ExpectAssert([&] { pEmpty->Next(); }, "m_pItem != 0");
  ExpectAssert([&] { pEmpty->Previous(); }, "m_pItem != 0");
  ExpectAssert([&] { pEmpty->Get(); }, "m_pItem != 0");

  // With 3 buckets: 0 | 10, 7 | 2, 5. The sixth element rehashes to 5
  // buckets in that order: 0, 10, 5 | - | 7, 2 | - | -, and 12 joins bucket 2.
  for (int v : {10, 2, 7, 0, 5, 12}) table.Insert(v);
  ASSERT_EQ(5, table.GetNumberOfBuckets());
  EXPECT_EQ((std::vector<int>{0, 10, 5, 7, 2, 12}), Forward(table));
  RefPtr<HashTableIteratorT<int, IdentityTraits>> it = table.CreateIterator();
  EXPECT_EQ(0, it->GetBucketIndex());
  EXPECT_TRUE(it->IsFirst());
  it->Previous();
  EXPECT_TRUE(it->IsBegin());
  EXPECT_EQ(0, it->GetBucketIndex());
  it->MoveLast();
  EXPECT_EQ(12, it->Get());
  EXPECT_TRUE(it->IsLast());
  EXPECT_EQ(2, it->GetBucketIndex());
  it->Next();
  EXPECT_TRUE(it->IsEnd());
  EXPECT_EQ(4, it->GetBucketIndex()) << "at the end the iterator stays on the last bucket";
  it->Reset();
  EXPECT_EQ(0, it->Get());
  // The iterator names the item for RemoveItem.
  it->Next();
  table.RemoveItem(it->GetBucketIndex(), it->GetItem());
  EXPECT_EQ((std::vector<int>{0, 5, 7, 2, 12}), Forward(table));
}

TEST(HashTables, HashMapSetReplacesAndLookupFinds) {
  HashMapT<int, std::string, HashTableTraits_Default<int>> map;
  std::string value = "untouched";
  EXPECT_FALSE(map.Lookup(1, value));
  EXPECT_EQ("untouched", value);
  map.Set(1, "one");
  map.Set(2, "two");
  map.Set(1, "uno");
  EXPECT_EQ(2, map.GetCount());
  EXPECT_TRUE(map.Lookup(1, value));
  EXPECT_EQ("uno", value);
  EXPECT_TRUE(map.Lookup(2, value));
  EXPECT_EQ("two", value);
  HashMapT<int, std::string>::Item* pItem = nullptr;
  EXPECT_TRUE(map.Find(2, pItem));
  pItem->m_Value.second = "dos";
  EXPECT_TRUE(map.Lookup(2, value));
  EXPECT_EQ("dos", value);
  EXPECT_TRUE(map.Remove(1));
  EXPECT_FALSE(map.Remove(1));
  EXPECT_FALSE(map.Lookup(1, value));
  int nSeen = 0;
  for (auto it = map.CreateIterator(); !it->IsEnd(); it->Next()) {
    EXPECT_EQ(2, it->Get().first);
    ++nSeen;
  }
  EXPECT_EQ(1, nSeen);
  map.RemoveAll();
  EXPECT_TRUE(map.IsEmpty());
}

TEST(HashTables, BinaryStringTraitsCompareLengthAndBytes) {
  using Traits = HashTableTraits_Binary_String<StringT<char>>;
  const StringT<char> a("keyword");
  const StringT<char> b(std::string("keyword").c_str());  // another buffer
  EXPECT_EQ(a.GetHashValue(), Traits::HashValue(b));
  EXPECT_TRUE(Traits::IsEqual(a, b));
  EXPECT_FALSE(Traits::IsEqual(a, StringT<char>("Keyword")));
  EXPECT_FALSE(Traits::IsEqual(a, StringT<char>("keyword", 6)));
  // Embedded zeros count: these differ only after the first zero.
  EXPECT_FALSE(Traits::IsEqual(StringT<char>("a\0b", 3), StringT<char>("a\0c", 3)));
  EXPECT_TRUE(Traits::IsEqual(StringT<char>(), StringT<char>("")));

  HashTableT<StringT<char>, Traits> words;
  for (const char* w : {"par", "pard", "b", "i", "u0", "par"}) words.Insert(StringT<char>(w));
  EXPECT_EQ(5, words.GetCount());
  HashTableT<StringT<char>, Traits>::Item* pItem = nullptr;
  EXPECT_TRUE(words.Find(StringT<char>("pard"), pItem));
  EXPECT_EQ(4, pItem->m_Value.GetLength());
  EXPECT_FALSE(words.Find(StringT<char>("PAR")));
}

namespace {

// A value a map can only copy: lookups must not need to make one.
struct NoDefault {
  explicit NoDefault(int v) : n(v) {}
  int n;
};

}  // namespace

TEST(HashTables, MapLooksUpByTheKeyAloneAndHandsConstItemsToConstCallers) {
  using Map = HashMapT<int, NoDefault>;
  Map map;
  for (int i = 0; i < 30; ++i) map.Set(i, NoDefault(i * 10));
  map.Set(7, NoDefault(-7));
  const Map& view = map;

  const Map::Item* pConstItem = nullptr;
  ASSERT_TRUE(view.Find(7, pConstItem));
  EXPECT_EQ(-7, pConstItem->m_Value.second.n);
  NoDefault value(0);
  EXPECT_TRUE(view.Lookup(29, value));
  EXPECT_EQ(290, value.n);
  static_assert(std::is_same_v<decltype(view.GetTable().GetFirstItem_(0)), const Map::Item*>);
  static_assert(std::is_same_v<decltype(map.GetTable().GetFirstItem_(0)), Map::Item*>);

  Map::Item* pItem = nullptr;
  ASSERT_TRUE(map.Find(3, pItem));
  pItem->m_Value.second.n = 33;
  EXPECT_TRUE(view.Lookup(3, value));
  EXPECT_EQ(33, value.n);

  EXPECT_TRUE(map.Remove(3));
  EXPECT_FALSE(map.Remove(3));
  EXPECT_FALSE(view.Find(3, pConstItem));
  EXPECT_EQ(nullptr, pConstItem);
  EXPECT_EQ(29, view.GetCount());
}
