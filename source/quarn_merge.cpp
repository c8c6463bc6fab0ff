// Sequences: the simple sequences (unique, filtered, iterator-fed), the
// helpers that drain a sequence into an inserter, and the merge sequences.
#include "quarn/mergesequences.h"

#include <algorithm>
#include <utility>

#include "quarn/arrays.h"
#include "quarn/platform/streams.h"
#include "quarn/sequencecompare.h"
#include "quarn/sequences.h"

namespace quarn {

namespace {

// Pulls counted objects through chains of sequences, one element per call: a sequence asks its
// inputs for their heads, drops, filters or merges them, and hands the result to its caller. Next
// takes an element, while Peek looks ahead, on a clone where a plain look is not enough. The
// merges deliver the greater head first, so their inputs must run in descending order under the
// comparison they share. A terminate status set on an outer sequence is handed to its inputs and
// tested inside the loops. The factories build these chains, and GetElements empties them page by
// page.
constexpr const char kModule[] = "source\\quarn_merge";

using detail::BorrowedPtrC_;

// The sign carries the meaning: above zero means a is the greater and goes first in a merge, zero
// means that the two count as duplicates or cancel each other, depending on the caller.
int CompareElements_(const CoPtrC<ICompare>& pCompare, const CoPtr<IUnknown>& a, const CoPtr<IUnknown>& b) {
  return pCompare->Compare(BorrowedPtrC_<IUnknown>(a), BorrowedPtrC_<IUnknown>(b));
}

// A sequence that was given no status is never stopped, so an empty pointer has to be tested
// before the call.
bool IsStopped_(const CoPtr<IQueryTerminateStatus>& pStatus) { return !pStatus.IsEmpty() && pStatus->IsTerminated(); }

// Peeks a sequence that may be null; the element is empty unless the result
// is true.
bool PeekInto_(const CoPtr<ISequence>& pSequence, CoPtr<IUnknown>& element) {
  // A failed Peek may leave the caller's old element in place, as IteratorSequence does when it is
  // stopped, so the element is cleared here and callers can test it instead of the result.
  if (!pSequence.IsEmpty() && pSequence->Peek(element)) return true;
  element.Clear();
  return false;
}

// Null stays null, so a sequence built without an input can be cloned like any other.
CoPtr<ISequence> CloneOf_(const CoPtr<ISequence>& pSequence) {
  return pSequence.IsEmpty() ? CoPtr<ISequence>() : pSequence->Clone();
}

void WriteInput_(const CoPtr<TextWriteStreamT<char>>& pStream, const CoPtr<ISequence>& pInput) {
  dbg_WriteTo(pStream, CoPtrC<IUnknown>(pInput));
}

// The common part of every sequence class: the counting member first, then
// the class's own fields; ISequence, ITextDebugStreamable and the class
// identifier answered in this order.
#define QUARN_SEQUENCE_CLASS_(Class)                                                    \
  QUARN_UNKNOWN_IMPL(Class)                                                             \
                                                                                        \
 public:                                                                                \
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {                            \
    HRESULT hr = QueryInterfaceList_<ISequence, ITextDebugStreamable>(this, riid, ppv); \
    if (hr == E_NOINTERFACE) hr = QueryClass_<Class, ISequence>(this, riid, ppv);       \
    return hr;                                                                          \
  }                                                                                     \
                                                                                        \
 private:

}  // namespace

// ---------------------------------------------------------------------------
// UniqueSequence

class UniqueSequence final : public ISequence, public ITextDebugStreamable {
  // Drops an element that compares equal to the one delivered just before it. Only neighbours are
  // compared: 7 7 5 5 3 becomes 7 5 3, but 7 5 7 passes unchanged, so full uniqueness needs an
  // ordered input. The class identifier that the macro answers is what lets Make_UniqueSequence
  // recognise such an object.
  QUARN_SEQUENCE_CLASS_(UniqueSequence)

 public:
  UniqueSequence(const CoPtrC<ICompare>& pCompare, CoPtr<ISequence> pInput)
      : m_pCompare(pCompare), m_pInput(std::move(pInput)), m_bHasLast(false) {}

  // Asks the input alone, so false does not promise an element: after a delivered 7 with only 7 7
  // left, AtEnd is false and yet Next returns false.
  bool STDMETHODCALLTYPE AtEnd() const override { return m_pInput.IsEmpty() || m_pInput->AtEnd(); }

  CoPtr<ISequence> STDMETHODCALLTYPE Clone() const override {
    CoPtr<UniqueSequence> p(new UniqueSequence(m_pCompare, CloneOf_(m_pInput)), false);
    // The copy needs the last element as well as the input's position. Without it, a clone taken
    // between two equal elements would deliver the second one.
    p->m_pLast = m_pLast;
    p->m_bHasLast = m_bHasLast;
    return CoPtr<ISequence>(p);
  }

  bool STDMETHODCALLTYPE Next(CoPtr<IUnknown>& element) override {
    element.Clear();
    if (m_pInput.IsEmpty()) return false;
    if (m_bHasLast) {
      // Takes elements until one differs from the last delivered. With 7 as the last and 7 7 5
      // ahead, the loop runs three times and leaves with 5.
      do {
        // Tested on each pass, since a long run of repeats would otherwise keep the caller waiting
        // after a stop was requested.
        if (IsStopped_(m_pTerminateStatus)) return false;
        if (!m_pInput->Next(element)) return false;
      } while (CompareElements_(m_pCompare, m_pLast, element) == 0);
    } else if (!m_pInput->Next(element)) {
      return false;
    }
    // Remembered only on success, so a failed call leaves the last element as it was.
    m_pLast = element;
    m_bHasLast = true;
    return true;
  }

  bool STDMETHODCALLTYPE Peek(CoPtr<IUnknown>& element) const override {
    element.Clear();
    if (m_pInput.IsEmpty()) return false;
    // Nothing has been delivered yet, so the input's head cannot be a repeat and no clone is
    // needed.
    if (!m_bHasLast) return m_pInput->Peek(element);
    if (!m_pInput->Peek(element)) return false;
    if (CompareElements_(m_pCompare, m_pLast, element) != 0) return true;
    // The next element repeats the last one: look further on a copy, so the
    // input itself does not move.
    CoPtr<ISequence> pAhead = m_pInput->Clone();
    // The clone still stands on the repeated element, so the first pass reads it again and rejects
    // it. What is found is not kept: another Peek at the same place clones and walks once more.
    do {
      if (IsStopped_(m_pTerminateStatus)) return false;
      if (!pAhead->Next(element)) return false;
    } while (CompareElements_(m_pCompare, m_pLast, element) == 0);
    return true;
  }

