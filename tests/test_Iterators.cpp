/*
 * Runs one typed suite over the array, list and hash table iterators, then tests what is
 * particular to each, to the value wrapper IteratorT_ and to the adapter that hands out COM
 * references. The suite compares each walk with values read directly from the container, so an
 * iterator is never checked against itself. Iterators hold a position of their own but refer to
 * the shared container, and cloning copies the position alone. Callers have to test IsEnd or
 * IsBegin before Get or a step, since without a current element these can assert.
 */
#include "quarn/iterators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"

using namespace quarn;

namespace {

using quarn_test::ExpectAssert;

// One container kind for the suite every container iterator must pass:
// Fill(n) stores n distinct values, Expected() gives them in the order the
// container defines (read from the container itself, not through an
// iterator), Create() an iterator standing on the first element.
struct ArraySource {
  ArrayT<int> c;
  void Fill(int n) {
    // Multiples of 10 are distinct, so a mismatch in a walk shows which element was missed or
    // repeated.
    for (int i = 0; i < n; ++i) c.Add(i * 10);
  }
  std::vector<int> Expected() const { return std::vector<int>(c.GetData(), c.GetData() + c.GetCount()); }
  RefPtr<ArrayIteratorT<int>> Create() const { return c.CreateIterator(); }
};

struct ListSource {
  ListT<int> c;
  void Fill(int n) {
    for (int i = 0; i < n; ++i) c.Append(i * 10);
  }
  std::vector<int> Expected() const {
    std::vector<int> v;
    for (auto* p = c.GetFirst(); p != nullptr; p = p->m_pNext) v.push_back(p->m_Value);
    return v;
  }
  RefPtr<ListIteratorT<int>> Create() const { return c.CreateIterator(); }
};

struct HashTableSource {
  HashTableT<int, HashTableTraits_Default<int>> c;
  void Fill(int n) {
    for (int i = 0; i < n; ++i) c.Insert(i * 10);
  }
  std::vector<int> Expected() const {
    std::vector<int> v;
    // Hash table order is bucket by bucket and then along each chain; it need not be the order of
    // insertion.
    for (int b = 0; b < c.GetNumberOfBuckets(); ++b)
      for (auto* p = c.GetFirstItem_(b); p != nullptr; p = p->m_pNext) v.push_back(p->m_Value);
    return v;
  }
  RefPtr<HashTableIteratorT<int, HashTableTraits_Default<int>>> Create() const { return c.CreateIterator(); }
};

template <class Source>
class ContainerIteratorTest : public ::testing::Test {};

using Sources = ::testing::Types<ArraySource, ListSource, HashTableSource>;
// Each TYPED_TEST below runs once for every source type in the list, with TypeParam as that
// source.
TYPED_TEST_SUITE(ContainerIteratorTest, Sources);

}  // namespace

TYPED_TEST(ContainerIteratorTest, WalksForwardAndExactlyBackward) {
  // 0 and 1 are the edge cases: with no element both loops must end at once, and with one element
  // IsFirst and IsLast hold on the same step.
  for (int n : {0, 1, 2, 7, 50}) {
    TypeParam source;
    source.Fill(n);
    const std::vector<int> expected = source.Expected();
    ASSERT_EQ(static_cast<size_t>(n), expected.size());
    auto it = source.Create();

    std::vector<int> forward;
    for (; !it->IsEnd(); it->Next()) {
      // Nothing has been collected only on the first step, so forward.empty() says when IsFirst
      // should hold.
      EXPECT_EQ(forward.empty(), it->IsFirst()) << n;
      // One less than the full number has been collected only on the last step; for n = 7 that is
      // when forward holds 6 values.
      EXPECT_EQ(forward.size() + 1 == expected.size(), it->IsLast()) << n;
      EXPECT_FALSE(it->IsBegin());
      forward.push_back(it->Get());
    }
    EXPECT_EQ(expected, forward) << n;
    // Past the end there is no current element, so it is neither first nor last, whatever n is.
    EXPECT_FALSE(it->IsFirst());
    EXPECT_FALSE(it->IsLast());

    std::vector<int> backward;
    // This also starts from the past-the-end position, so MoveLast has to work from there. On an
    // empty container it must leave IsBegin true, or the loop would call Get without an element.
    for (it->MoveLast(); !it->IsBegin(); it->Previous()) backward.push_back(it->Get());
    EXPECT_EQ(std::vector<int>(expected.rbegin(), expected.rend()), backward) << n;

    it->Reset();
    EXPECT_EQ(n == 0, it->IsEnd());
    if (n > 0) {
      EXPECT_EQ(expected.front(), it->Get());
    }
  }
}

