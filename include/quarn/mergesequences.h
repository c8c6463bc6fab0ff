// Merge sequences: the set algebra of ordered sequences, computed lazily.
//
// Every input runs from its greatest element down (see sequences.h), and so
// does every result; inputs out of order give a result in no defined order.
//
// - The n-way union (Create_MergeOrSequence) keeps its inputs ordered by
//   their next elements (SequenceCompare: inputs that have nothing compare
//   greatest, null elements least) and delivers from the one with the
//   greatest. Each Next costs O(log n) element comparisons. Among inputs
//   with equal next elements, an input added later is placed before the
//   equal one the placing search met, and inputs nearer the end deliver
//   first. An input that is not at its end but delivers nothing is passed
//   over (and kept), and the union goes on with the next one. Inputs may be
//   added at any time.
// - The two-way union delivers both inputs' elements; on equal elements B
//   goes first. A null element at the head of an input counts as no element.
// - The intersection delivers every value both inputs hold once; Next
//   delivers the last element of B's run of equal elements and uses up both
//   runs, Peek delivers B's first.
// - The difference A minus B: each element of B cancels one equal element of
//   A. The symmetric difference: equal elements of A and B cancel in pairs.
// Intersection and differences consume, in Peek and AtEnd too, the input
// elements that can never be delivered.
//
// Make_MergeOrSequence joins two sequences into a union and flattens the
// unions built on the very same ICompare object that are already there, so
// that repeated joining builds one n-way union instead of a tree.
#pragma once

#include "quarn/iterators.h"
#include "quarn/object.h"
#include "quarn/sequences.h"

namespace quarn {

class MergeOrSequence;
class MergeOr2Sequence;
class MergeAnd2Sequence;
class MergeAndNot2Sequence;
class MergeXor2Sequence;

// A new, empty n-way union.
[[nodiscard]] QUARN_EXPORT CoPtr<ISequence> Create_MergeOrSequence(const CoPtrC<ICompare>& compare);

// The input functions take a MergeOrSequence as merge (another sequence:
// the invalid-cast error; null: the null-data error) and a non-null input
// ("!pSequence.IsEmpty()"). The input is given the union's terminate status
// (a null one too).
//
// Adds input at its place in the order.
QUARN_EXPORT void AddInputSequence(CoPtr<ISequence> merge, CoPtr<ISequence> input);
// Adds every input from the iterator's position on, in iteration order.
QUARN_EXPORT void AddInputSequences(CoPtr<ISequence> merge, IteratorT_<CoPtr<ISequence>> inputs);
// Appends input without placing it: the order stays broken until
// SortSequences, and the union must not be used before.
QUARN_EXPORT void AddInputSequenceUnsorted(CoPtr<ISequence> merge, CoPtr<ISequence> input);
// Restores the order of the inputs; a null merge does nothing. Inputs with
// equal next elements end up in no particular order.
QUARN_EXPORT void SortSequences(CoPtr<ISequence> merge);

// The two-way combinations of A = a and B = b. A null input counts as
// empty in the union; the others deliver nothing when either is null.
[[nodiscard]] QUARN_EXPORT CoPtr<ISequence> Create_MergeOr2Sequence(const CoPtrC<ICompare>& compare, CoPtr<ISequence> a,
                                                                    CoPtr<ISequence> b);
[[nodiscard]] QUARN_EXPORT CoPtr<ISequence> Create_MergeAnd2Sequence(const CoPtrC<ICompare>& compare,
                                                                     CoPtr<ISequence> a, CoPtr<ISequence> b);
[[nodiscard]] QUARN_EXPORT CoPtr<ISequence> Create_MergeAndNot2Sequence(const CoPtrC<ICompare>& compare,
                                                                        CoPtr<ISequence> a, CoPtr<ISequence> b);
[[nodiscard]] QUARN_EXPORT CoPtr<ISequence> Create_MergeXor2Sequence(const CoPtrC<ICompare>& compare,
                                                                     CoPtr<ISequence> a, CoPtr<ISequence> b);

// The union of a and b. Call MO an n-way union built on the very object
// compare, M2 a two-way union built on it:
//   MO + anything: the inputs of the other (all of an MO's, A and B of an
//     M2, else the other itself) are added to the MO, which is returned
//     (a's when both are MO); the caller's own pointer sees the added inputs;
//   M2 + M2, M2 + plain, plain + M2: a new n-way union of the inputs of
//     both, those of a first;
//   plain + plain: a new two-way union.
// Inputs taken from an M2 are shared, not cloned; the M2 is not changed. A
// null input that would be added fails "!pSequence.IsEmpty()" and leaves the
// union unchanged.
[[nodiscard]] QUARN_EXPORT CoPtr<ISequence> Make_MergeOrSequence(const CoPtrC<ICompare>& compare, CoPtr<ISequence> a,
                                                                 CoPtr<ISequence> b);

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::MergeOrSequence, "D76C7C1C-21DE-495C-93E4-72D9C24EE862");
QUARN_DEFINE_UUID(quarn::MergeOr2Sequence, "90A226B0-AB9C-4166-A2AC-0638DD1C5427");
QUARN_DEFINE_UUID(quarn::MergeAnd2Sequence, "36ACDB52-0423-48EE-8018-563223D22980");
QUARN_DEFINE_UUID(quarn::MergeAndNot2Sequence, "1B147CA6-02ED-4FEE-B5F4-966A1255C19A");
QUARN_DEFINE_UUID(quarn::MergeXor2Sequence, "A7C2159D-1E66-43FC-B72E-C7E56A7BABCA");