  void STDMETHODCALLTYPE Swap(CoPtr<ISequence> other) override {
    // The fields are exchanged directly, so other must be a UniqueSequence too. The last element
    // has to travel with its input, because it describes that input's position.
    CoPtr<UniqueSequence> pOther(other);
    UniqueSequence& o = *pOther;
    std::swap(m_pCompare, o.m_pCompare);
    std::swap(m_pInput, o.m_pInput);
    std::swap(m_pLast, o.m_pLast);
    std::swap(m_bHasLast, o.m_bHasLast);
    m_pTerminateStatus = o.m_pTerminateStatus;
  }

  void STDMETHODCALLTYPE SetTerminateStatus(CoPtr<IQueryTerminateStatus> status) override {
    // Kept for this object's own loops and also handed down, because a single Next of the input
    // may itself run long.
    m_pTerminateStatus = std::move(status);
    if (!m_pInput.IsEmpty()) m_pInput->SetTerminateStatus(m_pTerminateStatus);
  }

  void STDMETHODCALLTYPE dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream) override {
    pStream->PutCString("UniqueSequence{");
    pStream->Indent();
    pStream->NewLine();
    WriteInput_(pStream, m_pInput);
    pStream->Unindent();
    pStream->NewLine();
    pStream->PutCString("}");
  }

  // Make_UniqueSequence compares this pointer with its own to decide whether wrapping again is
  // needed.
  const CoPtrC<ICompare>& GetCompare() const noexcept { return m_pCompare; }

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; its life is
  // governed by its reference count.
  ~UniqueSequence() = default;

  CoPtrC<ICompare> m_pCompare;
  CoPtr<ISequence> m_pInput;
  CoPtr<IUnknown> m_pLast;
  // Tells whether m_pLast counts. A separate flag is needed because an empty pointer alone could
  // not be told from a null element that was delivered.
  bool m_bHasLast;
  CoPtr<IQueryTerminateStatus> m_pTerminateStatus;
};

// ---------------------------------------------------------------------------
// FilteredSequence

class FilteredSequence final : public ISequence, public ITextDebugStreamable {
  // Lets through the elements that m_pMatch accepts, in the input's order. It keeps no state
  // between calls beyond the input's own position, so a clone needs just the matcher and a clone
  // of the input.
  QUARN_SEQUENCE_CLASS_(FilteredSequence)

 public:
  FilteredSequence(const CoPtrC<_IMatch>& pMatch, CoPtr<ISequence> pInput)
      : m_pMatch(pMatch), m_pInput(std::move(pInput)) {}

  // Does not run the matcher: it can be false while none of the remaining elements match, and the
  // next call of Next then returns false. MergeOrSequence allows for such inputs.
  bool STDMETHODCALLTYPE AtEnd() const override { return m_pInput.IsEmpty() || m_pInput->AtEnd(); }

  CoPtr<ISequence> STDMETHODCALLTYPE Clone() const override {
    return CreateInstance_<ISequence>(new FilteredSequence(m_pMatch, CloneOf_(m_pInput)));
  }

  bool STDMETHODCALLTYPE Next(CoPtr<IUnknown>& element) override {
    element.Clear();
    if (m_pInput.IsEmpty()) return false;
    return NextMatch_(*m_pInput.Get(), element);
  }

  bool STDMETHODCALLTYPE Peek(CoPtr<IUnknown>& element) const override {
    element.Clear();
    if (m_pInput.IsEmpty()) return false;
    // The head is tried first, so a clone is made only when the head does not match.
    if (!m_pInput->Peek(element)) return false;
    if (m_pMatch->Match(BorrowedPtrC_<IUnknown>(element))) return true;
    // Look further on a copy, so the input itself does not move.
    CoPtr<ISequence> pAhead = m_pInput->Clone();
    return NextMatch_(*pAhead, element);
  }

  void STDMETHODCALLTYPE Swap(CoPtr<ISequence> other) override {
    CoPtr<FilteredSequence> pOther(other);
    FilteredSequence& o = *pOther;
    std::swap(m_pMatch, o.m_pMatch);
    std::swap(m_pInput, o.m_pInput);
    m_pTerminateStatus = o.m_pTerminateStatus;
  }

  void STDMETHODCALLTYPE SetTerminateStatus(CoPtr<IQueryTerminateStatus> status) override {
    m_pTerminateStatus = std::move(status);
    if (!m_pInput.IsEmpty()) m_pInput->SetTerminateStatus(m_pTerminateStatus);
  }

  void STDMETHODCALLTYPE dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream) override {
    pStream->PutCString("FilteredSequence{");
    pStream->Indent();
    pStream->NewLine();
    WriteInput_(pStream, m_pInput);
    pStream->Unindent();
    pStream->NewLine();
    pStream->PutCString("}");
  }

 private:
  ~FilteredSequence() = default;

  // Works on the input it is given rather than on m_pInput, so Next can run it on the real input
  // and Peek on a clone. With a matcher for even numbers and 3 5 8 6 ahead, it consumes 3 and 5,
  // delivers 8 and leaves the input at 6.
  bool NextMatch_(ISequence& input, CoPtr<IUnknown>& element) const {
    do {
      // A filter that rejects nearly everything may read a very long input within one call; this
      // test lets it be interrupted between two elements.
      if (IsStopped_(m_pTerminateStatus)) return false;
      if (!input.Next(element)) return false;
    } while (!m_pMatch->Match(BorrowedPtrC_<IUnknown>(element)));
    return true;
  }

  CoPtrC<_IMatch> m_pMatch;
  CoPtr<ISequence> m_pInput;
  CoPtr<IQueryTerminateStatus> m_pTerminateStatus;
};

// ---------------------------------------------------------------------------
// IteratorSequence

class IteratorSequence final : public ISequence, public ITextDebugStreamable {
  // Turns an iterator into a sequence, and so stands at the bottom of a chain: it has no input
  // sequence to forward calls to.
  QUARN_SEQUENCE_CLASS_(IteratorSequence)

 public:
  explicit IteratorSequence(IteratorT_<CoPtr<IUnknown>> it) : m_It(std::move(it)) {}

