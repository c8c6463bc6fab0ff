/*
 * Checks the sequences that deliver reference-counted elements one at a time: iterator, unique and
 * filtered ones, the n-way and two-way unions, intersection, difference and symmetric difference.
 * Elements carry a value to order by and a label that names their input and position, so a test
 * can tell which of several equal elements arrived. The merges expect inputs sorted from greatest
 * to least. Drain and Values consume a sequence with Next and compare each step with Peek, and a
 * Flag object set as terminate status can stop a sequence and let it go on.
 */
#include "quarn/mergesequences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"
#include "support/vector_iterator.h"

using namespace quarn;
using quarn_test::VectorIterator;

namespace {

// The module text that the assertions of the input functions carry; it must match the library's
// own spelling.
constexpr const char kMergeModule[] = "source\\quarn_merge";

// An element: a value to order by and a label that tells elements with
// equal values apart ("b3": the fourth element of input b).
class Elem final : public IUnknown {
  QUARN_UNKNOWN_IMPL(Elem)
 public:
  static CoPtr<IUnknown> Create(int nValue, std::string sLabel) {
    return CoPtr<IUnknown>(static_cast<IUnknown*>(new Elem(nValue, std::move(sLabel))), false);
  }
  int m_nValue;
  std::string m_sLabel;

 protected:
  virtual HRESULT QueryInterface_(REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  Elem(int nValue, std::string sLabel) : m_nValue(nValue), m_sLabel(std::move(sLabel)) {}
  ~Elem() = default;
};

// The cast is unchecked: p must be non-null and point to an Elem. Only LabelOf below accepts null.
const Elem& AsElem(const CoPtrC<IUnknown>& p) { return *static_cast<const Elem*>(p.Get()); }
int ValueOf(const CoPtr<IUnknown>& p) { return static_cast<const Elem*>(p.Get())->m_nValue; }
std::string LabelOf(const CoPtr<IUnknown>& p) { return p.IsEmpty() ? "null" : AsElem(p).m_sLabel; }

// Orders elements by value and counts the comparisons.
class ValueCompare final : public ICompare {
  QUARN_UNKNOWN_IMPL(ValueCompare)
 public:
  static CoPtr<ValueCompare> Create() { return CoPtr<ValueCompare>(new ValueCompare, false); }
  // Both operands are dereferenced without a null test, so the sequences have to order null
  // elements themselves before they come here.
  int STDMETHODCALLTYPE Compare(const CoPtrC<IUnknown>& a, const CoPtrC<IUnknown>& b) const override {
    ++m_nCalls;
    const int x = AsElem(a).m_nValue;
    const int y = AsElem(b).m_nValue;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Mutable because Compare is const. A test can set it to zero to count only the part it
  // measures.
  mutable long long m_nCalls = 0;

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<ICompare>(this, riid, ppv); }

 private:
  ValueCompare() = default;
  ~ValueCompare() = default;
};

class FunctionMatch final : public _IMatch {
  QUARN_UNKNOWN_IMPL(FunctionMatch)
 public:
  static CoPtrC<_IMatch> Create(std::function<bool(int)> f) {
    return CoPtrC<_IMatch>(CoPtr<_IMatch>(new FunctionMatch(std::move(f)), false));
  }
  // Null elements are rejected before the function sees them, as it takes a plain value.
  bool STDMETHODCALLTYPE Match(const CoPtrC<IUnknown>& element) const override {
    return !element.IsEmpty() && m_f(AsElem(element).m_nValue);
  }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<_IMatch>(this, riid, ppv); }

 private:
  explicit FunctionMatch(std::function<bool(int)> f) : m_f(std::move(f)) {}
  ~FunctionMatch() = default;
  std::function<bool(int)> m_f;
};

class Flag final : public IQueryTerminateStatus {
  QUARN_UNKNOWN_IMPL(Flag)
 public:
  static CoPtr<Flag> Create() { return CoPtr<Flag>(new Flag, false); }
  bool STDMETHODCALLTYPE IsTerminated() const override { return m_bStop; }
  // Read anew on each query, so a test can stop and resume a sequence after the status was handed
  // over.
  bool m_bStop = false;

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IQueryTerminateStatus>(this, riid, ppv);
  }

 private:
  Flag() = default;
  ~Flag() = default;
};

// The label is the tag plus the index: {5, 3} with tag "a" gives a0 with value 5 and a1 with value
// 3.
std::vector<CoPtr<IUnknown>> Elements(const std::vector<int>& values, const std::string& sTag) {
  std::vector<CoPtr<IUnknown>> elements;
  for (size_t i = 0; i < values.size(); ++i) elements.push_back(Elem::Create(values[i], sTag + std::to_string(i)));
  return elements;
}

// Takes the vector by value: a caller that passes a named vector keeps its own references, and the
// copy lives on in the iterator.
CoPtr<ISequence> SeqOf(std::vector<CoPtr<IUnknown>> elements) {
  RefPtr<VectorIterator> it(
      new VectorIterator(std::make_shared<const std::vector<CoPtr<IUnknown>>>(std::move(elements)), 0), false);
  return Create_IteratorSequence(*it);
}

// A sequence of the values, labelled with sTag and the position.
CoPtr<ISequence> Seq(const std::vector<int>& values, const std::string& sTag = "x") {
  return SeqOf(Elements(values, sTag));
}

// Drains the sequence with Next; before every Next, Peek must offer the same
// element, and once Next fails, Peek must fail too.
std::vector<std::string> Drain(const CoPtr<ISequence>& p, bool bCheckPeek = true) {
  std::vector<std::string> labels;
  for (;;) {
    CoPtr<IUnknown> peeked;
    const bool bPeeked = bCheckPeek && p->Peek(peeked);
    // A Next that returned true without setting its argument would put "stale" into the labels.
    CoPtr<IUnknown> element = Elem::Create(-1, "stale");
    if (!p->Next(element)) {
      if (bCheckPeek) {
        EXPECT_FALSE(bPeeked) << "Peek offered " << LabelOf(peeked) << " where Next had nothing";
      }
      break;
    }
    if (bCheckPeek) {
      EXPECT_TRUE(bPeeked) << "Peek had nothing where Next gave " << LabelOf(element);
      if (bPeeked) {
        EXPECT_EQ(LabelOf(peeked), LabelOf(element));
      }
    }
    labels.push_back(LabelOf(element));
    // Ends the loop for a sequence that does not run out, so the test fails on its result instead
    // of hanging.
    if (labels.size() > 100000) break;
  }
  return labels;
}

// Like Drain, but it collects values and demands that Peek and Next give the very same object, not
// only equal labels. The intersection therefore has to be read with bCheckPeek false.
std::vector<int> Values(const CoPtr<ISequence>& p, bool bCheckPeek = true) {
  std::vector<int> values;
  // Both pointers are reused between rounds, so each keeps a reference to the last element until
  // it is overwritten.
  CoPtr<IUnknown> peeked;
  CoPtr<IUnknown> element;
  for (;;) {
    const bool bPeeked = bCheckPeek && p->Peek(peeked);
    if (!p->Next(element)) {
      if (bCheckPeek) {
        EXPECT_FALSE(bPeeked);
      }
      break;
    }
    if (bCheckPeek && bPeeked) {
      EXPECT_EQ(peeked.Get(), element.Get());
    }
    if (bCheckPeek) {
      EXPECT_TRUE(bPeeked);
    }
    values.push_back(ValueOf(element));
    if (values.size() > 1000000) break;
  }
  return values;
}

// Gives the nested class names of a sequence and its inputs. Tests use it to see how a union is
// built and to show that a refused call changed nothing.
std::string DebugText(const CoPtr<ISequence>& p) {
  CoPtr<DynamicMemTextWriteStreamA> pStream = DynamicMemTextWriteStreamA::Create();
  dbg_WriteTo(CoPtr<TextWriteStreamT<char>>(pStream), CoPtrC<IUnknown>(p));
  StringA text = pStream->GetText();
  return std::string(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
}

// Each sequence class answers a query for its own identifier, which serves as the type test here.
// A successful query adds a reference, so it is released at once; a null sequence counts as no
// class.
template <class X>
bool IsA(const CoPtr<ISequence>& p) {
  if (p.IsEmpty()) return false;
  void* pv = nullptr;
  const HRESULT hr = p->QueryInterface(uuidT<X>::uuid(), &pv);
  if (SUCCEEDED(hr)) static_cast<IUnknown*>(pv)->Release();
  return SUCCEEDED(hr);
}

// GoogleTest builds a new fixture for each test, so each starts with a fresh comparison object.
// The object is held twice, once with its concrete type for the call counter and once as the
// interface the sequences take. The second member is built from the first, so their order matters.
class Sequences : public ::testing::Test {
 protected:
  CoPtr<ValueCompare> m_pCompareObject = ValueCompare::Create();
  CoPtrC<ICompare> m_pCompare = CoPtrC<ICompare>(CoPtr<ICompare>(m_pCompareObject));
};

using Strings = std::vector<std::string>;

}  // namespace

