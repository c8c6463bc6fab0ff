#include "quarn/arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"

using namespace quarn;

namespace {

constexpr const char* kArrays = "source\\quarn_Arrays";

template <class F>
void ExpectAssert(F f, const char* expression, const char* module = kArrays) {
  quarn_test::ExpectAssert(f, expression, module);
}

// An element that knows whether it is alive: it fails the test when an
// unconstructed (zero-filled) or destroyed place is used, copied or
// destroyed, and counts the live ones. It can be told to throw from its
// default constructor or its copy assignment after a number of calls.
class Tracked {
 public:
  static int s_nLive;
  static int s_nConstructThrowIn;  // throw on the n-th default construction from now (0: never)
  static int s_nAssignThrowIn;     // the same for assignments

  Tracked() : m_nValue(0) {
    CountDown_(s_nConstructThrowIn);
    Live_();
  }
  explicit Tracked(int nValue) : m_nValue(nValue) { Live_(); }
  Tracked(const Tracked& other) : m_nValue(other.Value()) { Live_(); }
  Tracked& operator=(const Tracked& other) {
    EXPECT_EQ(kAlive, m_nMagic) << "assignment to a place without an element";
    CountDown_(s_nAssignThrowIn);
    m_nValue = other.Value();
    return *this;
  }
  ~Tracked() {
    EXPECT_EQ(kAlive, m_nMagic) << "destroying a place without an element";
    m_nMagic = kDead;
    --s_nLive;
  }
  int Value() const {
    EXPECT_EQ(kAlive, m_nMagic) << "reading a place without an element";
    return m_nValue;
  }
  bool operator==(const Tracked& other) const { return Value() == other.Value(); }

 private:
  static constexpr int kAlive = 0x600D;
  static constexpr int kDead = 0xDEAD;
  static void CountDown_(int& n) {
    if (n > 0 && --n == 0) throw std::bad_alloc();
  }
  void Live_() {
    m_nMagic = kAlive;
    ++s_nLive;
  }
  int m_nMagic;
  int m_nValue;
};
int Tracked::s_nLive = 0;
int Tracked::s_nConstructThrowIn = 0;
int Tracked::s_nAssignThrowIn = 0;

class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::s_nLive = 0;
    Tracked::s_nConstructThrowIn = 0;
    Tracked::s_nAssignThrowIn = 0;
  }
  void TearDown() override { EXPECT_EQ(0, Tracked::s_nLive) << "elements leaked or destroyed twice"; }
};

template <class T>
std::vector<int> Values(const ArrayT<T>& a) {
  std::vector<int> v;
  for (int i = 0; i < a.GetCount(); ++i) {
    if constexpr (std::is_base_of_v<Tracked, T>) {
      v.push_back(a[i].Value());
    } else {
      v.push_back(a[i]);
    }
  }
  return v;
}

template <class T>
void Fill(ArrayT<T>& a, std::initializer_list<int> values) {
  for (int v : values) a.Add(T(v));
}

// The places beyond the count hold no element and must be zero bytes.
template <class T>
void ExpectUnusedPlacesZero(const ArrayT<T>& a) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.GetData());
  for (size_t i = sizeof(T) * a.GetCount(); i < sizeof(T) * a.GetCapacity(); ++i)
    ASSERT_EQ(0, p[i]) << "byte " << i << " of a place without an element";
}

// An element that destroys runs of itself at once, recording each run's
// length; the base counts every element destroyed and fails on a second
// destruction.
class RunReleased : public Tracked {
 public:
  using Tracked::Tracked;
  static std::vector<int> s_Runs;
  static void ReleaseRun_(RunReleased* p, int n) noexcept {
    s_Runs.push_back(n);
    for (int i = 0; i < n; ++i) p[i].~RunReleased();
  }
};
std::vector<int> RunReleased::s_Runs;

// Inherits the hook, which would step through its elements by the base's
// size: ArrayT must destroy these one by one.
class InheritsTheHook : public RunReleased {
 public:
  using RunReleased::RunReleased;

 private:
  [[maybe_unused]] int m_nExtra = 0;
};

int Rounded(int n, int nSize) { return GetAlignedAllocByteCount(n * nSize) / nSize; }