  bool STDMETHODCALLTYPE AtEnd() const override { return m_It.IsEnd(); }

  // The copy of the wrapper clones the iterator.
  CoPtr<ISequence> STDMETHODCALLTYPE Clone() const override {
    return CreateInstance_<ISequence>(new IteratorSequence(m_It));
  }

  bool STDMETHODCALLTYPE Next(CoPtr<IUnknown>& element) override {
    // Goes through Peek, so the tests for a stop and for the end are shared. The element must be
    // fetched before the iterator moves, as it is the current position that is delivered.
    if (!Peek(element)) return false;
    m_It.Next();
    return true;
  }

  bool STDMETHODCALLTYPE Peek(CoPtr<IUnknown>& element) const override {
    // This is the place where a stop takes effect for both Peek and Next, and a stopped Next does
    // not move the iterator.
    if (IsStopped_(m_pTerminateStatus)) return false;
    element.Clear();
    if (m_It.IsEnd()) return false;
    element = m_It.Get();
    return true;
  }

  void STDMETHODCALLTYPE Swap(CoPtr<ISequence> other) override {
    CoPtr<IteratorSequence> pOther(other);
    IteratorSequence& o = *pOther;
    std::swap(m_It, o.m_It);
    m_pTerminateStatus = o.m_pTerminateStatus;
  }

  void STDMETHODCALLTYPE SetTerminateStatus(CoPtr<IQueryTerminateStatus> status) override {
    m_pTerminateStatus = std::move(status);
  }

  void STDMETHODCALLTYPE dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream) override {
    pStream->PutCString("IteratorSequence{}");
  }

 private:
  ~IteratorSequence() = default;

  IteratorT_<CoPtr<IUnknown>> m_It;
  CoPtr<IQueryTerminateStatus> m_pTerminateStatus;
};

// ---------------------------------------------------------------------------
// The factories and the draining helpers

CoPtr<ISequence> Create_UniqueSequence(const CoPtrC<ICompare>& compare, CoPtr<ISequence> input) {
  return CreateInstance_<ISequence>(new UniqueSequence(compare, std::move(input)));
}

// Avoids a second layer of the same filter. The comparison is matched by pointer, so two objects
// with the same rule count as different and the input is wrapped again, which costs time but does
// not change the result. When the input is reused, the caller gets that very object back and not a
// copy.
CoPtr<ISequence> Make_UniqueSequence(const CoPtrC<ICompare>& compare, CoPtr<ISequence> input) {
  if (!input.IsEmpty()) {
    CoPtr<UniqueSequence> pUnique;
    if (SUCCEEDED(input->QueryInterface(uuidT<UniqueSequence>::uuid(), reinterpret_cast<void**>(pUnique.Receive()))) &&
        !pUnique.IsEmpty() && pUnique->GetCompare().Get() == compare.Get())
      return input;
  }
  return Create_UniqueSequence(compare, std::move(input));
}

CoPtr<ISequence> Create_FilteredSequence(const CoPtrC<_IMatch>& match, CoPtr<ISequence> input) {
  return CreateInstance_<ISequence>(new FilteredSequence(match, std::move(input)));
}

CoPtr<ISequence> Create_IteratorSequence(const IteratorT<CoPtr<IUnknown>>& it) {
  return CreateInstance_<ISequence>(new IteratorSequence(IteratorT_<CoPtr<IUnknown>>(it)));
}

// Returns true when the sequence delivers no more and false when the count was reached with an
// element still waiting. With 9 7 5 and a count of 2, the first call inserts 9 and 7 and returns
// false; the second inserts 5 and returns true. A stopped sequence also ends in true, as its Next
// fails just like one at its end. A count of 0 means no limit.
bool GetElements(InserterT<const CoPtr<IUnknown>&>& ins, CoPtr<ISequence> sequence, int count) {
  ins.Reset();
  CoPtr<IUnknown> element;
  if (count == 0) {
    while (sequence->Next(element)) ins.Insert(element);
    return true;
  }
  for (;;) {
    // A full inserter only looks ahead: an element taken now could not be
    // inserted, and the caller would never see it.
    if (ins.GetCount() >= count) return !sequence->Peek(element);
    if (!sequence->Next(element)) return true;
    ins.Insert(element);
  }
}

// Reads from a clone, so the caller's sequence keeps its position and a later GetElements delivers
// the same elements again.
bool PeekElements(InserterT<const CoPtr<IUnknown>&>& ins, CoPtrC<ISequence> sequence, int count) {
  return GetElements(ins, sequence->Clone(), count);
}

// ---------------------------------------------------------------------------
// MergeOrSequence

namespace {

// The placing search compares every entry it visits with one input; that
// input's next element is peeked once, not at every step.
class PlacingOrder_ {
 public:
  // Holds references to both arguments, so it must not outlive them, and it must not be used once
  // the array slot that pInput refers to has been moved.
  PlacingOrder_(const SequenceCompare& order, const CoPtr<ISequence>& pInput) noexcept
      : m_Order(order), m_pInput(pInput), m_bPeeked(false), m_bHas(false) {}

  // entry against the input, as ArrayT::BinarySearch asks.
  int Compare(const CoPtr<ISequence>& pEntry, const CoPtr<ISequence>&) {
    CoPtr<IUnknown> pHead;
    const bool bHas = pEntry->Peek(pHead);
    Head_();
    return m_Order.CompareHeads(bHas, pHead, m_bHas, m_pHead);
  }
  // The input against entry.
  int CompareInputWith(const CoPtr<ISequence>& pEntry) {
    CoPtr<IUnknown> pHead;
    Head_();
    const bool bHas = pEntry->Peek(pHead);
    return m_Order.CompareHeads(m_bHas, m_pHead, bHas, pHead);
  }

 private:
  // Peeks at first use and not in the constructor. The cached head stays right only as long as the
  // input is not moved, so a new PlacingOrder_ is made for each placing.
  void Head_() {
    if (m_bPeeked) return;
    m_bHas = m_pInput->Peek(m_pHead);
    m_bPeeked = true;
  }