// ---------------------------------------------------------------------------
// Simple sequences

TEST_F(Sequences, UniqueDeliversTheFirstOfEveryRun) {
  // Only neighbours are compared, so equal elements must stand together, but the direction of the
  // order does not matter: this input ascends. Of the runs 1 1, 2 2 2 and 3 the first elements x0,
  // x2 and x5 arrive.
  EXPECT_EQ(Drain(Create_UniqueSequence(m_pCompare, Seq({1, 1, 2, 2, 2, 3}))), (Strings{"x0", "x2", "x5"}));
  CoPtr<ISequence> empty = Create_UniqueSequence(m_pCompare, Seq({}));
  CoPtr<IUnknown> element;
  EXPECT_TRUE(empty->AtEnd());
  EXPECT_FALSE(empty->Peek(element));
  EXPECT_FALSE(empty->Next(element));
  // A null input behaves like an empty one.
  CoPtr<ISequence> none = Create_UniqueSequence(m_pCompare, nullptr);
  EXPECT_TRUE(none->AtEnd());
  EXPECT_FALSE(none->Next(element));
  EXPECT_FALSE(none->Peek(element));
}

TEST_F(Sequences, UniquePeekLooksPastTheRunWithoutMovingTheInput) {
  CoPtr<ISequence> input = Seq({2, 2, 5});
  CoPtr<ISequence> unique = Create_UniqueSequence(m_pCompare, input);
  CoPtr<IUnknown> element;
  ASSERT_TRUE(unique->Next(element));
  EXPECT_EQ(LabelOf(element), "x0");
  ASSERT_TRUE(unique->Peek(element));
  EXPECT_EQ(LabelOf(element), "x2");
  // Next stopped right after x0, so skipping the rest of a run is left to the following call. Peek
  // has to skip x1 as well, but does so without moving the shared input.
  ASSERT_TRUE(input->Peek(element));
  EXPECT_EQ(LabelOf(element), "x1");  // the input still stands on the second 2
  ASSERT_TRUE(unique->Next(element));
  EXPECT_EQ(LabelOf(element), "x2");
  EXPECT_FALSE(unique->Next(element));
}

TEST_F(Sequences, UniqueChecksTheTerminateStatusFromItsSecondNextOn) {
  CoPtr<Flag> pFlag = Flag::Create();
  pFlag->m_bStop = true;
  CoPtr<ISequence> input = Seq({1, 2, 3});
  CoPtr<ISequence> unique = Create_UniqueSequence(m_pCompare, input);
  unique->SetTerminateStatus(CoPtr<IQueryTerminateStatus>(pFlag));
  input->SetTerminateStatus(nullptr);  // only the unique sequence stops
  CoPtr<IUnknown> element;
  EXPECT_TRUE(unique->Next(element));  // the first call does not look at the status
  EXPECT_FALSE(unique->Next(element));
  pFlag->m_bStop = false;
  // The refused call consumed nothing, so x1 is still there once the flag is cleared.
  ASSERT_TRUE(unique->Next(element));
  EXPECT_EQ(LabelOf(element), "x1");
}

TEST_F(Sequences, UniqueWithoutComparisonFailsAtTheFirstComparison) {
  CoPtr<ISequence> unique = Create_UniqueSequence(nullptr, Seq({1, 2}));
  CoPtr<IUnknown> element;
  // The first element has no predecessor to be compared with, so the null comparison is not
  // noticed until the second call.
  EXPECT_TRUE(unique->Next(element));
  EXPECT_THROW(unique->Next(element), NullDataException);
}

TEST_F(Sequences, FilteredDeliversTheMatchesInInputOrder) {
  CoPtr<ISequence> input = Seq({5, 4, 3, 2, 1});
  // Of 5 4 3 2 1 the odd values are x0, x2 and x4. After x0 the input stands on the 4, which the
  // next Peek or Next has to pass.
  CoPtr<ISequence> odd = Create_FilteredSequence(FunctionMatch::Create([](int n) { return n % 2 == 1; }), input);
  CoPtr<IUnknown> element;
  ASSERT_TRUE(odd->Next(element));
  ASSERT_TRUE(odd->Peek(element));  // looks past 4 on a copy
  EXPECT_EQ(LabelOf(element), "x2");
  ASSERT_TRUE(input->Peek(element));
  EXPECT_EQ(LabelOf(element), "x1");
  EXPECT_EQ(Drain(odd), (Strings{"x2", "x4"}));
}

TEST_F(Sequences, FilteredThatRejectsEverythingIsNotAtItsEndUntilTheInputIs) {
  CoPtr<ISequence> input = Seq({3, 2, 1});
  CoPtr<ISequence> none = Create_FilteredSequence(FunctionMatch::Create([](int) { return false; }), input);
  CoPtr<IUnknown> element;
  // AtEnd only asks the input, so false does not promise an element. The failed Next then reads
  // the input to its end, and only after that is AtEnd true.
  EXPECT_FALSE(none->AtEnd());
  EXPECT_FALSE(none->Peek(element));
  EXPECT_FALSE(input->AtEnd());  // Peek worked on a copy
  EXPECT_FALSE(none->Next(element));
  EXPECT_TRUE(input->AtEnd());
  EXPECT_TRUE(none->AtEnd());
  // A null match object is noticed only when an element has to be tested.
  CoPtr<ISequence> noMatch = Create_FilteredSequence(nullptr, Seq({1}));
  EXPECT_THROW(noMatch->Next(element), NullDataException);
}

TEST_F(Sequences, IteratorSequenceNeverMovesTheCallersIterator) {
  ArrayT<CoPtr<IUnknown>> empty;
  RefPtr<ArrayIteratorT<CoPtr<IUnknown>>> itEmpty = empty.CreateIterator();
  CoPtr<ISequence> none = Create_IteratorSequence(*itEmpty);
  CoPtr<IUnknown> element;
  EXPECT_TRUE(none->AtEnd());
  EXPECT_FALSE(none->Next(element));
  EXPECT_FALSE(none->Peek(element));

  ArrayT<CoPtr<IUnknown>> array;
  array.Add(Elem::Create(2, "a0"));
  array.Add(Elem::Create(1, "a1"));
  RefPtr<ArrayIteratorT<CoPtr<IUnknown>>> it = array.CreateIterator();
  CoPtr<ISequence> seq = Create_IteratorSequence(*it);
  EXPECT_EQ(Drain(seq), (Strings{"a0", "a1"}));
  EXPECT_TRUE(seq->AtEnd());
  // The sequence was drained but the caller's iterator still stands on the first element, so the
  // two positions are separate.
  EXPECT_TRUE(it->IsFirst());

  // An empty iterator wrapper, with no iterator inside, makes an exhausted sequence that can still
  // be cloned.
  CoPtr<ISequence> fromEmptyWrapper = Create_IteratorSequence(IteratorT_<CoPtr<IUnknown>>());
  EXPECT_TRUE(fromEmptyWrapper->AtEnd());
  EXPECT_FALSE(fromEmptyWrapper->Next(element));
  EXPECT_TRUE(fromEmptyWrapper->Clone()->AtEnd());
}

TEST_F(Sequences, IteratorSequenceStopsWhenTerminated) {
  CoPtr<Flag> pFlag = Flag::Create();
  CoPtr<ISequence> seq = Seq({1});
  seq->SetTerminateStatus(CoPtr<IQueryTerminateStatus>(pFlag));
  pFlag->m_bStop = true;
  // A stopped Next leaves its argument alone, unlike the Next of a union without inputs, which
  // empties it.
  CoPtr<IUnknown> element = Elem::Create(7, "kept");
  EXPECT_FALSE(seq->Next(element));
  EXPECT_EQ(LabelOf(element), "kept");  // left as it was
  EXPECT_FALSE(seq->Peek(element));
  pFlag->m_bStop = false;
  EXPECT_EQ(Drain(seq), (Strings{"x0"}));
}

