// Doubly linked chains: the linking that lists and the buckets of hash
// tables share. An item is any type with m_pPrevious and m_pNext members; a
// chain is known by its first and last item (both null when empty).
#pragma once

namespace quarn::detail {

// Links pItem after the last item.
template <class Item>
void ChainAppend_(Item*& pFirst, Item*& pLast, Item* pItem) noexcept {
  pItem->m_pPrevious = pLast;
  pItem->m_pNext = nullptr;
  if (pLast != nullptr) {
    pLast->m_pNext = pItem;
  } else {
    pFirst = pItem;
  }
  pLast = pItem;
}

// Unlinks pItem, an item of the chain; it is not deleted.
template <class Item>
void ChainUnlink_(Item*& pFirst, Item*& pLast, Item* pItem) noexcept {
  if (pItem->m_pPrevious != nullptr) {
    pItem->m_pPrevious->m_pNext = pItem->m_pNext;
  } else {
    pFirst = pItem->m_pNext;
  }
  if (pItem->m_pNext != nullptr) {
    pItem->m_pNext->m_pPrevious = pItem->m_pPrevious;
  } else {
    pLast = pItem->m_pPrevious;
  }
}

// Deletes the items from pFirst on, from the first to the last.
template <class Item>
void ChainDeleteAll_(Item* pFirst) noexcept {
  while (pFirst != nullptr) {
    Item* pNext = pFirst->m_pNext;
    delete pFirst;
    pFirst = pNext;
  }
}

}  // namespace quarn::detail