struct Bytes24 {
  char b[24];
};

}  // namespace

TEST_F(ArrayTest, CapacityIsTheRoundedRoomForTheCountWithoutDoubling) {
  ArrayT<char> chars;
  chars.Add('x');
  EXPECT_EQ(Rounded(1, 1), chars.GetCapacity());
  ArrayT<Bytes24> big;
  big.Add(Bytes24());
  EXPECT_EQ(Rounded(1, 24), big.GetCapacity());

  ArrayT<int> a;
  EXPECT_EQ(0, a.GetCapacity());
  EXPECT_EQ(nullptr, a.GetData());
  int nExpected = 0;
  for (int n = 1; n <= 100; ++n) {
    a.Add(n);
    if (nExpected < n) nExpected = Rounded(n, sizeof(int));
    ASSERT_EQ(nExpected, a.GetCapacity()) << "after " << n << " elements";
  }
  a.RemoveAll();
  EXPECT_EQ(0, a.GetCapacity());
  EXPECT_EQ(0, a.GetCount());
  EXPECT_EQ(nullptr, a.GetData());
}

TEST_F(ArrayTest, InsertPastTheEndFillsWithDefaultElements) {
  ArrayT<Tracked> a;
  a.Insert(5, Tracked(7));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 7}), Values(a));
  // Again past the end, once with the room already there and once growing.
  a.PreAlloc(20);
  a.Insert(8, Tracked(9));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 7, 0, 0, 9}), Values(a));
  EXPECT_EQ(Rounded(20, sizeof(Tracked)), a.GetCapacity());
  const int nFar = a.GetCapacity() + 1;
  a.Insert(nFar, Tracked(1));
  EXPECT_EQ(nFar + 1, a.GetCount());
  EXPECT_EQ(Rounded(nFar + 1, sizeof(Tracked)), a.GetCapacity());
  EXPECT_EQ(9, a[8].Value());
  EXPECT_EQ(1, a.Last().Value());
  EXPECT_EQ(Tracked::s_nLive, a.GetCount());
  ExpectUnusedPlacesZero(a);
}

TEST_F(ArrayTest, InsertInTheMiddleShiftsUpOnBothPaths) {
  for (bool bRoom : {false, true}) {
    ArrayT<Tracked> a;
    Fill(a, {1, 2, 3, 4});
    if (bRoom) a.PreAlloc(16);
    const int nCapacity = a.GetCapacity();
    a.Insert(0, Tracked(0));
    a.Insert(2, Tracked(5));
    EXPECT_EQ((std::vector<int>{0, 1, 5, 2, 3, 4}), Values(a)) << "room: " << bRoom;
    if (bRoom) {
      EXPECT_EQ(nCapacity, a.GetCapacity());
    }
    EXPECT_EQ(6, Tracked::s_nLive);
  }
}

TEST_F(ArrayTest, InsertingAnElementOfTheSameArrayInsertsItsOldValue) {
  // Shifting in place would overwrite the value before it is stored.
  ArrayT<Tracked> a;
  a.PreAlloc(16);
  Fill(a, {1, 2, 3, 4});
  a.Insert(0, a[2]);
  EXPECT_EQ((std::vector<int>{3, 1, 2, 3, 4}), Values(a));
  ArrayT<int> b;
  Fill(b, {1, 2, 3, 4});  // full: the insertion grows
  ASSERT_EQ(b.GetCapacity(), b.GetCount());
  b.Insert(1, b[3]);
  EXPECT_EQ((std::vector<int>{1, 4, 2, 3, 4}), Values(b));
}

TEST_F(ArrayTest, RemoveClampsItsArguments) {
  static const struct {
    int nIndex, nCount;
    std::vector<int> expected;
  } cases[] = {
      {1, 2, {0, 3}},
      {2, 100, {0, 1}},       // the count is cut at the end
      {10, 1, {0, 1, 2, 3}},  // past the end: nothing
      {4, 1, {0, 1, 2, 3}},
      {-3, 2, {2, 3}},  // the index is clamped to 0
      {1, 0, {0, 1, 2, 3}},
      {1, -1, {0, 1, 2, 3}},  // a negative count removes nothing
      {0, 4, {}},
  };
  for (const auto& c : cases) {
    ArrayT<Tracked> a;
    Fill(a, {0, 1, 2, 3});
    const int nCapacity = a.GetCapacity();
    a.Remove(c.nIndex, c.nCount);
    EXPECT_EQ(c.expected, Values(a)) << "Remove(" << c.nIndex << ", " << c.nCount << ")";
    EXPECT_EQ(nCapacity, a.GetCapacity());
    EXPECT_EQ(a.GetCount(), Tracked::s_nLive);
    ExpectUnusedPlacesZero(a);
  }
}