  const SequenceCompare& m_Order;
  const CoPtr<ISequence>& m_pInput;
  CoPtr<IUnknown> m_pHead;
  bool m_bPeeked;
  bool m_bHas;
};

// Lets ArrayT::Sort order the inputs by the union's own sequence comparison, the same object that
// the placing search uses, so sorted and inserted inputs end up in one order.
struct SortingOrder_ {
  const ISequenceCompare& m_Order;
  int Compare(const CoPtr<ISequence>& a, const CoPtr<ISequence>& b) const {
    return m_Order.Compare(BorrowedPtrC_<ISequence>(a), BorrowedPtrC_<ISequence>(b));
  }
};

// ArrayT::Move with its checks, shifting the entries by moving them: a
// counted pointer moves without touching the object's count.
struct EntryMover_ {
  int m_nCount;
  void Move(ArrayT<CoPtr<ISequence>>& entries, int srcIndex, int dstIndex) const {
    QUARN_ASSERT_IN(detail::arrays::kModule, 0 <= srcIndex);
    QUARN_ASSERT_IN(detail::arrays::kModule, srcIndex < m_nCount);
    QUARN_ASSERT_IN(detail::arrays::kModule, 0 <= dstIndex);
    QUARN_ASSERT_IN(detail::arrays::kModule, dstIndex < m_nCount);
    CoPtr<ISequence>* p = entries.GetData();
    if (dstIndex < srcIndex)
      std::rotate(p + dstIndex, p + srcIndex, p + srcIndex + 1);
    else if (srcIndex < dstIndex)
      std::rotate(p + srcIndex, p + srcIndex + 1, p + dstIndex + 1);
  }
};

}  // namespace

// Union of any number of inputs. They are kept sorted by their heads with the greatest last, so
// Next takes from the end and then puts that one input back in its place. With heads 3 5 9 it
// delivers 9. Equal elements from different inputs are delivered one by one; nothing is merged
// away.
class MergeOrSequence final : public ISequence, public ITextDebugStreamable {
  QUARN_SEQUENCE_CLASS_(MergeOrSequence)

 public:
  explicit MergeOrSequence(CoPtrC<ISequenceCompare> pSequenceCompare)
      : m_pSequenceCompare(std::move(pSequenceCompare)) {}

  bool STDMETHODCALLTYPE AtEnd() const override {
    // Only the end of the array is cleaned, which is enough here: as soon as the last input is not
    // at its end, the union is not either. The answer is as cautious as that input's AtEnd, so
    // false may still be followed by a Next without result.
    DropExhausted_();
    return m_Inputs.IsEmpty();
  }

  CoPtr<ISequence> STDMETHODCALLTYPE Clone() const override {
    CoPtr<MergeOrSequence> p(new MergeOrSequence(m_pSequenceCompare), false);
    p->m_pTerminateStatus = m_pTerminateStatus;
    p->m_Inputs.PreAlloc(m_Inputs.GetCount());
    // The clones are added in the array's order, which already fits their heads, so no sorting is
    // needed.
    for (int i = 0; i < m_Inputs.GetCount(); ++i) p->m_Inputs.Add(m_Inputs[i]->Clone());
    return CoPtr<ISequence>(p);
  }

  // Takes from the last input. An input that is not at its end and still
  // delivers nothing (a filtered input none of whose remaining elements
  // match, a difference whose elements all cancel, an input stopped by a
  // status of its own) is passed over and kept: the union goes on with the
  // input before it, exactly as Peek looks.
  bool STDMETHODCALLTYPE Next(CoPtr<IUnknown>& element) override {
    if (IsStopped_(m_pTerminateStatus)) return false;
    for (int i = m_Inputs.GetCount() - 1; i >= 0; --i) {
      if (IsStopped_(m_pTerminateStatus)) return false;
      ISequence* pInput = m_Inputs[i].Get();  // the array holds it
      if (pInput->AtEnd()) {
        // Only the last entry is ever removed, so the indexes still to be visited stay valid. An
        // exhausted input further down is passed over and goes once it has become the last.
        if (i == m_Inputs.GetCount() - 1) m_Inputs.Remove(i, 1);
        continue;
      }
      if (pInput->Next(element)) {
        // Needed after each delivery, because the input now shows a new head that may be smaller
        // than its neighbour's; without it the next call could deliver out of order.
        RepairOrder_(i);
        return true;
      }
    }
    element.Clear();
    return false;
  }

  // Visits the inputs in the order Next would try them, without moving any.
  bool STDMETHODCALLTYPE Peek(CoPtr<IUnknown>& element) const override {
    for (int i = m_Inputs.GetCount() - 1; i >= 0; --i) {
      if (IsStopped_(m_pTerminateStatus)) return false;
      ISequence* pInput = m_Inputs[i].Get();  // the array holds it
      if (pInput->AtEnd()) {
        // Removing an exhausted input does not change what the union delivers, so it is allowed in
        // a const look-ahead.
        if (i == m_Inputs.GetCount() - 1) m_Inputs.Remove(i, 1);
        continue;
      }
      if (pInput->Peek(element)) return true;
    }
    element.Clear();
    return false;
  }

  void STDMETHODCALLTYPE Swap(CoPtr<ISequence> other) override {
    CoPtr<MergeOrSequence> pOther(other);
    MergeOrSequence& o = *pOther;
    std::swap(m_pSequenceCompare, o.m_pSequenceCompare);
    std::swap(m_Inputs, o.m_Inputs);
    m_pTerminateStatus = o.m_pTerminateStatus;
  }

  void STDMETHODCALLTYPE SetTerminateStatus(CoPtr<IQueryTerminateStatus> status) override {
    m_pTerminateStatus = std::move(status);
    // Inputs added later receive the same status in AddInput and AddInputUnsorted, so it does not
    // matter whether it is set before or after they join.
    for (int i = 0; i < m_Inputs.GetCount(); ++i) m_Inputs[i]->SetTerminateStatus(m_pTerminateStatus);
  }

