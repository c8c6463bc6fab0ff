// SequenceCompare: the order of sequences by the elements they would
// deliver next, as the n-way union keeps its inputs.
//
// Compare(a, b) peeks a, then b:
// - a sequence that delivers nothing compares greater than one that
//   delivers an element (two such sequences are equal);
// - a null element compares less than any other element (two nulls are
//   equal);
// - two non-null elements compare as the element comparison says.
// A null element comparison raises the null-data error only when both
// sequences offer non-null elements.
//
// The class is compiled into each module that uses it; it is not part of
// the library's exported interface.
#pragma once

#include "quarn/object.h"
#include "quarn/sequences.h"

namespace quarn {

class SequenceCompare;

namespace detail {

// A const view of p for one call that takes const CoPtrC<I>&: it holds p's
// pointer without a reference of its own, so passing an element on costs no
// count traffic. p must keep its reference for the view's lifetime; a callee
// that keeps the pointer copies the view and so counts it.
template <class I>
class BorrowedPtrC_ {
 public:
  explicit BorrowedPtrC_(const CoPtr<I>& p) noexcept : m_p(p.Get(), false) {}
  BorrowedPtrC_(const BorrowedPtrC_&) = delete;
  BorrowedPtrC_& operator=(const BorrowedPtrC_&) = delete;
  ~BorrowedPtrC_() { (void)m_p.Detach(); }
  operator const CoPtrC<I>&() const noexcept { return m_p; }

 private:
  CoPtrC<I> m_p;
};

}  // namespace detail

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::SequenceCompare, "92320CCD-2E5B-445F-9F69-57321DD26959");

namespace quarn {

class SequenceCompare final : public ISequenceCompare {
  QUARN_UNKNOWN_IMPL(SequenceCompare)

 public:
  [[nodiscard]] static CoPtr<SequenceCompare> Create(const CoPtrC<ICompare>& pCompare) {
    return CoPtr<SequenceCompare>(new SequenceCompare(pCompare), false);
  }

  int STDMETHODCALLTYPE Compare(const CoPtrC<ISequence>& a, const CoPtrC<ISequence>& b) const override {
    CoPtr<IUnknown> pA;
    CoPtr<IUnknown> pB;
    const bool bA = a->Peek(pA);
    const bool bB = b->Peek(pB);
    return CompareHeads(bA, pA, bB, pB);
  }

  // The same rule on heads already peeked (bA: a delivers pA).
  int CompareHeads(bool bA, const CoPtr<IUnknown>& pA, bool bB, const CoPtr<IUnknown>& pB) const {
    if (!bA) return bB ? 1 : 0;
    if (!bB) return -1;
    if (pA.IsEmpty()) return pB.IsEmpty() ? 0 : -1;
    if (pB.IsEmpty()) return 1;
    return m_pCompare->Compare(detail::BorrowedPtrC_<IUnknown>(pA), detail::BorrowedPtrC_<IUnknown>(pB));
  }

  // The element comparison it was built on.
  const CoPtrC<ICompare>& GetCompare() const noexcept { return m_pCompare; }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<ISequenceCompare>(this, riid, ppv);
    if (hr == E_NOINTERFACE) hr = QueryClass_<SequenceCompare, ISequenceCompare>(this, riid, ppv);
    return hr;
  }

 private:
  explicit SequenceCompare(const CoPtrC<ICompare>& pCompare) : m_pCompare(pCompare) {}
  ~SequenceCompare() = default;

  CoPtrC<ICompare> m_pCompare;
};

}  // namespace quarn