TEST_F(ArrayTest, SetCount) {
  ArrayT<Tracked> a;
  Fill(a, {1, 2, 3});
  a.SetCount(2);
  EXPECT_EQ((std::vector<int>{1, 2}), Values(a));
  ExpectUnusedPlacesZero(a);
  a.SetCount(a.GetCapacity());  // within the capacity the elements stay
  EXPECT_EQ(1, a[0].Value());
  EXPECT_EQ(0, a.Last().Value());

  // Above the capacity the old contents are not kept.
  const int nNew = a.GetCapacity() + 1;
  a.SetCount(nNew);
  EXPECT_EQ(std::vector<int>(nNew, 0), Values(a));
  EXPECT_EQ(Rounded(nNew, sizeof(Tracked)), a.GetCapacity());
  EXPECT_EQ(nNew, Tracked::s_nLive);

  // 0 destroys the elements and keeps the block.
  const int nCapacity = a.GetCapacity();
  a.SetCount(0);
  EXPECT_EQ(0, a.GetCount());
  EXPECT_EQ(nCapacity, a.GetCapacity());
  EXPECT_EQ(0, Tracked::s_nLive);
  ExpectUnusedPlacesZero(a);

  ExpectAssert([&] { a.SetCount(-1); }, "nNewCount >= 0");
}

TEST_F(ArrayTest, PreAllocKeepsTheElements) {
  ArrayT<Tracked> a;
  Fill(a, {1, 2, 3});
  a.PreAlloc(40);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Values(a));
  EXPECT_EQ(Rounded(40, sizeof(Tracked)), a.GetCapacity());
  const Tracked* pData = a.GetData();
  a.PreAlloc(2);  // enough room already: nothing happens
  EXPECT_EQ(pData, a.GetData());
  EXPECT_EQ(Rounded(40, sizeof(Tracked)), a.GetCapacity());
  ExpectUnusedPlacesZero(a);
  ExpectAssert([&] { a.PreAlloc(-1); }, "nNewCount >= 0");
}

TEST_F(ArrayTest, AppendInPlaceBuildsOnlyTheNewElementsBehindTheOldOnes) {
  ArrayT<Tracked> a;
  Fill(a, {1, 2});
  a.AppendInPlace_(1, [](void* place, int i) noexcept { ::new (place) Tracked(10 + i); });
  EXPECT_EQ(Rounded(3, sizeof(Tracked)), a.GetCapacity());
  a.PreAlloc(6);
  Tracked::s_nConstructThrowIn = 1;  // a default element made for the new ones would throw
  a.AppendInPlace_(3, [](void* place, int i) noexcept { ::new (place) Tracked(20 + i); });
  Tracked::s_nConstructThrowIn = 0;
  EXPECT_EQ((std::vector<int>{1, 2, 10, 20, 21, 22}), Values(a));
  ExpectUnusedPlacesZero(a);
  a.AppendInPlace_(0, [](void*, int) noexcept { ADD_FAILURE() << "nothing to make"; });
  EXPECT_EQ(6, a.GetCount());
  ExpectAssert([&] { a.AppendInPlace_(-1, [](void*, int) noexcept {}); }, "nAdd >= 0");
}

