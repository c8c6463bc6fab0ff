/*
 * Tests the doubly linked list: linking at the end, unlinking anywhere, and ownership of the
 * items. Walk reads a list in both directions and compares the results with each other and with
 * GetCount, so most tests check the whole link structure after a change and not just the values.
 * Append returns an iterator on the new item, and the tests use it to get the item pointer that
 * Remove takes.
 */
#include "quarn/lists.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"

using namespace quarn;

namespace {

constexpr const char* kLists = "source\\quarn_Lists";

template <class F>
void ExpectAssert(F f, const char* expression, const char* module = kLists) {
  quarn_test::ExpectAssert(f, expression, module);
}

// The values from the first item to the last, checked against the walk from
// the last to the first: every previous pointer must mirror a next pointer.
template <class T>
std::vector<T> Walk(const ListT<T>& list) {
  std::vector<T> forward, backward;
  for (auto* p = list.GetFirst(); p != nullptr; p = p->m_pNext) forward.push_back(p->m_Value);
  // Inserting at the front turns the walk from the last item into list order, so both vectors can
  // be compared directly.
  for (auto* p = list.GetLast(); p != nullptr; p = p->m_pPrevious) backward.insert(backward.begin(), p->m_Value);
  EXPECT_EQ(forward, backward) << "previous and next pointers disagree";
  EXPECT_EQ(static_cast<size_t>(list.GetCount()), forward.size());
  return forward;
}

}  // namespace

TEST(Lists, AppendLinksAtTheEndAndReturnsAnIteratorOnTheNewItem) {
  ListT<int> list;
  EXPECT_TRUE(list.IsEmpty());
  RefPtr<ListIteratorT<int>> pFirst = list.Append(1);
  RefPtr<ListIteratorT<int>> pSecond = list.Append(2);
  list.Append(3);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Walk(list));
  EXPECT_EQ(1, pFirst->Get());
  EXPECT_EQ(list.GetFirst(), pFirst->GetItem());
  EXPECT_EQ(2, pSecond->Get());
  EXPECT_TRUE(pFirst->IsFirst());
  pSecond->Next();
  EXPECT_TRUE(pSecond->IsLast());
  EXPECT_EQ(3, list.LastElement());
  // LastElement returns a reference into the item, so assigning to it changes the list.
  list.LastElement() = 4;
  EXPECT_EQ((std::vector<int>{1, 2, 4}), Walk(list));
}

TEST(Lists, RemoveRelinksTheNeighbours) {
  // The cases remove the head, a middle item and the tail of 0, 1, 2, 3. At either end one
  // neighbour is missing, and the list's own first or last pointer has to move instead.
  static const struct {
    int nRemove;  // position of the removed item
    std::vector<int> expected;
  } cases[] = {
      {0, {1, 2, 3}},
      {1, {0, 2, 3}},
      {3, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    ListT<int> list;
    std::vector<ListT<int>::ListItem*> items;
    for (int i = 0; i < 4; ++i) items.push_back(list.Append(i)->GetItem());
    list.Remove(items[c.nRemove]);
    EXPECT_EQ(c.expected, Walk(list)) << "removed " << c.nRemove;
  }
  // Down to nothing, and up again.
  ListT<int> list;
  ListT<int>::ListItem* p = list.Append(5)->GetItem();
  list.Remove(p);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(nullptr, list.GetFirst());
  EXPECT_EQ(nullptr, list.GetLast());
  // Append to an emptied list must set both end pointers again; a stale last pointer would link
  // the item to a deleted one.
  list.Append(6);
  EXPECT_EQ((std::vector<int>{6}), Walk(list));
}

TEST(Lists, RemoveLastAndItsPreconditions) {
  ListT<std::string> list;
  ExpectAssert([&] { list.RemoveLast(); }, "!IsEmpty()");
  ExpectAssert([&] { list.LastElement(); }, "!IsEmpty()");
  ExpectAssert([&] { list.Remove(nullptr); }, "pItem != NULL");
  list.Append("a");
  list.Append("b");
  list.RemoveLast();
  EXPECT_EQ((std::vector<std::string>{"a"}), Walk(list));
  list.RemoveLast();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(nullptr, list.GetLast());
}

TEST(Lists, ItemsKeepTheirAddressAndTheListOwnsThem) {
  // The weak pointer sees whether the value is alive without keeping it alive.
  std::weak_ptr<int> watch;
  {
    ListT<std::shared_ptr<int>> list;
    auto value = std::make_shared<int>(1);
    watch = value;
    ListT<std::shared_ptr<int>>::ListItem* pItem = list.Append(value)->GetItem();
    // Dropping the test's own reference leaves the list as sole owner, so the value expires
    // exactly when its item is deleted.
    value.reset();
    // A hundred more items must not move the first one; item pointers stay valid until their item
    // is removed.
    for (int i = 0; i < 100; ++i) list.Append(std::make_shared<int>(i));
    EXPECT_EQ(pItem, list.GetFirst());
    EXPECT_EQ(1, *pItem->m_Value);
    list.RemoveAll();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(0, list.GetCount());
    list.Append(std::make_shared<int>(2));
    value = std::make_shared<int>(3);
    watch = value;
    list.Append(value);
    value.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired()) << "the destructor must delete the items";
}
