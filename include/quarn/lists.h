// A doubly linked list and its iterator.
//
// Items are allocated one by one and keep their address until they are
// removed, which is what list iterators rely on: an iterator on an item stays
// valid while that item is in the list.
#pragma once

#include <cstddef>

#include "quarn/iterators.h"
#include "quarn/links.h"
#include "quarn/platform/exceptions.h"

namespace quarn::detail::lists {
// The module that assertions of this header name.
inline constexpr char kModule[] = "source\\quarn_Lists";
}  // namespace quarn::detail::lists

namespace quarn {

template <class T>
class ListIteratorT;

template <class T>
class ListT {
 public:
  struct ListItem {
    explicit ListItem(const T& value) : m_pPrevious(nullptr), m_pNext(nullptr), m_Value(value) {}
    ListItem* m_pPrevious;
    ListItem* m_pNext;
    T m_Value;
  };

  ListT() noexcept : m_nCount(0), m_pFirst(nullptr), m_pLast(nullptr) {}
  ListT(const ListT&) = delete;
  ListT& operator=(const ListT&) = delete;
  virtual ~ListT() { RemoveAll(); }

  int GetCount() const noexcept { return m_nCount; }
  bool IsEmpty() const noexcept { return m_nCount == 0; }
  ListItem* GetFirst() noexcept { return m_pFirst; }
  const ListItem* GetFirst() const noexcept { return m_pFirst; }
  ListItem* GetLast() noexcept { return m_pLast; }
  const ListItem* GetLast() const noexcept { return m_pLast; }

  // Adds value after the last item and returns an iterator on the new item.
  RefPtr<ListIteratorT<T>> Append(const T& value) {
    // Made first: if the iterator cannot be allocated, the list is unchanged.
    RefPtr<ListIteratorT<T>> pIt = ListIteratorT<T>::Create(this, nullptr);
    ListItem* pItem = AppendItem_(value);
    pIt->SetItem_(pItem);
    return pIt;
  }

  T& LastElement() {
    QUARN_ASSERT_IN(detail::lists::kModule, !IsEmpty());
    return m_pLast->m_Value;
  }
  const T& LastElement() const {
    QUARN_ASSERT_IN(detail::lists::kModule, !IsEmpty());
    return m_pLast->m_Value;
  }

  void RemoveLast() {
    QUARN_ASSERT_IN(detail::lists::kModule, !IsEmpty());
    Remove(m_pLast);
  }

  // Unlinks pItem, an item of this list, and deletes it. Iterators standing
  // on it must be moved or dropped first.
  void Remove(ListItem* pItem) {
    QUARN_ASSERT_IN(detail::lists::kModule, pItem != NULL);
    detail::ChainUnlink_(m_pFirst, m_pLast, pItem);
    --m_nCount;
    delete pItem;
  }

  // Deletes every item, from the first to the last.
  void RemoveAll() noexcept {
    ListItem* p = m_pFirst;
    m_pFirst = nullptr;
    m_pLast = nullptr;
    m_nCount = 0;
    detail::ChainDeleteAll_(p);
  }

  // An iterator on the first item.
  [[nodiscard]] RefPtr<ListIteratorT<T>> CreateIterator() const { return ListIteratorT<T>::Create(this, m_pFirst); }

 private:
  ListItem* AppendItem_(const T& value) {
    ListItem* pItem = new ListItem(value);
    detail::ChainAppend_(m_pFirst, m_pLast, pItem);
    ++m_nCount;
    return pItem;
  }

  int m_nCount;
  ListItem* m_pFirst;
  ListItem* m_pLast;
};

// An iterator over a ListT: a pointer to the current item (null when none).
// It does not keep the list alive.
template <class T>
class ListIteratorT final : public detail::IteratorCloneT_<T, ListIteratorT<T>>,
                            public detail::BiIteratorCloneT_<T, ListIteratorT<T>> {
  QUARN_PLAIN_REFCOUNT_IMPL()
 public:
  using ListItem = typename ListT<T>::ListItem;

  ListIteratorT(const ListT<T>* pList, ListItem* pItem) noexcept : m_pList(pList), m_pItem(pItem) {}
  [[nodiscard]] static RefPtr<ListIteratorT> Create(const ListT<T>* pList, ListItem* pItem) {
    return RefPtr<ListIteratorT>(new ListIteratorT(pList, pItem), false);
  }

  bool IsEnd() const override { return m_pItem == nullptr; }
  bool IsLast() const override { return m_pList != nullptr && m_pItem != nullptr && m_pItem == m_pList->GetLast(); }
  T Get() const override {
    QUARN_ASSERT_IN(detail::lists::kModule, m_pItem != NULL);
    return m_pItem->m_Value;
  }
  void Next() override {
    QUARN_ASSERT_IN(detail::lists::kModule, m_pItem != NULL);
    m_pItem = m_pItem->m_pNext;
  }
  void Reset() override { MoveFirst(); }

  bool IsBegin() const override { return m_pItem == nullptr; }
  // Without a current element there is no first one, even on an empty list.
  bool IsFirst() const override { return m_pList != nullptr && m_pItem != nullptr && m_pItem == m_pList->GetFirst(); }
  void Previous() override {
    QUARN_ASSERT_IN(detail::lists::kModule, m_pItem != NULL);
    m_pItem = m_pItem->m_pPrevious;
  }
  void MoveFirst() override {
    QUARN_ASSERT_IN(detail::lists::kModule, m_pList != NULL);
    m_pItem = Mutable_(m_pList->GetFirst());
  }
  void MoveLast() override {
    QUARN_ASSERT_IN(detail::lists::kModule, m_pList != NULL);
    m_pItem = Mutable_(m_pList->GetLast());
  }

  [[nodiscard]] RefPtr<ListIteratorT> CloneSelf_() const { return Create(m_pList, m_pItem); }
  const ListT<T>* GetList() const noexcept { return m_pList; }
  // The current item, for ListT::Remove.
  ListItem* GetItem() const noexcept { return m_pItem; }

 private:
  friend class ListT<T>;
  void SetItem_(ListItem* pItem) noexcept { m_pItem = pItem; }
  // The iterator reads through a const list but hands its item to
  // ListT::Remove, which its owner calls on the list itself.
  static ListItem* Mutable_(const ListItem* pItem) noexcept { return const_cast<ListItem*>(pItem); }
  ~ListIteratorT() override = default;

  const ListT<T>* m_pList;
  ListItem* m_pItem;
};

}  // namespace quarn