TEST_F(Sequences, GetElementsLosesNoElementWhenTheInserterIsFull) {
  // The count works in three ways: a positive one is a limit, zero takes all, and a negative one
  // takes nothing. The return value tells whether the sequence has run out, even if the limit was
  // reached: 4 of 4 gives true, 2 of 4 gives false, and -1 gives true only over an empty sequence.
  struct Case {
    std::vector<int> values;
    int nCount;
    Strings inserted;
    bool bRanOut;
    std::string sNext;  // what Next delivers afterwards
  } cases[] = {
      // With count 2 the third element was taken and dropped; now it stays.
      {{1, 2, 3, 4}, 2, {"x0", "x1"}, false, "x2"},
      {{1, 2, 3, 4}, 0, {"x0", "x1", "x2", "x3"}, true, ""},
      {{1, 2, 3, 4}, 4, {"x0", "x1", "x2", "x3"}, true, ""},
      {{1, 2, 3, 4}, 9, {"x0", "x1", "x2", "x3"}, true, ""},
      {{1, 2, 3, 4}, 1, {"x0"}, false, "x1"},
      {{1, 2, 3, 4}, -1, {}, false, "x0"},
      {{}, -1, {}, true, ""},
      {{}, 0, {}, true, ""},
      {{}, 3, {}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.nCount << " over " << c.values.size());
    ArrayT<CoPtr<IUnknown>> got;
    RefPtr<ArrayInserterT<const CoPtr<IUnknown>&>> pIns = ArrayInserterT<const CoPtr<IUnknown>&>::Create(&got);
    CoPtr<ISequence> seq = Seq(c.values);
    EXPECT_EQ(GetElements(*pIns, seq, c.nCount), c.bRanOut);
    Strings labels;
    for (int i = 0; i < got.GetCount(); ++i) labels.push_back(LabelOf(got[i]));
    EXPECT_EQ(labels, c.inserted);
    // Taking one more element shows where the sequence stands: after 2 of 4 it must be x2, so
    // looking for the end used up nothing.
    CoPtr<IUnknown> element;
    EXPECT_EQ(seq->Next(element), !c.sNext.empty());
    if (!c.sNext.empty()) {
      EXPECT_EQ(LabelOf(element), c.sNext);
    }
  }
}

TEST_F(Sequences, GetElementsPagesThroughASequence) {
  CoPtr<ISequence> seq = Seq({9, 8, 7, 6, 5, 4, 3});
  ArrayT<CoPtr<IUnknown>> got;
  RefPtr<ArrayInserterT<const CoPtr<IUnknown>&>> pIns = ArrayInserterT<const CoPtr<IUnknown>&>::Create(&got);
  // Seven elements in pages of three: two calls return false with three elements each, and the
  // third takes the last one and returns true. The loop counts only the calls that return false.
  int nPages = 0;
  while (!GetElements(*pIns, seq, 3)) ++nPages;
  EXPECT_EQ(nPages, 2);
  EXPECT_EQ(got.GetCount(), 7);  // the inserter accumulates; every element arrived once
  for (int i = 0; i < got.GetCount(); ++i) EXPECT_EQ(ValueOf(got[i]), 9 - i);
}

TEST_F(Sequences, PeekElementsLeavesTheSequenceWhereItWas) {
  CoPtr<ISequence> seq = Seq({1, 2, 3});
  ArrayT<CoPtr<IUnknown>> got;
  RefPtr<ArrayInserterT<const CoPtr<IUnknown>&>> pIns = ArrayInserterT<const CoPtr<IUnknown>&>::Create(&got);
  EXPECT_TRUE(PeekElements(*pIns, CoPtrC<ISequence>(seq), 0));
  EXPECT_EQ(got.GetCount(), 3);
  // The inserter still holds the three elements of the first call, so only the return value is of
  // interest here: a limit of 1 leaves two elements over.
  EXPECT_FALSE(PeekElements(*pIns, CoPtrC<ISequence>(seq), 1));
  CoPtr<IUnknown> element;
  ASSERT_TRUE(seq->Next(element));
  EXPECT_EQ(LabelOf(element), "x0");
  EXPECT_THROW(GetElements(*pIns, nullptr, 0), NullDataException);
  EXPECT_THROW(PeekElements(*pIns, nullptr, 0), NullDataException);
}

TEST_F(Sequences, MakeUniqueReusesOnlyAUniqueOnTheVeryComparison) {
  CoPtr<ISequence> unique = Create_UniqueSequence(m_pCompare, Seq({1}));
  // The unique sequence is returned as it is, without a second layer around it.
  EXPECT_EQ(Make_UniqueSequence(m_pCompare, unique).Get(), unique.Get());
  // This object orders just like the fixture's, but it is another object. Comparisons are matched
  // by pointer, so a new unique sequence has to be wrapped around the old one.
  CoPtr<ValueCompare> pEqual = ValueCompare::Create();
  CoPtrC<ICompare> equal{CoPtr<ICompare>(pEqual)};
  CoPtr<ISequence> other = Make_UniqueSequence(equal, unique);
  EXPECT_NE(other.Get(), unique.Get());
  EXPECT_TRUE(IsA<UniqueSequence>(other));
  CoPtr<ISequence> plain = Seq({1});
  CoPtr<ISequence> made = Make_UniqueSequence(m_pCompare, plain);
  EXPECT_NE(made.Get(), plain.Get());
  EXPECT_TRUE(IsA<UniqueSequence>(made));
  EXPECT_TRUE(IsA<UniqueSequence>(Make_UniqueSequence(m_pCompare, nullptr)));
}

TEST_F(Sequences, SequenceCompareByNextElements) {
  CoPtr<SequenceCompare> pOrder = SequenceCompare::Create(m_pCompare);
  // Builds a new sequence on each call, since the same function serves as both operands in one
  // row.
  auto nullFirst = [] { return SeqOf({CoPtr<IUnknown>(), Elem::Create(1, "n1")}); };
  struct Case {
    // Functions rather than sequences, so that each row compares newly made operands.
    std::function<CoPtr<ISequence>()> a, b;
    int nExpected;
    const char* what;
  } cases[] = {
      {[] { return Seq({}); }, [] { return Seq({1}); }, 1, "an exhausted sequence compares greater"},
      {[] { return Seq({1}); }, [] { return Seq({}); }, -1, "against an exhausted one"},
      {[] { return Seq({}); }, [] { return Seq({}); }, 0, "both exhausted"},
      {nullFirst, [] { return Seq({1}); }, -1, "a null element compares least"},
      {[] { return Seq({1}); }, nullFirst, 1, "against a null element"},
      {nullFirst, nullFirst, 0, "two null elements"},
      {[] { return Seq({3}); }, [] { return Seq({5}); }, -1, "by value"},
      {[] { return Seq({5}); }, [] { return Seq({5}); }, 0, "equal values"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pOrder->Compare(CoPtrC<ISequence>(c.a()), CoPtrC<ISequence>(c.b())), c.nExpected) << c.what;
  }
  // Null elements are ordered without the comparison object, so a missing one is noticed only when
  // two real elements meet.
  CoPtr<SequenceCompare> pNoCompare = SequenceCompare::Create(nullptr);
  EXPECT_EQ(pNoCompare->Compare(CoPtrC<ISequence>(nullFirst()), CoPtrC<ISequence>(Seq({1}))), -1);
  EXPECT_THROW(pNoCompare->Compare(CoPtrC<ISequence>(Seq({1})), CoPtrC<ISequence>(Seq({1}))), NullDataException);
}

// The format is CR LF line ends, two spaces per level, commas between inputs and "null" for a null
// input; a union without inputs leaves a blank line. Other tests compare these texts and count
// their commas, so a change of format reaches beyond this test.
TEST_F(Sequences, DebugTexts) {
  EXPECT_EQ(DebugText(Seq({1})), "IteratorSequence{}");
  EXPECT_EQ(DebugText(Create_UniqueSequence(m_pCompare, Seq({1}))), "UniqueSequence{\r\n  IteratorSequence{}\r\n}");
  EXPECT_EQ(DebugText(Create_FilteredSequence(nullptr, nullptr)), "FilteredSequence{\r\n  null\r\n}");
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  AddInputSequence(merge, Seq({1}));
  AddInputSequence(merge, Create_UniqueSequence(m_pCompare, Seq({2})));
  EXPECT_EQ(DebugText(merge),
            "MergeOrSequence{\r\n  IteratorSequence{},\r\n  UniqueSequence{\r\n    IteratorSequence{}\r\n  }\r\n}");
  EXPECT_EQ(DebugText(Create_MergeOrSequence(m_pCompare)), "MergeOrSequence{\r\n\r\n}");
  EXPECT_EQ(DebugText(Create_MergeOr2Sequence(m_pCompare, Seq({1}), nullptr)),
            "MergeOr2Sequence{\r\n  IteratorSequence{},\r\n  null\r\n}");
  EXPECT_EQ(DebugText(Create_MergeAnd2Sequence(m_pCompare, Seq({1}), Seq({1}))),
            "MergeAnd2Sequence{\r\n  IteratorSequence{},\r\n  IteratorSequence{}\r\n}");
  EXPECT_EQ(DebugText(Create_MergeAndNot2Sequence(m_pCompare, nullptr, nullptr)),
            "MergeAndNot2Sequence{\r\n  null,\r\n  null\r\n}");
  EXPECT_EQ(DebugText(Create_MergeXor2Sequence(m_pCompare, nullptr, nullptr)),
            "MergeXor2Sequence{\r\n  null,\r\n  null\r\n}");
}