  void STDMETHODCALLTYPE dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream) override {
    pStream->PutCString("MergeOrSequence{");
    pStream->Indent();
    pStream->NewLine();
    for (int i = 0; i < m_Inputs.GetCount(); ++i) {
      WriteInput_(pStream, m_Inputs[i]);
      if (i + 1 < m_Inputs.GetCount()) {
        pStream->PutCString(",");
        pStream->NewLine();
      }
    }
    pStream->Unindent();
    pStream->NewLine();
    pStream->PutCString("}");
  }

  // Adds pSequence at its place: before the entry with an equal next
  // element that the search meets, else before the first greater one.
  void AddInput(const CoPtr<ISequence>& pSequence) {
    QUARN_ASSERT_IN(kModule, !pSequence.IsEmpty());
    // Replaces the status the input had before. It comes before the search, which may already peek
    // the input and so run its loops.
    pSequence->SetTerminateStatus(m_pTerminateStatus);
    PlacingOrder_ order(Order_(), pSequence);
    // With heads 3 5 9, an input whose head is 6 gets index 2, giving 3 5 6 9. The search expects
    // the array to be in order already, so it must not follow AddInputUnsorted without a Sort in
    // between.
    const int nIndex = m_Inputs.BinarySearch(pSequence, order);
    m_Inputs.Insert(nIndex, pSequence);
  }

  // Appends without looking at the heads. Sort must run before the first Next or Peek, since both
  // trust the last entry to have the greatest head. It suits adding many inputs at once.
  void AddInputUnsorted(const CoPtr<ISequence>& pSequence) {
    QUARN_ASSERT_IN(kModule, !pSequence.IsEmpty());
    pSequence->SetTerminateStatus(m_pTerminateStatus);
    m_Inputs.Add(pSequence);
  }

  void Sort() { m_Inputs.Sort(SortingOrder_{*m_pSequenceCompare.Get()}); }

  // The element comparison the union orders by.
  const ICompare* GetElementCompare() const noexcept { return Order_().GetCompare().Get(); }
  // This is the live array, not a copy: AddInput, Sort and Next change it, so take a copy before
  // adding to the same union while walking it.
  const ArrayT<CoPtr<ISequence>>& GetInputs() const noexcept { return m_Inputs; }

 private:
  ~MergeOrSequence() = default;

  const SequenceCompare& Order_() const noexcept {
    // Always built on a SequenceCompare (Create_MergeOrSequence).
    return *static_cast<const SequenceCompare*>(m_pSequenceCompare.Get());
  }

  void DropExhausted_() const {
    while (!m_Inputs.IsEmpty() && m_Inputs.GetLast()->AtEnd()) m_Inputs.Remove(m_Inputs.GetCount() - 1, 1);
  }

  // The input at nIndex (the last one, unless those after it delivered
  // nothing) has just delivered; only it moves. Most of the time it stays or
  // changes places with its neighbour; otherwise the placing search finds its
  // index, so every Next costs O(log n) comparisons.
  void RepairOrder_(int nIndex) {
    // The lowest entry has nothing below it, and a head can only have become smaller, so it stays.
    if (nIndex < 1) return;
    const CoPtr<ISequence>& pInput = m_Inputs[nIndex];
    PlacingOrder_ order(Order_(), pInput);
    // An equal head stays too, so on a tie the same input goes on delivering and nothing is moved.
    if (order.CompareInputWith(m_Inputs[nIndex - 1]) >= 0) return;
    int nTo;
    // Heads 3 5 9, and after 9 is delivered the input shows 4: that is below 5 but not below 3, so
    // it goes to index 1 and the heads read 3 4 5. Had it shown 2, the search would have to find
    // the place.
    if (nIndex > 1 && order.CompareInputWith(m_Inputs[nIndex - 2]) >= 0)
      nTo = nIndex - 1;
    else
      nTo = m_Inputs.BinarySearch(pInput, order);
    // Comes last, because both pInput and the order refer to the slot at nIndex, which holds
    // another input after the move.
    EntryMover_{m_Inputs.GetCount()}.Move(m_Inputs, nIndex, nTo);
  }

  CoPtrC<ISequenceCompare> m_pSequenceCompare;
  // Ascending by next element: the input that delivers next stands last.
  // AtEnd and Peek drop exhausted inputs from the end, hence mutable.
  mutable ArrayT<CoPtr<ISequence>> m_Inputs;
  CoPtr<IQueryTerminateStatus> m_pTerminateStatus;
};

// ---------------------------------------------------------------------------
// The two-way sequences: A (m_pFirst) and B (m_pSecond) under one element
// comparison. D supplies AtEnd and Fetch_(element, bNext), the one routine
// behind Next and Peek.

template <class D>
class TwoWaySequenceT_ : public ISequence, public ITextDebugStreamable {
 protected:
  // The base declares the counting member itself instead of using the macro, so the derived
  // classes share one implementation. UnknownImplT is made for D, the final class, and each
  // derived class names it as a friend because its destructor is private.
  UnknownImplT<D> m_Unknown;
  friend class UnknownImplT<D>;

 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return m_Unknown.QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_Unknown.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return m_Unknown.Release(); }

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<ISequence, ITextDebugStreamable>(this, riid, ppv);
    // The class identifier asked for is that of D, so QueryClassOf_ can tell the two-way sequences
    // apart although they share this code.
    if (hr == E_NOINTERFACE) hr = QueryClass_<D, ISequence>(static_cast<D*>(this), riid, ppv);
    return hr;
  }

  bool STDMETHODCALLTYPE Next(CoPtr<IUnknown>& element) override {
    // Fetch_ is const even when it takes elements: constness covers the pointers to the inputs and
    // not the inputs behind them. That is what lets Next and Peek use one routine.
    return static_cast<const D*>(this)->Fetch_(element, true);
  }
  bool STDMETHODCALLTYPE Peek(CoPtr<IUnknown>& element) const override {
    return static_cast<const D*>(this)->Fetch_(element, false);
  }

  CoPtr<ISequence> STDMETHODCALLTYPE Clone() const override {
    CoPtr<D> p(new D(m_pCompare, CloneOf_(m_pFirst), CloneOf_(m_pSecond)), false);
    p->m_pTerminateStatus = m_pTerminateStatus;
    return CoPtr<ISequence>(p);
  }

  void STDMETHODCALLTYPE Swap(CoPtr<ISequence> other) override {
    // other must be of the same class D, as a union and a difference could not trade fields and
    // still mean the same.
    CoPtr<D> pOther(other);
    D& o = *pOther;
    std::swap(m_pCompare, o.m_pCompare);
    std::swap(m_pFirst, o.m_pFirst);
    std::swap(m_pSecond, o.m_pSecond);
    m_pTerminateStatus = o.m_pTerminateStatus;
  }

  void STDMETHODCALLTYPE SetTerminateStatus(CoPtr<IQueryTerminateStatus> status) override {
    m_pTerminateStatus = std::move(status);
    if (!m_pFirst.IsEmpty()) m_pFirst->SetTerminateStatus(m_pTerminateStatus);
    if (!m_pSecond.IsEmpty()) m_pSecond->SetTerminateStatus(m_pTerminateStatus);
  }

  void STDMETHODCALLTYPE dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream) override {
    pStream->PutCString(D::kName);
    pStream->PutCString("{");
    pStream->Indent();
    pStream->NewLine();
    WriteInput_(pStream, m_pFirst);
    pStream->PutCString(",");
    pStream->NewLine();
    WriteInput_(pStream, m_pSecond);
    pStream->Unindent();
    pStream->NewLine();
    pStream->PutCString("}");
  }

  const CoPtrC<ICompare>& GetCompare() const noexcept { return m_pCompare; }
  const CoPtr<ISequence>& GetFirst() const noexcept { return m_pFirst; }
  const CoPtr<ISequence>& GetSecond() const noexcept { return m_pSecond; }

 protected:
  TwoWaySequenceT_(const CoPtrC<ICompare>& pCompare, CoPtr<ISequence> pFirst, CoPtr<ISequence> pSecond)
      : m_pCompare(pCompare), m_pFirst(std::move(pFirst)), m_pSecond(std::move(pSecond)) {}
  ~TwoWaySequenceT_() = default;

  bool IsStopped() const { return IsStopped_(m_pTerminateStatus); }
  int CompareElements(const CoPtr<IUnknown>& a, const CoPtr<IUnknown>& b) const {
    return CompareElements_(m_pCompare, a, b);
  }
  // The input delivers: Next moves it, Peek only looks.
  static bool Deliver(ISequence& input, CoPtr<IUnknown>& element, bool bNext) {
    return bNext ? input.Next(element) : input.Peek(element);
  }
  // Takes the head and drops it. Callers have peeked the head just before, so the result is not
  // looked at.
  static void Skip(ISequence& input) {
    CoPtr<IUnknown> pSkipped;
    input.Next(pSkipped);
  }

  CoPtrC<ICompare> m_pCompare;
  CoPtr<ISequence> m_pFirst;
  CoPtr<ISequence> m_pSecond;
  CoPtr<IQueryTerminateStatus> m_pTerminateStatus;
};