TYPED_TEST(ContainerIteratorTest, AClonedIteratorMovesOnItsOwn) {
  TypeParam source;
  source.Fill(5);
  const std::vector<int> expected = source.Expected();
  auto it = source.Create();
  it->Next();
  // Through either interface.
  RefPtr<IteratorT<int>> pForward = static_cast<const IteratorT<int>&>(*it).Clone();
  RefPtr<BiIteratorT<int>> pBoth = static_cast<const BiIteratorT<int>&>(*it).Clone();
  pForward->Next();
  pForward->Next();
  pBoth->Previous();
  EXPECT_EQ(expected[1], it->Get());
  EXPECT_EQ(expected[3], pForward->Get());
  EXPECT_EQ(expected[0], pBoth->Get());
  EXPECT_TRUE(pBoth->IsFirst());
}

TYPED_TEST(ContainerIteratorTest, IsAPlainCountedObjectWithOneCount) {
  TypeParam source;
  source.Fill(1);
  auto it = source.Create();
  EXPECT_EQ(1, it->GetRefCount_());
  // Both interfaces count the same object.
  IteratorT<int>* pForward = it.Get();
  BiIteratorT<int>* pBoth = it.Get();
  EXPECT_EQ(2, pForward->AddRef());
  EXPECT_EQ(3, pBoth->AddRef());
  EXPECT_EQ(2, pForward->Release());
  EXPECT_EQ(1, pBoth->Release());
}

TEST(Iterators, ArrayIteratorOnOneElementAndWithoutArray) {
  ArrayT<int> a;
  a.Add(4);
  RefPtr<ArrayIteratorT<int>> it = a.CreateIterator();
  EXPECT_TRUE(it->IsFirst());
  EXPECT_TRUE(it->IsLast());
  it->Next();
  EXPECT_TRUE(it->IsEnd());
  // At index 1 with one element the upper bound fails, and the assertion comes from the array, not
  // from the iterator.
  ExpectAssert([&] { it->Get(); }, "index < m_nCount", "source\\quarn_Arrays");
  it->MoveFirst();
  it->Previous();
  // Index -1 is outside the array, and this position counts as begin and end alike.
  EXPECT_TRUE(it->IsBegin());
  EXPECT_TRUE(it->IsEnd());
  ExpectAssert([&] { it->Get(); }, "0 <= index", "source\\quarn_Arrays");

  // The index survives changes of the array.
  it->MoveFirst();
  // The iterator keeps index 0, not the element: 4 moves to index 1 and Get now reads the new 3.
  a.Insert(0, 3);
  EXPECT_EQ(3, it->Get());
  a.RemoveAll();
  EXPECT_TRUE(it->IsEnd());

  RefPtr<ArrayIteratorT<int>> pNone = ArrayIteratorT<int>::Create(nullptr);
  // Without an array both end tests are true, so a loop in either direction stops before it calls
  // Get.
  EXPECT_TRUE(pNone->IsEnd());
  EXPECT_TRUE(pNone->IsBegin());
  EXPECT_FALSE(pNone->IsFirst());
  EXPECT_FALSE(pNone->IsLast());
  // MoveLast does not assert here; it leaves the index at 0.
  pNone->MoveLast();
  EXPECT_EQ(0, pNone->GetIndex());
  ExpectAssert([&] { pNone->Get(); }, "m_pArray != NULL", "source\\quarn_Arrays");
}

TEST(Iterators, ListIteratorPreconditions) {
  ListT<int> list;
  RefPtr<ListIteratorT<int>> it = list.CreateIterator();
  EXPECT_TRUE(it->IsEnd());
  EXPECT_TRUE(it->IsBegin());
  // No current element, so none that is the first, even on an empty list.
  EXPECT_FALSE(it->IsFirst());
  EXPECT_FALSE(it->IsLast());
  ExpectAssert([&] { it->Get(); }, "m_pItem != NULL", "source\\quarn_Lists");
  // Unlike the array iterator, the list iterator moves along item pointers, so a step needs a
  // current item as much as Get does.
  ExpectAssert([&] { it->Next(); }, "m_pItem != NULL", "source\\quarn_Lists");
  ExpectAssert([&] { it->Previous(); }, "m_pItem != NULL", "source\\quarn_Lists");
  // Create accepts null for both the list and the item; the moves that have to ask the list for an
  // item then assert.
  RefPtr<ListIteratorT<int>> pNone = ListIteratorT<int>::Create(nullptr, nullptr);
  ExpectAssert([&] { pNone->MoveFirst(); }, "m_pList != NULL", "source\\quarn_Lists");
  ExpectAssert([&] { pNone->MoveLast(); }, "m_pList != NULL", "source\\quarn_Lists");
  ExpectAssert([&] { pNone->Reset(); }, "m_pList != NULL", "source\\quarn_Lists");
  // Appending after the iterator was made: Reset finds the new first item.
  list.Append(1);
  // The iterator still has no current item after Append, because it was made when the list was
  // empty.
  it->Reset();
  EXPECT_EQ(1, it->Get());
}