// ---------------------------------------------------------------------------
// What every sequence class shares: identity, Clone, Swap, terminate status

namespace {

// One row per sequence class: how to make it from two inputs and how to recognise it. The tests
// that loop over AllClasses share these rows.
struct Factory {
  const char* name;
  std::function<CoPtr<ISequence>(const CoPtrC<ICompare>&, CoPtr<ISequence>, CoPtr<ISequence>)> make;
  std::function<bool(const CoPtr<ISequence>&)> isA;
};

// A new class added here goes through the shared tests for identity, Clone, Swap and the terminate
// status. make may ignore an input, but what it builds has to deliver something from inputs that
// overlap only in part, such as 5 3 1 with 4 3.
std::vector<Factory> AllClasses() {
  return {
      {"UniqueSequence", [](auto& c, auto a, auto) { return Create_UniqueSequence(c, a); }, IsA<UniqueSequence>},
      {"FilteredSequence",
       [](auto&, auto a, auto) { return Create_FilteredSequence(FunctionMatch::Create([](int) { return true; }), a); },
       IsA<FilteredSequence>},
      {"IteratorSequence",
       [](auto&, auto, auto) {
         // Has no input sequences to wrap, so it ignores both arguments and delivers its own three
         // elements.
         return Seq({5, 3, 1}, "a");
       },
       IsA<IteratorSequence>},
      {"MergeOrSequence",
       [](auto& c, auto a, auto b) {
         CoPtr<ISequence> m = Create_MergeOrSequence(c);
         AddInputSequence(m, a);
         AddInputSequence(m, b);
         return m;
       },
       IsA<MergeOrSequence>},
      {"MergeOr2Sequence", [](auto& c, auto a, auto b) { return Create_MergeOr2Sequence(c, a, b); },
       IsA<MergeOr2Sequence>},
      {"MergeAnd2Sequence", [](auto& c, auto a, auto b) { return Create_MergeAnd2Sequence(c, a, b); },
       IsA<MergeAnd2Sequence>},
      {"MergeAndNot2Sequence", [](auto& c, auto a, auto b) { return Create_MergeAndNot2Sequence(c, a, b); },
       IsA<MergeAndNot2Sequence>},
      {"MergeXor2Sequence", [](auto& c, auto a, auto b) { return Create_MergeXor2Sequence(c, a, b); },
       IsA<MergeXor2Sequence>},
  };
}

}  // namespace