// Union of two inputs without an array: the heads are compared anew at each call, so there is no
// order to maintain. A 7 5 and B 7 3 give B's 7, A's 7, 5 and 3.
class MergeOr2Sequence final : public TwoWaySequenceT_<MergeOr2Sequence> {
 public:
  static constexpr const char kName[] = "MergeOr2Sequence";

  MergeOr2Sequence(const CoPtrC<ICompare>& pCompare, CoPtr<ISequence> pFirst, CoPtr<ISequence> pSecond)
      : TwoWaySequenceT_(pCompare, std::move(pFirst), std::move(pSecond)) {}

  // A null input counts as one at its end, so a union with one missing side simply delivers the
  // other.
  bool STDMETHODCALLTYPE AtEnd() const override {
    if (!m_pFirst.IsEmpty() && !m_pFirst->AtEnd()) return false;
    return m_pSecond.IsEmpty() || m_pSecond->AtEnd();
  }

  // On equal elements B goes first; A's equal element follows at a later
  // call. A null element at the head of an input counts as no element.
  bool Fetch_(CoPtr<IUnknown>& element, bool bNext) const {
    element.Clear();
    if (IsStopped() || AtEnd()) return false;
    CoPtr<IUnknown> a;
    CoPtr<IUnknown> b;
    PeekInto_(m_pFirst, a);
    PeekInto_(m_pSecond, b);
    if (a.IsEmpty() && b.IsEmpty()) return false;
    // A side without a head loses at once, and the comparison runs only when both heads exist.
    // Zero is not above zero, which is why B wins a tie.
    const bool bFromFirst = b.IsEmpty() || (!a.IsEmpty() && CompareElements(a, b) > 0);
    if (bNext)
      (bFromFirst ? m_pFirst : m_pSecond)->Next(element);
    else
      element = bFromFirst ? a : b;
    return !element.IsEmpty();
  }

 private:
  friend class UnknownImplT<MergeOr2Sequence>;
  ~MergeOr2Sequence() = default;
};

// Intersection that delivers one element for each group of equal ones, however often either side
// repeats it: A 9 7 7 4 and B 8 7 4 4 give 7 and 4.
class MergeAnd2Sequence final : public TwoWaySequenceT_<MergeAnd2Sequence> {
 public:
  static constexpr const char kName[] = "MergeAnd2Sequence";

  MergeAnd2Sequence(const CoPtrC<ICompare>& pCompare, CoPtr<ISequence> pFirst, CoPtr<ISequence> pSecond)
      : TwoWaySequenceT_(pCompare, std::move(pFirst), std::move(pSecond)) {}

  // May consume input elements that can never be delivered.
  bool STDMETHODCALLTYPE AtEnd() const override {
    CoPtr<IUnknown> pScratch;
    // Looks for a common element, the only way to know whether one is left. The heads it passes
    // over are gone from the inputs, but none of them could have matched; once both heads are
    // equal, further calls stop there at once.
    return !Fetch_(pScratch, false);
  }

  bool Fetch_(CoPtr<IUnknown>& element, bool bNext) const {
    if (IsStopped()) return false;
    if (m_pFirst.IsEmpty() || m_pSecond.IsEmpty() || m_pFirst->AtEnd() || m_pSecond->AtEnd()) {
      element.Clear();
      return false;
    }
    ISequence& first = *m_pFirst.Get();
    ISequence& second = *m_pSecond.Get();
    for (;;) {
      if (IsStopped()) return false;
      CoPtr<IUnknown> a;
      CoPtr<IUnknown> b;
      if (!first.Peek(a)) return Exhausted_(first, element, bNext);
      if (!second.Peek(b)) return Exhausted_(second, element, bNext);
      const int c = CompareElements(a, b);
      // The greater head cannot be in the other input.
      if (c > 0) {
        Skip(first);
      } else if (c < 0) {
        Skip(second);
      } else if (!bNext) {
        // Looks at B because Next also delivers B's element, so both report an object from the
        // same side.
        return second.Peek(element);
      } else {
        // Both runs must be consumed, or a leftover 7 on one side would match again. The second
        // call overwrites the element of the first, so the caller receives the last of B's run.
        TakeRun_(first, element);
        TakeRun_(second, element);
        return true;
      }
    }
  }