TEST_F(ArrayTest, AnElementTypeMayDestroyRunsOfItsElementsAtOnce) {
  RunReleased::s_Runs.clear();
  RunReleased::s_Runs.reserve(16);  // the hook cannot throw
  {
    ArrayT<RunReleased> a;
    a.PreAlloc(8);
    for (int v : {1, 2, 3, 4, 5, 6}) a.Add(RunReleased(v));
    ASSERT_TRUE(RunReleased::s_Runs.empty());
    a.SetCount(2);
    EXPECT_EQ((std::vector<int>{1, 2}), Values(a));
    ExpectUnusedPlacesZero(a);
    a.PreAlloc(40);  // copies into a new block and frees the old one
    a.Remove(1, 5);
    a.SetCount(0);
    a.SetCount(0);
    for (int v : {7, 8, 9}) a.Add(RunReleased(v));
    a.RemoveAll();
    a.Add(RunReleased(10));
  }
  EXPECT_EQ((std::vector<int>{4, 2, 1, 1, 3, 1}), RunReleased::s_Runs);

  RunReleased::s_Runs.clear();
  ArrayT<InheritsTheHook> b;
  for (int v : {1, 2, 3}) b.Add(InheritsTheHook(v));
  b.Remove(0, 1);
  b.SetCount(0);
  EXPECT_TRUE(RunReleased::s_Runs.empty());
}

TEST_F(ArrayTest, MoveKeepsTheOrderOfTheOthers) {
  static const struct {
    int src, dst;
    std::vector<int> expected;
  } cases[] = {
      {0, 3, {2, 3, 4, 1}},
      {3, 0, {4, 1, 2, 3}},
      {1, 2, {1, 3, 2, 4}},
      {2, 2, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    ArrayT<Tracked> a;
    Fill(a, {1, 2, 3, 4});
    a.Move(c.src, c.dst);
    EXPECT_EQ(c.expected, Values(a)) << "Move(" << c.src << ", " << c.dst << ")";
  }
  ArrayT<int> a;
  Fill(a, {1, 2});
  ExpectAssert([&] { a.Move(-1, 0); }, "0 <= srcIndex");
  ExpectAssert([&] { a.Move(2, 0); }, "srcIndex < m_nCount");
  ExpectAssert([&] { a.Move(0, -1); }, "0 <= dstIndex");
  ExpectAssert([&] { a.Move(0, 2); }, "dstIndex < m_nCount");
}

TEST_F(ArrayTest, PreconditionsOfAccessAndInsert) {
  ArrayT<int> a;
  ExpectAssert([&] { a.Last(); }, "m_nCount > 0");
  ExpectAssert([&] { a.Insert(-1, 1); }, "nIndex >= 0");
  a.Add(1);
  ExpectAssert([&] { a[-1]; }, "0 <= nIndex");
  ExpectAssert([&] { a[1]; }, "nIndex < m_nCount");
  ExpectAssert([&] { a.GetAt(-1); }, "0 <= index");
  ExpectAssert([&] { a.GetAt(1); }, "index < m_nCount");
  const ArrayT<int>& c = a;
  ExpectAssert([&] { c[1]; }, "nIndex < m_nCount");
  a[0] = 5;
  EXPECT_EQ(5, c.GetAt(0));
}

namespace {

struct IntOrder {
  int Compare(int element, int value) const { return element < value ? -1 : element > value ? 1 : 0; }
};

// Answers from a script, to play a comparison that contradicts itself.
struct ScriptedOrder {
  std::deque<int> answers;
  int Compare(int, int) {
    int c = answers.front();
    answers.pop_front();
    return c;
  }
};

}  // namespace

TEST_F(ArrayTest, BinarySearchFindsTheElementOrTheInsertionPoint) {
  ArrayT<int> a;
  EXPECT_EQ(0, a.BinarySearch(5, IntOrder()));
  Fill(a, {10, 20, 20, 30, 40});
  static const struct {
    int value, expected;
  } cases[] = {
      {5, 0},                              // below all
      {10, 0}, {15, 1}, {20, 2},           // the first equal one the search meets: the middle
      {25, 3}, {30, 3}, {40, 4}, {50, 5},  // above all: the count
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, a.BinarySearch(c.value, IntOrder())) << c.value;

  // Every position of a longer sorted array, against std::lower_bound on
  // distinct values.
  ArrayT<int> b;
  for (int i = 0; i < 37; ++i) b.Add(2 * i);
  for (int v = -1; v <= 75; ++v) {
    const int* p = std::lower_bound(b.GetData(), b.GetData() + b.GetCount(), v);
    ASSERT_EQ(p - b.GetData(), b.BinarySearch(v, IntOrder())) << v;
  }
}

TEST_F(ArrayTest, BinarySearchAssertsWhenTheComparisonContradictsItself) {
  // A consistent comparison always passes the final checks, whatever the
  // order of the array; only one that changes its answers can fail them.
  ArrayT<int> a;
  a.Add(1);
  ExpectAssert([&] { a.BinarySearch(0, ScriptedOrder{{1, -1}}); }, "0 <= R");
  ExpectAssert(
      [&] {
        a.BinarySearch(0, ScriptedOrder{{-1, 1}});
      },
      "compareFunc.Compare(m_pElements[R], valueToFind) <= 0");
  ArrayT<int> unsorted;
  Fill(unsorted, {30, 10, 50, 20, 40});
  const int i = unsorted.BinarySearch(35, IntOrder());
  EXPECT_TRUE(i >= 0 && i <= unsorted.GetCount());
}

namespace {

struct TrackedOrder {
  int nCalls = 0;
  int Compare(const Tracked& a, const Tracked& b) {
    ++nCalls;
    return a.Value() - b.Value();
  }
};

struct PairOrder {
  int Compare(const PairT<int, int>& a, const PairT<int, int>& b) const { return a.first - b.first; }
};

}  // namespace

TEST_F(ArrayTest, SortAgreesWithStdSort) {
  std::mt19937 random(12345);
  for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 16, 33, 100, 1000}) {
    for (int nRange : {2, 10, 1 << 20}) {  // many, some, hardly any equal elements
      std::vector<int> values(n);
      for (int& v : values) v = static_cast<int>(random() % nRange);
      ArrayT<Tracked> a;
      for (int v : values) a.Add(Tracked(v));
      TrackedOrder order;
      a.Sort(order);
      std::sort(values.begin(), values.end());
      ASSERT_EQ(values, Values(a)) << n << " elements from " << nRange << " values";
      ASSERT_EQ(n, Tracked::s_nLive);
    }
  }
}

