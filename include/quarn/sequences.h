// Sequences: streams of COM objects pulled one element at a time.
//
// A sequence delivers counted pointers to any COM object (CoPtr<IUnknown>);
// an element may be null. Nothing is computed ahead: each Next does the work
// for one element. Peek delivers what Next would deliver without moving the
// sequence (some sequences consume input elements that could never be
// delivered while they look); Clone copies a sequence at its position.
// Sequences share their inputs with whoever else holds them: advancing a
// sequence advances its input.
//
// Ordered sequences, as the merge sequences need them, run from the element
// that compares greatest to the one that compares least under the ICompare
// in use: for x delivered before y, Compare(x, y) >= 0.
//
// A terminate status tells a sequence to stop: once IsTerminated() answers
// true, every Next and Peek that checks it returns false; the sequence goes
// on normally if the status later answers false again.
#pragma once

#include "quarn/inserters.h"
#include "quarn/iterators.h"
#include "quarn/object.h"

namespace quarn {

struct IQueryTerminateStatus;

// The element argument of Next and Peek is an out-parameter; it holds a
// meaningful value only when the result is true.
struct ISequence : public IUnknown {
  // True when the sequence will deliver nothing more. False is weaker: a
  // filtered sequence, for one, answers false while its input has elements,
  // even when none of them would pass.
  virtual bool STDMETHODCALLTYPE AtEnd() const = 0;
  // A new, independent sequence of the same class at the same position.
  [[nodiscard]] virtual CoPtr<ISequence> STDMETHODCALLTYPE Clone() const = 0;
  // Delivers the next element and advances; false when there is none or
  // when stopped.
  virtual bool STDMETHODCALLTYPE Next(CoPtr<IUnknown>& element) = 0;
  // Delivers the element Next would deliver, without advancing.
  virtual bool STDMETHODCALLTYPE Peek(CoPtr<IUnknown>& element) const = 0;
  // other must be of the same class (else the invalid-cast error; null: the
  // null-data error, nothing exchanged). Exchanges the state of the two
  // objects, except the terminate status, which this object takes over from
  // other: afterwards both hold the same status object.
  virtual void STDMETHODCALLTYPE Swap(CoPtr<ISequence> other) = 0;
  // Stores the stop signal (may be null) and hands it on to the inputs.
  virtual void STDMETHODCALLTYPE SetTerminateStatus(CoPtr<IQueryTerminateStatus> status) = 0;

 protected:
  ~ISequence() = default;
};

// Caller-supplied element order: negative, 0 or positive as a compares less
// than, equal to or greater than b. Null elements reach it wherever a
// sequence does not sort them out first.
struct ICompare : public IUnknown {
  virtual int STDMETHODCALLTYPE Compare(const CoPtrC<IUnknown>& a, const CoPtrC<IUnknown>& b) const = 0;

 protected:
  ~ICompare() = default;
};

// Caller-supplied filter; may be called with a null element.
struct _IMatch : public IUnknown {
  virtual bool STDMETHODCALLTYPE Match(const CoPtrC<IUnknown>& element) const = 0;

 protected:
  ~_IMatch() = default;
};

// Caller-supplied stop signal: true when the consumer wants all work to stop.
struct IQueryTerminateStatus : public IUnknown {
  virtual bool STDMETHODCALLTYPE IsTerminated() const = 0;

 protected:
  ~IQueryTerminateStatus() = default;
};

// Compares two sequences by the elements they would deliver next.
struct ISequenceCompare : public IUnknown {
  virtual int STDMETHODCALLTYPE Compare(const CoPtrC<ISequence>& a, const CoPtrC<ISequence>& b) const = 0;

 protected:
  ~ISequenceCompare() = default;
};

using ISequencePtr = CoPtr<ISequence>;
using ISequencePtrC = CoPtrC<ISequence>;
using IComparePtr = CoPtr<ICompare>;
using IComparePtrC = CoPtrC<ICompare>;
using IQueryTerminateStatusPtr = CoPtr<IQueryTerminateStatus>;

// The implementation classes. Their objects answer these identifiers with
// their ISequence pointer, so that a sequence's class can be recognised.
class UniqueSequence;
class FilteredSequence;
class IteratorSequence;

// Takes elements from sequence with Next and inserts them; Reset() is called
// on ins once, first. count 0: everything, then true. Otherwise at most
// count - ins.GetCount() more elements: once the inserter holds count
// elements, the sequence is looked at with Peek, not Next, so no element is
// taken that is not inserted; the result is true when the sequence ran out,
// false when it still has elements. A negative count inserts and takes
// nothing. A null sequence raises the null-data error.
QUARN_EXPORT bool GetElements(InserterT<const CoPtr<IUnknown>&>& ins, CoPtr<ISequence> sequence, int count);
// GetElements on a clone of sequence; sequence does not move.
QUARN_EXPORT bool PeekElements(InserterT<const CoPtr<IUnknown>&>& ins, CoPtrC<ISequence> sequence, int count);

// Removes every element that compares equal to the one delivered just before
// it: of a run of equal elements the first is delivered.
[[nodiscard]] QUARN_EXPORT CoPtr<ISequence> Create_UniqueSequence(const CoPtrC<ICompare>& compare,
                                                                  CoPtr<ISequence> input);
// input itself when it is a UniqueSequence built on the very same ICompare
// object; otherwise a new one over input.
[[nodiscard]] QUARN_EXPORT CoPtr<ISequence> Make_UniqueSequence(const CoPtrC<ICompare>& compare,
                                                                CoPtr<ISequence> input);
// Delivers the elements of input that match, in input order.
[[nodiscard]] QUARN_EXPORT CoPtr<ISequence> Create_FilteredSequence(const CoPtrC<_IMatch>& match,
                                                                    CoPtr<ISequence> input);
// Delivers the elements of a copy of it; it itself never moves.
[[nodiscard]] QUARN_EXPORT CoPtr<ISequence> Create_IteratorSequence(const IteratorT<CoPtr<IUnknown>>& it);

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::ISequence, "5DB2ACD3-F843-4AB6-A8AC-B3BF1BD14BA5");
QUARN_DEFINE_UUID(quarn::ICompare, "8445F0E0-305C-4114-8A6B-54F9D84E7AF8");
QUARN_DEFINE_UUID(quarn::_IMatch, "00F21127-43C2-4339-A573-8CA740688739");
QUARN_DEFINE_UUID(quarn::IQueryTerminateStatus, "C3348EDA-7A14-499D-BA64-429F9F480684");
QUARN_DEFINE_UUID(quarn::ISequenceCompare, "8B580008-5FDD-4110-B908-863D2C572FF3");
QUARN_DEFINE_UUID(quarn::UniqueSequence, "0F7EA89C-25FB-4475-811C-4B17622DA330");
QUARN_DEFINE_UUID(quarn::FilteredSequence, "25D5386E-482D-4360-B6CC-A54027EB12CE");
QUARN_DEFINE_UUID(quarn::IteratorSequence, "E197B063-25D4-4A13-8BCF-5BE6D75BF9A8");