TEST_F(Sequences, EveryClassAnswersItsIdentifiersAndCountsOne) {
  for (const Factory& f : AllClasses()) {
    SCOPED_TRACE(f.name);
    CoPtr<ISequence> p = f.make(m_pCompare, Seq({5, 3, 1}, "a"), Seq({4, 3}, "b"));
    EXPECT_TRUE(f.isA(p));
    int nClasses = 0;
    // Exactly one class may answer: its own. Two would mean that a class also reports the
    // identifier of another, and the casts that rely on it would accept the wrong object.
    for (const Factory& g : AllClasses()) nClasses += g.isA(p) ? 1 : 0;
    EXPECT_EQ(nClasses, 1);
    void* pv = nullptr;
    ASSERT_EQ(p->QueryInterface(uuidT<ITextDebugStreamable>::uuid(), &pv), S_OK);
    static_cast<IUnknown*>(pv)->Release();
    EXPECT_EQ(p->QueryInterface(uuidT<ICompare>::uuid(), &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    // A count of 2 after AddRef means that p was the only holder, so neither the factory nor the
    // queries above left a reference behind.
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);
  }
}

TEST_F(Sequences, CloneMovesIndependently) {
  for (const Factory& f : AllClasses()) {
    SCOPED_TRACE(f.name);
    CoPtr<ISequence> p = f.make(m_pCompare, Seq({5, 3, 1}, "a"), Seq({4, 3}, "b"));
    CoPtr<IUnknown> element;
    // Moves the sequence off its start, so that the clone has to copy a state and not just the
    // inputs as they were at first.
    p->Next(element);
    CoPtr<ISequence> clone = p->Clone();
    EXPECT_TRUE(f.isA(clone));
    EXPECT_NE(clone.Get(), p.Get());
    // The clone is drained first: if it shared its inputs with p, p would come up short
    // afterwards.
    const Strings rest = Drain(clone);
    EXPECT_EQ(Drain(p), rest);
  }
}

TEST_F(Sequences, SwapRefusesAnotherClassAndNullWithoutExchanging) {
  for (const Factory& f : AllClasses()) {
    SCOPED_TRACE(f.name);
    CoPtr<ISequence> p = f.make(m_pCompare, Seq({5, 3, 1}, "a"), Seq({4, 3}, "b"));
    CoPtr<ISequence> other = Create_FilteredSequence(nullptr, nullptr);
    // The other object has to be of a different class, so the filtered sequence itself is given an
    // iterator sequence instead.
    if (IsA<FilteredSequence>(p)) other = Seq({});
    EXPECT_THROW(p->Swap(other), InvalidCastException);
    EXPECT_THROW(p->Swap(nullptr), NullDataException);
    // Built from the same values and tags, so equal labels show that the refused swaps left p as
    // it was.
    CoPtr<ISequence> same = f.make(m_pCompare, Seq({5, 3, 1}, "a"), Seq({4, 3}, "b"));
    EXPECT_EQ(Drain(p), Drain(same));
  }
}

TEST_F(Sequences, SwapExchangesStateAndTakesOverTheStatus) {
  for (const Factory& f : AllClasses()) {
    SCOPED_TRACE(f.name);
    CoPtr<ISequence> p = f.make(m_pCompare, Seq({5, 3, 1}, "a"), Seq({4, 3}, "b"));
    CoPtr<ISequence> q = f.make(m_pCompare, Seq({5, 3, 1}, "c"), Seq({4, 3}, "d"));
    CoPtr<Flag> pFlag = Flag::Create();
    q->SetTerminateStatus(CoPtr<IQueryTerminateStatus>(pFlag));
    CoPtr<IUnknown> element;
    p->Next(element);
    // The expected results are read from clones, which leaves p and q in place for the swap.
    const Strings pRest = Drain(p->Clone());
    const Strings qAll = Drain(q->Clone());
    p->Swap(q);
    pFlag->m_bStop = true;
    // Only q had a status before the swap. The exchange of state is mutual, but the status is not:
    // afterwards both objects obey the flag.
    EXPECT_FALSE(p->Next(element));  // p took over q's status
    EXPECT_FALSE(q->Next(element));  // q keeps it as well
    pFlag->m_bStop = false;
    EXPECT_EQ(Drain(q), pRest);
    EXPECT_EQ(Drain(p), qAll);
  }
}

TEST_F(Sequences, TerminateStatusStopsEveryMergeUntilReleased) {
  for (const Factory& f : AllClasses()) {
    SCOPED_TRACE(f.name);
    // B lacks only the 1, so each class has something left to deliver; the difference and the
    // symmetric difference give just that 1.
    CoPtr<ISequence> p = f.make(m_pCompare, Seq({5, 4, 3, 1}, "a"), Seq({5, 4, 3}, "b"));
    CoPtr<ISequence> fresh = f.make(m_pCompare, Seq({5, 4, 3, 1}, "a"), Seq({5, 4, 3}, "b"));
    CoPtr<Flag> pFlag = Flag::Create();
    p->SetTerminateStatus(CoPtr<IQueryTerminateStatus>(pFlag));
    CoPtr<IUnknown> element;
    const bool bFirst = IsA<UniqueSequence>(p) ? p->Next(element) : false;  // not checked on the first call
    pFlag->m_bStop = true;
    // The refused calls must not use up elements; the count at the end would show a loss.
    EXPECT_FALSE(p->Next(element));
    EXPECT_FALSE(p->Peek(element));
    pFlag->m_bStop = false;
    Strings all = Drain(p);
    // Stands in for the element taken before the flag was raised. Only the sizes are compared, so
    // the label does not matter.
    if (bFirst) all.insert(all.begin(), "x");
    EXPECT_EQ(all.size(), Drain(fresh).size());
  }
}

// ---------------------------------------------------------------------------
// Merge sequences: the listed deliveries

TEST_F(Sequences, UnionDeliversTheInputNearerTheEndFirstOnEqualElements) {
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  AddInputSequence(merge, Seq({5, 3, 1}, "a"));
  AddInputSequence(merge, Seq({4, 3}, "b"));
  // The union keeps the input to take from at the end. After a0 the heads are 3 and 4, so b moves
  // there and gives b0. Then both heads are 3, b stays where it is and gives b1, and a follows
  // with a1 and a2.
  EXPECT_EQ(Drain(merge), (Strings{"a0", "b0", "b1", "a1", "a2"}));
  CoPtr<IUnknown> element;
  EXPECT_TRUE(merge->AtEnd());
}

TEST_F(Sequences, UnionWithoutInputs) {
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  CoPtr<IUnknown> element = Elem::Create(1, "stale");
  EXPECT_TRUE(merge->AtEnd());
  EXPECT_FALSE(merge->Peek(element));
  EXPECT_FALSE(merge->Next(element));
  // A union without inputs empties the argument, so the stale element must be gone although Next
  // returned false.
  EXPECT_TRUE(element.IsEmpty());
}

TEST_F(Sequences, UnionDeliversNullElementsLast) {
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  AddInputSequence(merge, SeqOf({CoPtr<IUnknown>()}));
  AddInputSequence(merge, Seq({2, 1}, "b"));
  // A null element orders below any value, so the union delivers it after b's 1. Next returns true
  // for it with an empty pointer, so callers cannot take an empty element as the end.
  EXPECT_EQ(Drain(merge), (Strings{"b0", "b1", "null"}));
}

TEST_F(Sequences, UnionTakesInputsAddedAfterElementsWereTaken) {
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  AddInputSequence(merge, Seq({9, 5, 1}, "a"));
  CoPtr<IUnknown> element;
  ASSERT_TRUE(merge->Next(element));
  // After the 9 was taken, a stands on 5. The new input has 7 at its head and goes nearer the end,
  // so it also wins the tie at 5.
  AddInputSequence(merge, Seq({7, 5}, "b"));
  EXPECT_EQ(Drain(merge), (Strings{"b0", "b1", "a1", "a2"}));  // b stands nearer the end
}

TEST_F(Sequences, TwoWayUnionDeliversBFirstOnEqualElements) {
  EXPECT_EQ(Drain(Create_MergeOr2Sequence(m_pCompare, Seq({5, 3}, "a"), Seq({3}, "b"))), (Strings{"a0", "b0", "a1"}));
  // A null input counts as empty here, so the other one passes through unchanged.
  EXPECT_EQ(Drain(Create_MergeOr2Sequence(m_pCompare, nullptr, Seq({2, 1}, "b"))), (Strings{"b0", "b1"}));
  EXPECT_EQ(Drain(Create_MergeOr2Sequence(m_pCompare, Seq({2, 1}, "a"), nullptr)), (Strings{"a0", "a1"}));
}

TEST_F(Sequences, TwoWayUnionStopsAtANullHead) {
  CoPtr<ISequence> merge =
      Create_MergeOr2Sequence(m_pCompare, SeqOf({CoPtr<IUnknown>(), Elem::Create(1, "a1")}), Seq({}));
  CoPtr<IUnknown> element;
  // The two-way union takes a null head for nothing to deliver, so the a1 behind it stays out of
  // reach. The n-way union differs: it delivers null elements.
  EXPECT_FALSE(merge->Peek(element));
  EXPECT_FALSE(merge->Next(element));
}

TEST_F(Sequences, IntersectionDeliversEachCommonValueOnceAsBsLastEqualElement) {
  CoPtr<ISequence> a = Seq({5, 5, 3, 1}, "a");
  CoPtr<ISequence> b = Seq({5, 4, 3, 3}, "b");
  CoPtr<ISequence> both = Create_MergeAnd2Sequence(m_pCompare, a, b);
  CoPtr<IUnknown> element;
  ASSERT_TRUE(both->Peek(element));
  // Next has to pass the whole run of equal elements and ends on its last one, while Peek offers
  // the first. At the value 3 this gives b2 from Peek but b3 from Next; only the values are sure
  // to agree.
  EXPECT_EQ(LabelOf(element), "b0");  // Peek: B's head
  ASSERT_TRUE(both->Next(element));
  EXPECT_EQ(LabelOf(element), "b0");
  ASSERT_TRUE(both->Peek(element));
  EXPECT_EQ(LabelOf(element), "b2");
  ASSERT_TRUE(both->Next(element));
  EXPECT_EQ(LabelOf(element), "b3");  // Next: the last 3 of B; both runs used up
  EXPECT_FALSE(both->Next(element));
  // One input at its end is enough: the 1 left in A can find no partner any more.
  EXPECT_TRUE(both->AtEnd());
  EXPECT_TRUE(b->AtEnd());
}

TEST_F(Sequences, DifferenceCancelsOneElementOfAPerElementOfB) {
  // Elements cancel one for one, not by value: the single 5 of B removes a0, and the second 5 of A
  // is delivered as a1.
  EXPECT_EQ(Drain(Create_MergeAndNot2Sequence(m_pCompare, Seq({5, 5, 3}, "a"), Seq({5}, "b"))), (Strings{"a1", "a2"}));
  // B's 5 has no partner and is passed over; its 4 then cancels A's only element.
  CoPtr<ISequence> none = Create_MergeAndNot2Sequence(m_pCompare, Seq({4}, "a"), Seq({5, 4}, "b"));
  EXPECT_FALSE(none->AtEnd());  // A still has an element, which B cancels
  EXPECT_EQ(Drain(none), Strings{});
  EXPECT_TRUE(none->AtEnd());
}

TEST_F(Sequences, SymmetricDifferenceCancelsInPairs) {
  EXPECT_EQ(Drain(Create_MergeXor2Sequence(m_pCompare, Seq({5, 4}, "a"), Seq({4}, "b"))), (Strings{"a0"}));
  // Without equal values nothing cancels, and the result is the plain union of both inputs.
  EXPECT_EQ(Drain(Create_MergeXor2Sequence(m_pCompare, Seq({5, 3}, "a"), Seq({4}, "b"))), (Strings{"a0", "b0", "a1"}));
}

TEST_F(Sequences, TwoWayIntersectionAndDifferencesOfANullInputAreEmpty) {
  // For the symmetric difference a null input is not the same as an empty one: with an empty A it
  // delivers all of B, as the pair "A empty" below shows, but with a null A it delivers nothing
  // and reports its end at once.
  for (auto make : {Create_MergeAnd2Sequence, Create_MergeAndNot2Sequence, Create_MergeXor2Sequence}) {
    CoPtr<IUnknown> element;
    EXPECT_FALSE(make(m_pCompare, Seq({1}), nullptr)->Next(element));
    EXPECT_FALSE(make(m_pCompare, nullptr, Seq({1}))->Peek(element));
    EXPECT_TRUE(make(m_pCompare, nullptr, Seq({1}))->AtEnd());
  }
}

// ---------------------------------------------------------------------------
// Merge sequences against the standard algorithms

namespace {

using Values_ = std::vector<int>;

// Both lists have to descend, as the merges and the standard algorithms with std::greater both
// need.
struct Pair {
  const char* name;
  Values_ a, b;
};

const Pair kPairs[] = {
    {"both empty", {}, {}},
    {"A empty", {}, {3, 2, 1}},
    {"B empty", {3, 2, 1}, {}},
    {"disjoint, A above", {9, 8, 7}, {3, 2, 1}},
    {"disjoint, B above", {3, 2, 1}, {9, 8, 7}},
    {"equal", {5, 4, 3}, {5, 4, 3}},
    {"interleaved", {9, 7, 5, 3, 1}, {8, 6, 4, 2}},
    {"overlapping", {9, 7, 5, 3, 1}, {7, 6, 5, 4, 3}},
    {"duplicates", {5, 5, 5, 3, 3, 1}, {5, 3, 3, 3, 2}},
    {"runs in both", {4, 4, 2, 2, 2}, {4, 4, 4, 2}},
    {"single equal", {1}, {1}},
};

// Computes the expected result on plain values; nOp is 0 for the union, 1 for the intersection, 2
// for the difference and anything else for the symmetric difference. The set algorithms count
// duplicates: 5 5 5 3 3 1 without 5 3 3 3 2 leaves 5 5 1, which matches cancelling one for one.
Values_ Reference(const Values_& a, const Values_& b, int nOp) {
  Values_ out;
  auto it = std::back_inserter(out);
  const std::greater<int> order;
  switch (nOp) {
    case 0:
      std::merge(a.begin(), a.end(), b.begin(), b.end(), it, order);
      break;
    case 1:
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), it, order);
      // set_intersection repeats a common value as often as both lists have it. For 4 4 2 2 2 and
      // 4 4 4 2 it gives 4 4 2, which is reduced to 4 2.
      out.erase(std::unique(out.begin(), out.end()), out.end());  // each common value once
      break;
    case 2:
      std::set_difference(a.begin(), a.end(), b.begin(), b.end(), it, order);
      break;
    default:
      std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), it, order);
      break;
  }
  return out;
}

}  // namespace