TEST_F(ArrayTest, SortHandlesOrderedAndEqualInputs) {
  std::vector<std::vector<int>> inputs;
  for (int n : {3, 4, 9, 64}) {
    std::vector<int> up(n), down(n), same(n, 7), organ(n);
    for (int i = 0; i < n; ++i) {
      up[i] = i;
      down[i] = n - i;
      organ[i] = i < n / 2 ? i : n - i;
    }
    inputs.insert(inputs.end(), {up, down, same, organ});
  }
  // All six orders of three elements, since three take their own path.
  std::vector<int> three{1, 2, 3};
  do inputs.push_back(three);
  while (std::next_permutation(three.begin(), three.end()));
  for (const auto& input : inputs) {
    ArrayT<int> a;
    for (int v : input) a.Add(v);
    a.Sort(IntOrder());
    std::vector<int> expected = input;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Values(a));
  }

  // Equal keys end in no defined order, but none is lost or duplicated.
  ArrayT<PairT<int, int>> pairs;
  std::vector<std::pair<int, int>> expected;
  for (int i = 0; i < 50; ++i) {
    pairs.Add(PairT<int, int>((i * 7) % 5, i));
    expected.emplace_back((i * 7) % 5, i);
  }
  pairs.Sort(PairOrder());
  std::vector<std::pair<int, int>> got;
  for (int i = 0; i < pairs.GetCount(); ++i) {
    if (i > 0) {
      EXPECT_LE(pairs[i - 1].first, pairs[i].first);
    }
    got.emplace_back(pairs[i].first, pairs[i].second);
  }
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(expected, got);
}