 private:
  friend class UnknownImplT<MergeAnd2Sequence>;
  ~MergeAnd2Sequence() = default;

  static bool Exhausted_(ISequence& input, CoPtr<IUnknown>& element, bool bNext) {
    if (bNext) Skip(input);
    element.Clear();
    return false;
  }
  // Takes the input's next element and every one after it that equals it.
  void TakeRun_(ISequence& input, CoPtr<IUnknown>& element) const {
    // Each element taken replaces the one before, so the last of the run is returned. The first
    // that differs is only peeked and stays for the next call.
    input.Next(element);
    CoPtr<IUnknown> pAhead;
    while (!input.AtEnd() && input.Peek(pAhead) && CompareElements(element, pAhead) == 0) input.Next(element);
  }
};

// Difference A minus B, counted element by element: A 9 7 7 4 and B 8 7 give 9 7 4, since B's
// single 7 removes just one of A's.
class MergeAndNot2Sequence final : public TwoWaySequenceT_<MergeAndNot2Sequence> {
 public:
  static constexpr const char kName[] = "MergeAndNot2Sequence";

  MergeAndNot2Sequence(const CoPtrC<ICompare>& pCompare, CoPtr<ISequence> pFirst, CoPtr<ISequence> pSecond)
      : TwoWaySequenceT_(pCompare, std::move(pFirst), std::move(pSecond)) {}

  // False may still end in no element.
  bool STDMETHODCALLTYPE AtEnd() const override { return m_pFirst.IsEmpty() || m_pFirst->AtEnd(); }

  // Each element of B cancels one equal element of A; Peek consumes the
  // cancelled elements as Next does.
  bool Fetch_(CoPtr<IUnknown>& element, bool bNext) const {
    if (IsStopped()) return false;
    element.Clear();
    if (m_pFirst.IsEmpty() || m_pSecond.IsEmpty()) return false;
    ISequence& first = *m_pFirst.Get();
    ISequence& second = *m_pSecond.Get();
    for (;;) {
      CoPtr<IUnknown> a;
      CoPtr<IUnknown> b;
      if (!first.Peek(a)) {
        element.Clear();
        return false;
      }
      if (IsStopped()) return false;
      // B has nothing left to cancel, so the rest of A passes through one element at a time.
      if (!second.Peek(b)) return Deliver(first, element, bNext);
      const int c = CompareElements(a, b);
      // B's head is already smaller and B descends, so no equal element can follow there and A's
      // head is final.
      if (c > 0) return Deliver(first, element, bNext);
      // Equal heads cancel, so both go. If A's head is the smaller, only B's is dropped, since it
      // can no longer meet an equal element in A.
      if (c == 0) Skip(first);
      Skip(second);
    }
  }

 private:
  friend class UnknownImplT<MergeAndNot2Sequence>;
  ~MergeAndNot2Sequence() = default;
};

// Symmetric difference by pairs: A 9 7 7 and B 7 5 give 9 7 5, as one 7 of A cancels B's and the
// other remains.
class MergeXor2Sequence final : public TwoWaySequenceT_<MergeXor2Sequence> {
 public:
  static constexpr const char kName[] = "MergeXor2Sequence";

  MergeXor2Sequence(const CoPtrC<ICompare>& pCompare, CoPtr<ISequence> pFirst, CoPtr<ISequence> pSecond)
      : TwoWaySequenceT_(pCompare, std::move(pFirst), std::move(pSecond)) {}

  bool STDMETHODCALLTYPE AtEnd() const override {
    if (m_pFirst.IsEmpty() || m_pSecond.IsEmpty()) return true;
    return m_pFirst->AtEnd() && m_pSecond->AtEnd();
  }

  // Equal elements of A and B cancel in pairs.
  bool Fetch_(CoPtr<IUnknown>& element, bool bNext) const {
    if (IsStopped()) return false;
    element.Clear();
    if (m_pFirst.IsEmpty() || m_pSecond.IsEmpty()) return false;
    ISequence& first = *m_pFirst.Get();
    ISequence& second = *m_pSecond.Get();
    for (;;) {
      if (IsStopped()) return false;
      CoPtr<IUnknown> a;
      CoPtr<IUnknown> b;
      const bool bA = first.Peek(a);
      const bool bB = second.Peek(b);
      if (!bA && !bB) {
        element.Clear();
        return false;
      }
      // With one side used up nothing can cancel any more, so the other side is delivered as it
      // stands.
      if (!bB) return Deliver(first, element, bNext);
      if (!bA) return Deliver(second, element, bNext);
      const int c = CompareElements(a, b);
      // The greater head cannot have a partner, because the other side has already passed below
      // it, so it belongs to the result.
      if (c > 0) return Deliver(first, element, bNext);
      if (c < 0) return Deliver(second, element, bNext);
      Skip(first);
      Skip(second);
    }
  }

 private:
  friend class UnknownImplT<MergeXor2Sequence>;
  ~MergeXor2Sequence() = default;
};

// ---------------------------------------------------------------------------
// The merge factories and the input functions

CoPtr<ISequence> Create_MergeOrSequence(const CoPtrC<ICompare>& compare) {
  // The comparison must be wrapped in a SequenceCompare here, as Order_ casts to that class
  // without a check.
  return CreateInstance_<ISequence>(new MergeOrSequence(CoPtrC<ISequenceCompare>(SequenceCompare::Create(compare))));
}

void AddInputSequence(CoPtr<ISequence> merge, CoPtr<ISequence> input) {
  // merge must be a union made by Create_MergeOrSequence; the two-way sequences have fixed inputs
  // and no AddInput.
  CoPtr<MergeOrSequence> pMerge(merge);
  pMerge->AddInput(input);
}

void AddInputSequences(CoPtr<ISequence> merge, IteratorT_<CoPtr<ISequence>> inputs) {
  CoPtr<MergeOrSequence> pMerge(merge);
  MergeOrSequence& union_ = *pMerge;
  // Each input is placed by its own search, so the union is in order after every step and needs no
  // SortSequences.
  for (; !inputs.IsEnd(); inputs.Next()) union_.AddInput(inputs.Get());
}

void AddInputSequenceUnsorted(CoPtr<ISequence> merge, CoPtr<ISequence> input) {
  CoPtr<MergeOrSequence> pMerge(merge);
  // Leaves the union out of order; call SortSequences after the last input and before reading.
  pMerge->AddInputUnsorted(input);
}