TEST_F(Sequences, MergesAgreeWithTheStandardAlgorithms) {
  for (const Pair& pair : kPairs) {
    SCOPED_TRACE(pair.name);
    CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
    AddInputSequence(merge, Seq(pair.a, "a"));
    AddInputSequence(merge, Seq(pair.b, "b"));
    EXPECT_EQ(Values(merge), Reference(pair.a, pair.b, 0)) << "n-way union";
    EXPECT_EQ(Values(Create_MergeOr2Sequence(m_pCompare, Seq(pair.a), Seq(pair.b))), Reference(pair.a, pair.b, 0))
        << "two-way union";
    // Read without the Peek check, because Peek and Next may give different objects from one run
    // of equal elements; the loop below compares their values instead.
    EXPECT_EQ(Values(Create_MergeAnd2Sequence(m_pCompare, Seq(pair.a), Seq(pair.b)), false),
              Reference(pair.a, pair.b, 1))
        << "intersection";
    EXPECT_EQ(Values(Create_MergeAndNot2Sequence(m_pCompare, Seq(pair.a), Seq(pair.b))), Reference(pair.a, pair.b, 2))
        << "difference";
    EXPECT_EQ(Values(Create_MergeXor2Sequence(m_pCompare, Seq(pair.a), Seq(pair.b))), Reference(pair.a, pair.b, 3))
        << "symmetric difference";
    // The intersection's Peek offers an element equal to the one Next takes.
    CoPtr<ISequence> both = Create_MergeAnd2Sequence(m_pCompare, Seq(pair.a), Seq(pair.b));
    CoPtr<IUnknown> peeked;
    CoPtr<IUnknown> element;
    while (both->Peek(peeked)) {
      ASSERT_TRUE(both->Next(element));
      EXPECT_EQ(ValueOf(peeked), ValueOf(element));
    }
    // The loop ends when Peek finds nothing, and Next then has to find nothing either.
    EXPECT_FALSE(both->Next(element));
  }
}

TEST_F(Sequences, NWayUnionOfManyInputsAgreesWithASort) {
  // The fixed seed makes a failure repeatable, and the standard fixes the numbers mt19937 gives,
  // so they are the same on each platform.
  std::mt19937 random(12345);
  for (int nRound = 0; nRound < 20; ++nRound) {
    const int nInputs = 1 + static_cast<int>(random() % 40);
    CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
    Values_ all;
    for (int i = 0; i < nInputs; ++i) {
      // Lengths run from 0 to 29 and values from 0 to 49, so empty inputs and many ties across up
      // to 40 inputs occur.
      Values_ v(random() % 30);
      for (int& x : v) x = static_cast<int>(random() % 50);
      std::sort(v.begin(), v.end(), std::greater<int>());
      all.insert(all.end(), v.begin(), v.end());
      AddInputSequence(merge, Seq(v));
    }
    std::sort(all.begin(), all.end(), std::greater<int>());
    // Only values are compared; which input wins a tie is left to the tests with labels.
    EXPECT_EQ(Values(merge), all);
  }
}

TEST_F(Sequences, NWayUnionCostsLogarithmicComparisonsPerElement) {
  constexpr int kInputs = 128;
  constexpr int kEach = 200;
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  std::mt19937 random(7);
  for (int i = 0; i < kInputs; ++i) {
    Values_ v(kEach);
    for (int& x : v) x = static_cast<int>(random() % 1000000);
    std::sort(v.begin(), v.end(), std::greater<int>());
    AddInputSequence(merge, Seq(v));
  }
  // Adding the inputs has also called the comparison, so the counter restarts here to measure the
  // delivery alone.
  m_pCompareObject->m_nCalls = 0;
  // Read without Peek, whose own comparisons would be added to the count.
  const Values_ out = Values(merge, false);
  ASSERT_EQ(out.size(), static_cast<size_t>(kInputs * kEach));
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), std::greater<int>()));
  const double perElement = static_cast<double>(m_pCompareObject->m_nCalls) / static_cast<double>(out.size());
  // log2(128) = 7: the repair costs at most two neighbour checks and one
  // binary search; a linear scan would need about 64.
  EXPECT_LE(perElement, 2 * 7 + 3) << perElement;
}

// ---------------------------------------------------------------------------
// The input functions

TEST_F(Sequences, AddInputSequenceUnsortedThenSortSequences) {
  // The unsorted form appends an input without placing it by its head, so SortSequences has to run
  // before elements are taken. Here the heads 1, 9, 5 are put in order and delivered as 9, 5, 1.
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  AddInputSequenceUnsorted(merge, Seq({1}, "a"));
  AddInputSequenceUnsorted(merge, Seq({9}, "b"));
  AddInputSequenceUnsorted(merge, Seq({5}, "c"));
  SortSequences(merge);
  EXPECT_EQ(Drain(merge), (Strings{"b0", "c0", "a0"}));
  // A null union is accepted here, whereas the functions that add inputs refuse it with an
  // exception.
  SortSequences(nullptr);
}

TEST_F(Sequences, AddInputSequencesAddsInIterationOrder) {
  ArrayT<CoPtr<ISequence>> inputs;
  inputs.Add(Seq({3, 1}, "a"));
  inputs.Add(Seq({3, 2}, "b"));
  inputs.Add(Seq({4}, "c"));
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  AddInputSequences(merge, IteratorT_<CoPtr<ISequence>>(inputs.CreateIterator()));
  // a and b tie at 3, and a0 arrives before b0: an input added later with an equal head is placed
  // further from the end where the union takes. This makes the order of adding visible.
  EXPECT_EQ(Drain(merge), (Strings{"c0", "a0", "b0", "b1", "a1"}));
}

TEST_F(Sequences, InputFunctionsRefuseAnotherClassNullAndNullInputs) {
  CoPtr<ISequence> plain = Seq({1});
  EXPECT_THROW(AddInputSequence(plain, Seq({1})), InvalidCastException);
  EXPECT_THROW(AddInputSequenceUnsorted(plain, Seq({1})), InvalidCastException);
  // The iterator is empty, so the class is checked even if there is nothing to add.
  EXPECT_THROW(AddInputSequences(plain, IteratorT_<CoPtr<ISequence>>()), InvalidCastException);
  EXPECT_THROW(SortSequences(plain), InvalidCastException);
  EXPECT_THROW(AddInputSequence(nullptr, Seq({1})), NullDataException);
  EXPECT_THROW(AddInputSequenceUnsorted(nullptr, Seq({1})), NullDataException);
  EXPECT_THROW(AddInputSequences(nullptr, IteratorT_<CoPtr<ISequence>>()), NullDataException);

  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  AddInputSequence(merge, Seq({2}, "a"));
  // Each refused call below must leave the union as it was, so the text is compared again at the
  // end.
  const std::string before = DebugText(merge);
  quarn_test::ExpectAssert([&] { AddInputSequence(merge, nullptr); }, "!pSequence.IsEmpty()", kMergeModule);
  quarn_test::ExpectAssert([&] { AddInputSequenceUnsorted(merge, nullptr); }, "!pSequence.IsEmpty()", kMergeModule);
  ArrayT<CoPtr<ISequence>> inputs;
  inputs.Add(CoPtr<ISequence>());
  quarn_test::ExpectAssert([&] { AddInputSequences(merge, IteratorT_<CoPtr<ISequence>>(inputs.CreateIterator())); },
                           "!pSequence.IsEmpty()", kMergeModule);
  EXPECT_EQ(DebugText(merge), before);
  EXPECT_EQ(Drain(merge), (Strings{"a0"}));
}

TEST_F(Sequences, StatusSetOnTheUnionReachesInputsAddedLater) {
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  CoPtr<Flag> pFlag = Flag::Create();
  merge->SetTerminateStatus(CoPtr<IQueryTerminateStatus>(pFlag));
  CoPtr<ISequence> sorted = Seq({2});
  CoPtr<ISequence> unsorted = Seq({1});
  AddInputSequence(merge, sorted);
  AddInputSequenceUnsorted(merge, unsorted);
  SortSequences(merge);
  pFlag->m_bStop = true;
  CoPtr<IUnknown> element;
  // The inputs are asked directly: both stop, so the status was passed on to them by the sorted
  // and by the unsorted way of adding.
  EXPECT_FALSE(sorted->Next(element));
  EXPECT_FALSE(unsorted->Next(element));
  EXPECT_FALSE(merge->Peek(element));
  EXPECT_FALSE(merge->Next(element));
  // AtEnd does not look at the status, so a stopped sequence can be told from a finished one: Next
  // fails, but AtEnd stays false.
  EXPECT_FALSE(merge->AtEnd());
  pFlag->m_bStop = false;
  // Both inputs use the default tag, so the two x0 are different elements with the values 2 and 1.
  EXPECT_EQ(Drain(merge), (Strings{"x0", "x0"}));

  // Adding to a union without a status clears the input's own.
  CoPtr<ISequence> input = Seq({1});
  input->SetTerminateStatus(CoPtr<IQueryTerminateStatus>(pFlag));
  // The flag stays raised, so the Next below can only succeed if the input no longer has this
  // status.
  pFlag->m_bStop = true;
  AddInputSequence(Create_MergeOrSequence(m_pCompare), input);
  EXPECT_TRUE(input->Next(element));
}