TEST_F(ArrayTest, FailedAllocationLeavesTheArrayUnchanged) {
  struct Huge {
    char bytes[4096];
  };
  ArrayT<Huge> huge;
  huge.Add(Huge());
  const Huge* pData = huge.GetData();
  // The byte count does not fit an int: no block can be made.
  EXPECT_THROW(huge.Insert(1 << 20, Huge()), std::bad_alloc);
  EXPECT_THROW(huge.SetCount(1 << 20), std::bad_alloc);
  EXPECT_THROW(huge.PreAlloc(1 << 20), std::bad_alloc);
  EXPECT_EQ(1, huge.GetCount());
  EXPECT_EQ(pData, huge.GetData());
  EXPECT_THROW(ArrayT<int>().Insert(0x7FFFFFFF, 1), std::bad_alloc);

  // A constructor or an assignment failing while the new block is built.
  ArrayT<Tracked> a;
  Fill(a, {1, 2, 3, 4});
  ASSERT_EQ(a.GetCapacity(), a.GetCount());
  const int nCapacity = a.GetCapacity();
  Tracked::s_nConstructThrowIn = 3;
  EXPECT_THROW(a.Insert(1, Tracked(9)), std::bad_alloc);
  Tracked::s_nConstructThrowIn = 2;
  EXPECT_THROW(a.SetCount(nCapacity + 1), std::bad_alloc);
  Tracked::s_nAssignThrowIn = 3;
  EXPECT_THROW(a.Insert(1, Tracked(9)), std::bad_alloc);
  Tracked::s_nAssignThrowIn = 2;
  EXPECT_THROW(a.PreAlloc(nCapacity + 1), std::bad_alloc);
  Tracked::s_nAssignThrowIn = 0;
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Values(a));
  EXPECT_EQ(nCapacity, a.GetCapacity());
  EXPECT_EQ(4, Tracked::s_nLive);

  // In place, a failing default construction leaves no half-made places.
  a.PreAlloc(16);
  Tracked::s_nConstructThrowIn = 3;
  EXPECT_THROW(a.Insert(8, Tracked(9)), std::bad_alloc);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Values(a));
  ExpectUnusedPlacesZero(a);

  // With room to spare, an assignment failing half-way through the shift
  // used to leave 1, 2, 3, 3 and a live element past the count.
  Tracked::s_nAssignThrowIn = 3;
  EXPECT_THROW(a.Insert(0, Tracked(9)), std::bad_alloc);
  Tracked::s_nAssignThrowIn = 2;
  EXPECT_THROW(a.Remove(0, 1), std::bad_alloc);
  Tracked::s_nAssignThrowIn = 0;
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Values(a));
  EXPECT_EQ(4, Tracked::s_nLive);
  ExpectUnusedPlacesZero(a);
  a.Remove(1, 2);
  EXPECT_EQ((std::vector<int>{1, 4}), Values(a));
  EXPECT_EQ(2, Tracked::s_nLive);
  ExpectUnusedPlacesZero(a);

  // At or past the end into room the array has, the copy of the value fails
  // after the default elements were made: they must not outlive the failure.
  for (int nIndex : {2, 5}) {
    Tracked::s_nAssignThrowIn = 1;
    EXPECT_THROW(a.Insert(nIndex, Tracked(7)), std::bad_alloc);
    Tracked::s_nAssignThrowIn = 0;
    EXPECT_EQ((std::vector<int>{1, 4}), Values(a));
    EXPECT_EQ(2, Tracked::s_nLive);
    ExpectUnusedPlacesZero(a);
  }
  a.Add(Tracked(7));
  EXPECT_EQ((std::vector<int>{1, 4, 7}), Values(a));
}

TEST_F(ArrayTest, StackPopsInReverseOrder) {
  StackT<std::string> s;
  EXPECT_TRUE(s.IsEmpty());
  ExpectAssert([&] { s.Pop(); }, "m_nCount > 0");
  ExpectAssert([&] { s.Top(); }, "m_nCount > 0");
  s.Push("a");
  s.Push("b");
  s.Top() += "!";
  EXPECT_EQ(2, s.GetCount());
  EXPECT_EQ("b!", s.Pop());
  EXPECT_EQ("a", s.Pop());
  EXPECT_TRUE(s.IsEmpty());
}

TEST_F(ArrayTest, MovedArrayHandsOverItsBlock) {
  ArrayT<Tracked> a;
  Fill(a, {1, 2});
  ArrayT<Tracked> b(std::move(a));
  EXPECT_EQ(0, a.GetCount());
  EXPECT_EQ(nullptr, a.GetData());
  EXPECT_EQ((std::vector<int>{1, 2}), Values(b));
  ArrayT<Tracked> c;
  Fill(c, {5});
  c = std::move(b);
  EXPECT_EQ((std::vector<int>{1, 2}), Values(c));
  EXPECT_EQ(2, Tracked::s_nLive);
}
