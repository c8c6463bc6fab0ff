/*
 * Checks inserters, objects that take one value at a time and count what they took since the last
 * Reset. A producer asks GetCount before each Insert, so the limit is the producer's business and
 * not the inserter's. The count belongs to the inserter while the values go on to an array or a
 * function, so Reset clears the one and leaves the other. The tests show which state copies of a
 * wrapper share and which a clone keeps for itself.
 */
#include "quarn/inserters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"

using namespace quarn;

namespace {

template <class F>
void ExpectAssert(F f, const char* expression, const char* module = "source\\quarn_Inserters") {
  quarn_test::ExpectAssert(f, expression, module);
}

// A producer as the library drives inserters: Reset once, then insert
// while the count is below the limit.
int Produce(InserterT<const std::string&>& inserter, const std::vector<std::string>& values, int nLimit) {
  inserter.Reset();
  int nTaken = 0;
  for (const std::string& v : values) {
    // The limit is tested before Insert, so a limit of 0 takes nothing.
    if (inserter.GetCount() >= nLimit) break;
    inserter.Insert(v);
    ++nTaken;
  }
  return nTaken;
}

std::vector<std::string> Contents(const ArrayT<std::string>& a) {
  return std::vector<std::string>(a.GetData(), a.GetData() + a.GetCount());
}

}  // namespace

TEST(Inserters, EmptyWrapper) {
  InserterT_<int> empty;
  ExpectAssert([&] { empty.Insert(1); }, "!m_pIns.IsEmpty()");
  ExpectAssert([&] { empty.GetCount(); }, "!m_pIns.IsEmpty()");
  ExpectAssert([&] { empty.Reset(); }, "!m_pIns.IsEmpty()");
  // Clone of an empty wrapper still returns an object; that object is empty too and asserts only
  // on use.
  RefPtr<InserterT<int>> pClone = empty.Clone();
  ASSERT_FALSE(pClone.IsEmpty());
  ExpectAssert([&] { pClone->Insert(1); }, "!m_pIns.IsEmpty()");
}

TEST(Inserters, ArrayInserterAppendsAndCountsSinceReset) {
  ArrayT<std::string> a;
  a.Add("old");
  InserterT_<const std::string&> ins(ArrayInserterT<const std::string&>::Create(&a));
  const std::vector<std::string> values{"a", "b", "c", "d"};
  EXPECT_EQ(3, Produce(ins, values, 3));
  EXPECT_EQ(3, ins.GetCount());
  // Reset starts a new count; the array keeps what it has.
  EXPECT_EQ(2, Produce(ins, values, 2));
  EXPECT_EQ((std::vector<std::string>{"old", "a", "b", "c", "a", "b"}), Contents(a));

  // A clone feeds the same array and counts on its own.
  RefPtr<InserterT<const std::string&>> pClone = ins.Clone();
  // The clone starts with the count it was copied at, 2, not at 0.
  EXPECT_EQ(2, pClone->GetCount());
  pClone->Insert("e");
  EXPECT_EQ(3, pClone->GetCount());
  EXPECT_EQ(2, ins.GetCount());
  EXPECT_EQ("e", a.Last());
  // Copies of the wrapper share the inserter.
  InserterT_<const std::string&> shared = ins;
  shared.Insert("f");
  EXPECT_EQ(3, ins.GetCount());
  // One old value, three and two from the two runs, then "e" and "f": 1 + 3 + 2 + 2 = 8.
  EXPECT_EQ(8, a.GetCount());
}

TEST(Inserters, FunctionInserterCallsTheFunctionForEachValue) {
  std::vector<int> seen;
  InserterT_<int> ins = CreateFunctionInserter<int>([&seen](int v) { seen.push_back(v * 2); });
  ins.Insert(1);
  ins.Insert(2);
  EXPECT_EQ(2, ins.GetCount());
  ins.Reset();
  EXPECT_EQ(0, ins.GetCount());
  ins.Insert(3);
  EXPECT_EQ((std::vector<int>{2, 4, 6}), seen);
}

TEST(Inserters, AreCountedObjects) {
  ArrayT<int> a;
  RefPtr<ArrayInserterT<int>> p = ArrayInserterT<int>::Create(&a);
  EXPECT_EQ(1, p->GetRefCount_());
  InserterT<int>* pIns = p.Get();
  EXPECT_EQ(2, pIns->AddRef());
  EXPECT_EQ(1, pIns->Release());
  // Create accepts a null array; the assertion waits until Insert needs it.
  RefPtr<ArrayInserterT<int>> pNone = ArrayInserterT<int>::Create(nullptr);
  ExpectAssert([&] { pNone->Insert(1); }, "m_pArray != NULL");
}