void SortSequences(CoPtr<ISequence> merge) {
  CoPtr<MergeOrSequence> pMerge(merge);
  if (!pMerge.IsEmpty()) pMerge->Sort();
}

CoPtr<ISequence> Create_MergeOr2Sequence(const CoPtrC<ICompare>& compare, CoPtr<ISequence> a, CoPtr<ISequence> b) {
  return CreateInstance_<ISequence>(new MergeOr2Sequence(compare, std::move(a), std::move(b)));
}

CoPtr<ISequence> Create_MergeAnd2Sequence(const CoPtrC<ICompare>& compare, CoPtr<ISequence> a, CoPtr<ISequence> b) {
  return CreateInstance_<ISequence>(new MergeAnd2Sequence(compare, std::move(a), std::move(b)));
}

CoPtr<ISequence> Create_MergeAndNot2Sequence(const CoPtrC<ICompare>& compare, CoPtr<ISequence> a, CoPtr<ISequence> b) {
  // The order of the arguments matters here: b is taken away from a.
  return CreateInstance_<ISequence>(new MergeAndNot2Sequence(compare, std::move(a), std::move(b)));
}

CoPtr<ISequence> Create_MergeXor2Sequence(const CoPtrC<ICompare>& compare, CoPtr<ISequence> a, CoPtr<ISequence> b) {
  return CreateInstance_<ISequence>(new MergeXor2Sequence(compare, std::move(a), std::move(b)));
}

namespace {

// The object of class X behind p, or empty: a null sequence or a refused
// query is no error here.
template <class X>
CoPtr<X> QueryClassOf_(const CoPtr<ISequence>& p) {
  CoPtr<X> pObject;
  if (p.IsEmpty() || FAILED(p->QueryInterface(uuidT<X>::uuid(), reinterpret_cast<void**>(pObject.Receive()))))
    pObject.Clear();
  return pObject;
}

// The inputs that joining p into a union adds: an M2 gives its A and B.
void CollectInputs_(const CoPtr<ISequence>& p, const CoPtr<MergeOr2Sequence>& pTwoWay,
                    ArrayT<CoPtr<ISequence>>& inputs) {
  if (pTwoWay.IsEmpty()) {
    inputs.Add(p);
  } else {
    // The inputs themselves are passed on, not clones. The union and the two-way sequence then
    // share them, so reading from one moves the other, and the two-way sequence should not be read
    // afterwards.
    inputs.Add(pTwoWay->GetFirst());
    inputs.Add(pTwoWay->GetSecond());
  }
}

// Adds all or, when one of them is null, none.
void AddAll_(MergeOrSequence& union_, const ArrayT<CoPtr<ISequence>>& inputs) {
  for (int i = 0; i < inputs.GetCount(); ++i) {
    const CoPtr<ISequence>& pSequence = inputs[i];
    QUARN_ASSERT_IN(kModule, !pSequence.IsEmpty());
  }
  for (int i = 0; i < inputs.GetCount(); ++i) union_.AddInput(inputs[i]);
}

}  // namespace

// Joins two sequences while keeping the tree flat. A union among the arguments is extended in
// place and returned, so the caller must go on with the result and not rely on a or b being
// unchanged. Two plain sequences give a MergeOr2Sequence; as soon as one of them is a two-way
// union, a new MergeOrSequence takes the parts, so M2(x, y) joined with z becomes a union of x, y
// and z.
CoPtr<ISequence> Make_MergeOrSequence(const CoPtrC<ICompare>& compare, CoPtr<ISequence> a, CoPtr<ISequence> b) {
  const ICompare* pCompare = compare.Get();
  CoPtr<MergeOrSequence> pUnionA = QueryClassOf_<MergeOrSequence>(a);
  // A union under another comparison has its inputs in another order and cannot be taken apart.
  // The pointer is cleared and a then takes part as one plain input.
  if (!pUnionA.IsEmpty() && pUnionA->GetElementCompare() != pCompare) pUnionA.Clear();
  CoPtr<MergeOrSequence> pUnionB = QueryClassOf_<MergeOrSequence>(b);
  if (!pUnionB.IsEmpty() && pUnionB->GetElementCompare() != pCompare) pUnionB.Clear();
  CoPtr<MergeOr2Sequence> pTwoWayA;
  // Asked only when a is not a usable union, so at most one of the two pointers is set for each
  // argument.
  if (pUnionA.IsEmpty()) pTwoWayA = QueryClassOf_<MergeOr2Sequence>(a);
  if (!pTwoWayA.IsEmpty() && pTwoWayA->GetCompare().Get() != pCompare) pTwoWayA.Clear();
  CoPtr<MergeOr2Sequence> pTwoWayB;
  if (pUnionB.IsEmpty()) pTwoWayB = QueryClassOf_<MergeOr2Sequence>(b);
  if (!pTwoWayB.IsEmpty() && pTwoWayB->GetCompare().Get() != pCompare) pTwoWayB.Clear();

  ArrayT<CoPtr<ISequence>> inputs;
  if (!pUnionA.IsEmpty()) {
    if (!pUnionB.IsEmpty()) {
      // A copy first: a and b may be the same union.
      const ArrayT<CoPtr<ISequence>>& inputsOfB = pUnionB->GetInputs();
      for (int i = 0; i < inputsOfB.GetCount(); ++i) inputs.Add(inputsOfB[i]);
    } else {
      CollectInputs_(b, pTwoWayB, inputs);
    }
    AddAll_(*pUnionA, inputs);
    return a;
  }
  if (!pUnionB.IsEmpty()) {
    CollectInputs_(a, pTwoWayA, inputs);
    AddAll_(*pUnionB, inputs);
    return b;
  }
  // A null argument is accepted on this path, because MergeOr2Sequence treats it as ended; on the
  // other paths AddAll_ asserts that each input is present.
  if (pTwoWayA.IsEmpty() && pTwoWayB.IsEmpty()) return Create_MergeOr2Sequence(compare, std::move(a), std::move(b));
  CollectInputs_(a, pTwoWayA, inputs);
  CollectInputs_(b, pTwoWayB, inputs);
  CoPtr<ISequence> pUnion = Create_MergeOrSequence(compare);
  // The new union starts empty, and each input is placed by its head as it is added, so it can be
  // read at once.
  AddAll_(*CoPtr<MergeOrSequence>(pUnion), inputs);
  return pUnion;
}

}  // namespace quarn