TEST(Iterators, EmptyWrapper) {
  IteratorT_<int> empty;
  // An empty wrapper acts as an exhausted iterator: end tests and Reset work, while Get and Next
  // need a held iterator.
  EXPECT_TRUE(empty.IsEnd());
  EXPECT_FALSE(empty.IsLast());
  empty.Reset();
  ExpectAssert([&] { empty.Get(); }, "!m_pIt.IsEmpty()", "source\\quarn_Iterators");
  ExpectAssert([&] { empty.Next(); }, "!m_pIt.IsEmpty()", "source\\quarn_Iterators");
  RefPtr<IteratorT<int>> pClone = empty.Clone();
  ASSERT_FALSE(pClone.IsEmpty());
  EXPECT_TRUE(pClone->IsEnd());
  ExpectAssert([&] { pClone->Get(); }, "!m_pIt.IsEmpty()", "source\\quarn_Iterators");
}

TEST(Iterators, WrapperForwardsAndItsCopiesMoveIndependently) {
  ArrayT<int> a;
  for (int i : {1, 2, 3}) a.Add(i);
  IteratorT_<int> it(a.CreateIterator());
  EXPECT_FALSE(it.IsEnd());
  EXPECT_EQ(1, it.Get());
  IteratorT_<int> copy(it);
  copy.Next();
  copy.Next();
  EXPECT_TRUE(copy.IsLast());
  EXPECT_EQ(3, copy.Get());
  EXPECT_EQ(1, it.Get()) << "copying must clone the held iterator";
  IteratorT_<int> assigned;
  // Assignment clones like the copy constructor does: moving assigned past the end leaves copy on
  // 3.
  assigned = copy;
  assigned.Next();
  EXPECT_TRUE(assigned.IsEnd());
  EXPECT_EQ(3, copy.Get());
  copy.Reset();
  EXPECT_EQ(1, copy.Get());

  // Made from an iterator interface: holds a clone of it.
  const IteratorT<int>& asInterface = copy;
  IteratorT_<int> fromInterface(asInterface);
  fromInterface.Next();
  EXPECT_EQ(1, copy.Get());
  EXPECT_EQ(2, fromInterface.Get());
  RefPtr<IteratorT<int>> pClone = fromInterface.Clone();
  pClone->Next();
  EXPECT_EQ(2, fromInterface.Get());
  EXPECT_EQ(3, pClone->Get());
}

namespace {

// A COM object that only counts.
class CountedUnknown : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    // A failed query leaves null in the output, as COM requires.
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nCount; }
  // Release never deletes, so the objects can live on the stack and their counts can be read
  // afterwards.
  ULONG STDMETHODCALLTYPE Release() override { return --m_nCount; }
  ULONG m_nCount = 1;
};

using SinkSet = HashTableT<IUnknown*, HashTableTraits_Default<IUnknown*>>;
using SinkAdapter =
    IteratorAdapterT<IteratorT_<IUnknown*>, CoPtr<IUnknown>, DefaultIteratorAdapterTraitsT<IUnknown, IUnknown>>;

}  // namespace

TEST(Iterators, AdapterHandsOutANewReferenceForEachElement) {
  CountedUnknown objects[3];
  SinkSet set;
  // The set stores plain pointers and adds no references, so each count is still 1 when the walk
  // starts.
  for (auto& o : objects) set.Insert(&o);
  IteratorT_<IUnknown*> inner(set.CreateIterator());
  // The false makes pIt take over the reference the new object starts with, without adding
  // another.
  RefPtr<CoIterator> pIt(new SinkAdapter(inner), false);

  std::vector<IUnknown*> seen;
  for (; !pIt->IsEnd(); pIt->Next()) {
    CoPtr<IUnknown> p = pIt->Get();
    // One for the initial count and one held by p. A third would mean that the adapter keeps a
    // reference besides the one it hands out.
    EXPECT_EQ(2u, static_cast<CountedUnknown*>(p.Get())->m_nCount) << "one reference added by Get";
    seen.push_back(p.Get());
  }
  for (auto& o : objects) EXPECT_EQ(1u, o.m_nCount) << "each handed-out reference released again";
  std::vector<IUnknown*> all{&objects[0], &objects[1], &objects[2]};
  // The set's order depends on its hashing, so both lists are sorted and compared as sets of
  // pointers.
  std::sort(all.begin(), all.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(all, seen);
  // The adapter moved a copy: the inner iterator it was made from stayed.
  EXPECT_FALSE(inner.IsEnd());
  EXPECT_EQ(inner.Get(), set.CreateIterator()->Get());

  pIt->Reset();
  RefPtr<CoIterator> pClone = pIt->Clone();
  pClone->Next();
  // The first Get returns a counted pointer and the second its raw pointer. The temporary releases
  // its reference at the end of the statement, which is why the counts below are 1 again.
  EXPECT_EQ(inner.Get(), pIt->Get().Get());
  EXPECT_NE(pIt->Get().Get(), pClone->Get().Get());
  EXPECT_FALSE(pIt->IsLast());
  for (auto& o : objects) EXPECT_EQ(1u, o.m_nCount);
}