// The last input answers AtEnd() false and then delivers nothing; the union
// used to report true with an empty element here.
TEST_F(Sequences, UnionGoesOnWhenItsLastInputDeliversNothing) {
  struct Case {
    const char* name;
    std::function<CoPtr<ISequence>(const CoPtrC<ICompare>&)> silent;
  } cases[] = {
      {"filtered, nothing left matches",
       [](auto&) {
         return Create_FilteredSequence(FunctionMatch::Create([](int n) { return n < 5; }), Seq({9, 8}));
       }},
      {"difference, all cancelled",
       [](auto& c) {
         return Create_MergeAndNot2Sequence(c, Seq({9, 8}), Seq({9, 8}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoPtr<ISequence> silent = c.silent(m_pCompare);
    // The case depends on this: an input that reported its end would not exercise the path where a
    // promised element fails to come.
    ASSERT_FALSE(silent->AtEnd());
    CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
    AddInputSequence(merge, Seq({4, 2}, "a"));
    // Added unsorted so that it stays last; placing it by its head might move it, as it has none
    // to offer.
    AddInputSequenceUnsorted(merge, silent);  // last, where the union takes from
    EXPECT_FALSE(merge->AtEnd());
    EXPECT_EQ(Drain(merge), (Strings{"a0", "a1"}));
    // The attempts to take from the silent input have moved it to its own end, so the union can
    // finish as well.
    EXPECT_TRUE(merge->AtEnd());
  }
  // One that never reaches its end: a two-way union whose head is null.
  {
    CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
    AddInputSequence(merge, Seq({4, 2}, "a"));
    AddInputSequenceUnsorted(
        merge, Create_MergeOr2Sequence(m_pCompare, SeqOf({CoPtr<IUnknown>(), Elem::Create(9, "n1")}), Seq({})));
    // AtEnd is not checked in this case, because the null head stays in place and that input goes
    // on reporting that it has elements.
    EXPECT_EQ(Drain(merge), (Strings{"a0", "a1"}));
  }
  // Not only at the start: an input that falls silent after delivering.
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  // After f0 only the 6 is left, which the filter rejects, so the input turns silent in the middle
  // of the merge.
  AddInputSequence(merge,
                   Create_FilteredSequence(FunctionMatch::Create([](int n) { return n != 6; }), Seq({7, 6}, "f")));
  AddInputSequence(merge, Seq({5, 1}, "a"));
  EXPECT_EQ(Drain(merge), (Strings{"f0", "a0", "a1"}));
}

// ---------------------------------------------------------------------------
// Make_MergeOrSequence

TEST_F(Sequences, MakeMergeOrFlattensUnionsOnTheSameComparison) {
  CoPtr<ISequence> two = Make_MergeOrSequence(m_pCompare, Seq({6, 3}, "a"), Seq({5}, "b"));
  EXPECT_TRUE(IsA<MergeOr2Sequence>(two));
  CoPtr<ISequence> three = Make_MergeOrSequence(m_pCompare, two, Seq({4}, "c"));
  EXPECT_TRUE(IsA<MergeOrSequence>(three));
  // The three inputs stand side by side: the two-way union was opened and its inputs taken over,
  // not nested as a single input.
  EXPECT_EQ(DebugText(three),
            "MergeOrSequence{\r\n  IteratorSequence{},\r\n  IteratorSequence{},\r\n  IteratorSequence{}\r\n}");
  CoPtr<ISequence> four = Make_MergeOrSequence(m_pCompare, three, Seq({2}, "d"));
  // An n-way union on the same comparison is extended in place and returned, whether it comes
  // first or, as in the next call, second. The variable three therefore sees the inputs d and e as
  // well.
  EXPECT_EQ(four.Get(), three.Get());
  CoPtr<ISequence> five = Make_MergeOrSequence(m_pCompare, Seq({7}, "e"), three);
  EXPECT_EQ(five.Get(), three.Get());
  EXPECT_EQ(Drain(three), (Strings{"e0", "a0", "b0", "c0", "a1", "d0"}));
}

TEST_F(Sequences, MakeMergeOrTable) {
  enum Kind { MO, M2, Plain };
  // An n-way union is reused, a if both are. A two-way union is opened and gives its two inputs,
  // and a plain sequence counts as one: M2 with Plain makes a new n-way union of 2 + 1 = 3 inputs.
  // The 0 in the last row means that no inputs are counted, as the result is a two-way union.
  struct Case {
    Kind a, b;
    const char* result;  // "a", "b" or the class of a new object
    int nInputs;         // inputs of the resulting n-way union
  } cases[] = {
      {MO, MO, "a", 4},     {MO, M2, "a", 4},    {MO, Plain, "a", 3},  {M2, MO, "b", 4},        {M2, M2, "MO", 4},
      {M2, Plain, "MO", 3}, {Plain, MO, "b", 3}, {Plain, M2, "MO", 3}, {Plain, Plain, "M2", 0},
  };
  int nTag = 0;
  // nTag grows by 2 on each call, so the first operand gets the values 20 and 21 with tags a and
  // b, and the second 40 and 41 with c and d. It is reset for each row.
  auto make = [&](Kind k) {
    const std::string t1(1, static_cast<char>('a' + nTag++));
    const std::string t2(1, static_cast<char>('a' + nTag++));
    if (k == Plain) return Seq({nTag * 10}, t1);
    if (k == M2) return Create_MergeOr2Sequence(m_pCompare, Seq({nTag * 10}, t1), Seq({nTag * 10 + 1}, t2));
    CoPtr<ISequence> m = Create_MergeOrSequence(m_pCompare);
    AddInputSequence(m, Seq({nTag * 10}, t1));
    AddInputSequence(m, Seq({nTag * 10 + 1}, t2));
    return m;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    nTag = 0;
    CoPtr<ISequence> a = make(c.a);
    CoPtr<ISequence> b = make(c.b);
    // Counted on clones, because the result takes from the operands later and they must still be
    // full then.
    const size_t nElements = Drain(a->Clone()).size() + Drain(b->Clone()).size();
    CoPtr<ISequence> m2Before = c.a == M2 ? a : c.b == M2 ? b : CoPtr<ISequence>();
    const std::string m2Text = m2Before.IsEmpty() ? "" : DebugText(m2Before);
    CoPtr<ISequence> r = Make_MergeOrSequence(m_pCompare, a, b);
    const std::string result = c.result;
    if (result == "a") {
      EXPECT_EQ(r.Get(), a.Get());
    }
    if (result == "b") {
      EXPECT_EQ(r.Get(), b.Get());
    }
    if (result == "MO" || result == "M2") {
      EXPECT_NE(r.Get(), a.Get());
      EXPECT_NE(r.Get(), b.Get());
    }
    EXPECT_EQ(IsA<MergeOr2Sequence>(r), result == "M2");
    if (c.nInputs > 0) {
      ASSERT_TRUE(IsA<MergeOrSequence>(r));
      const std::string text = DebugText(r);
      // The inputs print as IteratorSequence{} without commas of their own, so n inputs give n - 1
      // commas.
      EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), ',')), c.nInputs - 1) << text;
    }
    if (!m2Before.IsEmpty()) {  // the M2 itself is unchanged
      EXPECT_EQ(DebugText(m2Before), m2Text);
    }
    const Values_ values = Values(r);
    EXPECT_EQ(values.size(), nElements);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), std::greater<int>()));
  }
}

TEST_F(Sequences, MakeMergeOrTreatsAUnionOnAnEqualComparisonAsPlain) {
  // Two comparison objects that order alike are still different. A union built on another one is
  // not extended or opened but becomes a single input of a new two-way union, and this holds for
  // both kinds of union.
  CoPtr<ValueCompare> pEqual = ValueCompare::Create();
  CoPtrC<ICompare> equal{CoPtr<ICompare>(pEqual)};
  CoPtr<ISequence> foreign = Create_MergeOrSequence(equal);
  AddInputSequence(foreign, Seq({3}, "a"));
  CoPtr<ISequence> r = Make_MergeOrSequence(m_pCompare, foreign, Seq({2}, "b"));
  EXPECT_TRUE(IsA<MergeOr2Sequence>(r));
  CoPtr<ISequence> foreign2 = Create_MergeOr2Sequence(equal, Seq({3}, "a"), Seq({1}, "c"));
  CoPtr<ISequence> r2 = Make_MergeOrSequence(m_pCompare, foreign2, Seq({2}, "b"));
  EXPECT_TRUE(IsA<MergeOr2Sequence>(r2));
  EXPECT_EQ(Drain(r2), (Strings{"a0", "b0", "c0"}));
}

TEST_F(Sequences, MakeMergeOrRefusesNullInputsNextToAUnionAndLeavesItUnchanged) {
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  AddInputSequence(merge, Seq({2}, "a"));
  const std::string before = DebugText(merge);
  quarn_test::ExpectAssert([&] { (void)Make_MergeOrSequence(m_pCompare, merge, nullptr); }, "!pSequence.IsEmpty()",
                           kMergeModule);
  quarn_test::ExpectAssert([&] { (void)Make_MergeOrSequence(m_pCompare, nullptr, merge); }, "!pSequence.IsEmpty()",
                           kMergeModule);
  // A two-way union may hold a null input. It is only refused when it has to be opened, as its
  // inputs then go through the same check as those added one by one.
  CoPtr<ISequence> halfNull = Create_MergeOr2Sequence(m_pCompare, Seq({3}, "b"), nullptr);
  quarn_test::ExpectAssert([&] { (void)Make_MergeOrSequence(m_pCompare, merge, halfNull); }, "!pSequence.IsEmpty()",
                           kMergeModule);
  quarn_test::ExpectAssert([&] { (void)Make_MergeOrSequence(m_pCompare, halfNull, Seq({1})); }, "!pSequence.IsEmpty()",
                           kMergeModule);
  // The refused calls include one with a good and a null input, so the check has to come before
  // the first input is added.
  EXPECT_EQ(DebugText(merge), before);
  // Two plain sequences, null or not, make a two-way union without checks.
  EXPECT_TRUE(IsA<MergeOr2Sequence>(Make_MergeOrSequence(m_pCompare, nullptr, nullptr)));
}

TEST_F(Sequences, UnionCloneSharesTheStatusAndClonesTheInputs) {
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  CoPtr<ISequence> input = Seq({3, 2, 1}, "a");
  AddInputSequence(merge, input);
  CoPtr<Flag> pFlag = Flag::Create();
  merge->SetTerminateStatus(CoPtr<IQueryTerminateStatus>(pFlag));
  CoPtr<ISequence> clone = merge->Clone();
  EXPECT_EQ(Drain(clone), (Strings{"a0", "a1", "a2"}));
  // The clone was drained to its end, but the input that was added to the original has not moved.
  EXPECT_FALSE(input->AtEnd());
  pFlag->m_bStop = true;
  CoPtr<IUnknown> element;
  // The status was set before cloning and the flag is raised only now, so the new clone stops only
  // if it shares the status object.
  EXPECT_FALSE(merge->Clone()->Next(element));
}

namespace {

// Keeps a copy of every element it is shown, and can be made to throw.
class KeepingCompare final : public ICompare {
  QUARN_UNKNOWN_IMPL(KeepingCompare)
 public:
  static CoPtr<KeepingCompare> Create() { return CoPtr<KeepingCompare>(new KeepingCompare, false); }
  int STDMETHODCALLTYPE Compare(const CoPtrC<IUnknown>& a, const CoPtrC<IUnknown>& b) const override {
    // Comes before the copies are kept, so a throwing call holds no reference to the elements.
    if (m_bThrow) ThrowException("%s", "comparison failed");
    m_Kept.push_back(a);
    m_Kept.push_back(b);
    const int x = AsElem(a).m_nValue;
    const int y = AsElem(b).m_nValue;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Each copy holds a counted reference, so an element shown with a wrong count would be out of
  // step once the copies are released.
  mutable std::vector<CoPtrC<IUnknown>> m_Kept;
  bool m_bThrow = false;

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<ICompare>(this, riid, ppv); }

 private:
  KeepingCompare() = default;
  ~KeepingCompare() = default;
};

// Release returns the count that is left, so adding and dropping one reference reads it without
// changing it. The pointer must not be null.
ULONG CountOf(const CoPtr<IUnknown>& p) {
  p->AddRef();
  return p->Release();
}

}  // namespace

TEST_F(Sequences, ElementsShownToTheComparisonKeepTheirCounts) {
  CoPtr<KeepingCompare> pKeeping = KeepingCompare::Create();
  const CoPtrC<ICompare> compare{CoPtr<ICompare>(pKeeping)};
  // Held by the test, so that the elements outlive the sequences and their counts can be read at
  // the end.
  const std::vector<CoPtr<IUnknown>> a = Elements({5, 3, 1}, "a");
  const std::vector<CoPtr<IUnknown>> b = Elements({4, 3}, "b");
  CoPtr<ISequence> merge = Create_MergeOrSequence(compare);
  AddInputSequence(merge, SeqOf(a));
  AddInputSequence(merge, SeqOf(b));
  EXPECT_EQ(Drain(merge).size(), 5u);
  // The two 3 cancel each other, which leaves 5, 4 and 1.
  EXPECT_EQ(Drain(Create_MergeXor2Sequence(compare, SeqOf(a), SeqOf(b))).size(), 3u);
  ASSERT_FALSE(pKeeping->m_Kept.empty());
  // Each element: our vector's, the sequences' copy and one per kept copy.
  for (const CoPtr<IUnknown>& p : a) {
    const auto nKept = std::count_if(pKeeping->m_Kept.begin(), pKeeping->m_Kept.end(),
                                     [&](const CoPtrC<IUnknown>& k) { return k.Get() == p.Get(); });
    // The 1 is the vector's own reference. The union is still in scope, so an input that it kept
    // after draining would show up as one more.
    EXPECT_EQ(CountOf(p), static_cast<ULONG>(1 + nKept)) << LabelOf(p);
  }
  pKeeping->m_Kept.clear();
  for (const CoPtr<IUnknown>& p : a) EXPECT_EQ(CountOf(p), 1u);
}

TEST_F(Sequences, ExceptionsFromTheComparisonPassThrough) {
  CoPtr<KeepingCompare> pKeeping = KeepingCompare::Create();
  const CoPtrC<ICompare> compare{CoPtr<ICompare>(pKeeping)};
  pKeeping->m_bThrow = true;
  const std::vector<CoPtr<IUnknown>> a = Elements({5, 3}, "a");
  CoPtr<IUnknown> element;
  for (auto make :
       {Create_MergeOr2Sequence, Create_MergeAnd2Sequence, Create_MergeAndNot2Sequence, Create_MergeXor2Sequence}) {
    // Both inputs have an element, so the first Next has to compare and the exception reaches the
    // caller.
    EXPECT_THROW(make(compare, SeqOf(a), Seq({4}))->Next(element), Exception);
  }
  CoPtr<ISequence> merge = Create_MergeOrSequence(compare);
  // The first input has nothing to be compared with; adding the second compares 5 with 4 and
  // throws.
  AddInputSequence(merge, SeqOf(a));
  EXPECT_THROW(AddInputSequence(merge, Seq({4})), Exception);
  CoPtr<ISequence> unique = Create_UniqueSequence(compare, SeqOf(a));
  EXPECT_TRUE(unique->Next(element));  // compares nothing yet
  EXPECT_THROW(unique->Next(element), Exception);
  // The union, the unique sequence and the last element taken still hold references, so they are
  // dropped before counting. A count of 1 for each element then shows that none was lost while the
  // exceptions unwound.
  merge = nullptr;
  unique = nullptr;
  element = nullptr;
  for (const CoPtr<IUnknown>& p : a) EXPECT_EQ(CountOf(p), 1u);
}

// An input stopped by a status of its own is passed over, not dropped: once
// it goes on, its elements arrive (after the ones taken meanwhile).
TEST_F(Sequences, UnionKeepsAnInputStoppedByItsOwnStatus) {
  CoPtr<ISequence> merge = Create_MergeOrSequence(m_pCompare);
  CoPtr<ISequence> stopped = Seq({9, 8}, "s");
  AddInputSequence(merge, stopped);
  AddInputSequence(merge, Seq({5, 4}, "a"));
  CoPtr<Flag> pFlag = Flag::Create();
  // Set after adding, because adding an input replaces its status with that of the union.
  stopped->SetTerminateStatus(CoPtr<IQueryTerminateStatus>(pFlag));
  pFlag->m_bStop = true;
  EXPECT_EQ(Drain(merge), (Strings{"a0", "a1"}));
  // The stopped input still has its elements, so the union is not at its end although Next has
  // failed.
  EXPECT_FALSE(merge->AtEnd());
  pFlag->m_bStop = false;
  // The 9 and 8 arrive after 5 and 4, so a union with a stopped input is not in descending order
  // as a whole.
  EXPECT_EQ(Drain(merge), (Strings{"s0", "s1"}));
  EXPECT_TRUE(merge->AtEnd());
}
