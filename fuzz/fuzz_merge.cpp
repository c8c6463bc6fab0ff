// The merge sequences over fuzzed ordered inputs, nested into trees: every
// result holds exactly what the standard algorithms give over the same
// values, and the element each combination delivers from a run of equal
// ones is the one its contract names:
//   two-way union      std::merge with B first on equal elements (a union of
//                      sequences keeps every element of both inputs)
//   n-way union        std::merge of all inputs (which input's equal element
//                      comes first depends on the array order: checked as a
//                      multiset per run)
//   intersection       std::set_intersection's distinct values, each once,
//                      delivered as the last element of B's run
//   difference         std::set_difference (A's last m - n of a run)
//   symmetric diff.    std::set_symmetric_difference
// Peek offers what Next then delivers, AtEnd true means Next has nothing,
// and a clone taken at any point delivers the rest of the original.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "quarn/quarn.h"
#include "support/vector_iterator.h"

using namespace quarn;
using quarn_test::VectorIterator;

namespace {

class Elem final : public IUnknown {
  QUARN_UNKNOWN_IMPL(Elem)
 public:
  static CoPtr<IUnknown> Create(int nValue, int nId) {
    return CoPtr<IUnknown>(static_cast<IUnknown*>(new Elem(nValue, nId)), false);
  }
  int m_nValue;
  int m_nId;

 protected:
  virtual HRESULT QueryInterface_(REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  Elem(int nValue, int nId) : m_nValue(nValue), m_nId(nId) {}
  ~Elem() = default;
};

const Elem& AsElem(const CoPtrC<IUnknown>& p) { return *static_cast<const Elem*>(p.Get()); }

class ValueCompare final : public ICompare {
  QUARN_UNKNOWN_IMPL(ValueCompare)
 public:
  static CoPtr<ICompare> Create() { return CoPtr<ICompare>(new ValueCompare, false); }
  int STDMETHODCALLTYPE Compare(const CoPtrC<IUnknown>& a, const CoPtrC<IUnknown>& b) const override {
    QUARN_FUZZ_CHECK(!a.IsEmpty() && !b.IsEmpty());
    const int x = AsElem(a).m_nValue, y = AsElem(b).m_nValue;
    return x < y ? -1 : x > y ? 1 : 0;
  }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<ICompare>(this, riid, ppv); }

 private:
  ValueCompare() = default;
  ~ValueCompare() = default;
};

// One element as the reference sees it.
struct Ref {
  int nValue;
  int nId;
  bool operator==(const Ref&) const = default;
};
// Sequence order: greatest first.
bool Before(const Ref& x, const Ref& y) { return x.nValue > y.nValue; }

// A subtree under construction: the sequence, what it must deliver, and
// whether the identities of its elements are fixed by the contracts (an
// n-way union fixes only the values of a run of equal elements).
struct Tree {
  CoPtr<ISequence> p;
  std::vector<Ref> expected;
  bool bIdsFixed = true;
  bool bPeekIsNext = true;  // false over an intersection: Peek offers B's first
  bool bAllUnions = true;   // every element of every leaf is delivered
  enum Kind { kPlain, kUnion2, kUnionN } kind = kPlain;  // as the joining function sees it
};

std::vector<Ref> Intersection(const std::vector<Ref>& a, const std::vector<Ref>& b) {
  std::vector<Ref> common;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common), Before);
  common.erase(std::unique(common.begin(), common.end(), [](const Ref& x, const Ref& y) { return x.nValue == y.nValue; }),
               common.end());
  // Delivered: the last element of B's run.
  for (Ref& r : common) {
    auto it = std::upper_bound(b.begin(), b.end(), r, Before);
    r = *(it - 1);
  }
  return common;
}

class Builder {
 public:
  Builder(quarn_fuzz::Input& in) : m_in(in), m_pCompare(ValueCompare::Create()) {}

  Tree Build(int nDepth) {
    const std::uint8_t op = m_in.Byte();
    if (nDepth >= 4 || m_nElements > 400) return Leaf();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        return Leaf();
      case 3:
        return Two(0, nDepth);
      case 4:
        return Two(1, nDepth);
      case 5:
        return Two(2, nDepth);
      case 6:
        return Two(3, nDepth);
      default:
        return NWay(nDepth);
    }
  }

  const CoPtrC<ICompare>& Compare() const { return m_pCompare; }

 private:
  Tree Leaf() {
    // Values 0..15 so that runs of equal elements are common.
    const int n = m_in.Byte() % 24;
    std::vector<int> values;
    for (int i = 0; i < n; ++i) values.push_back(m_in.Byte() % 16);
    std::sort(values.begin(), values.end(), std::greater<int>());
    Tree t;
    auto data = std::make_shared<std::vector<CoPtr<IUnknown>>>();
    for (int v : values) {
      t.expected.push_back({v, m_nNextId});
      data->push_back(Elem::Create(v, m_nNextId++));
    }
    m_nElements += n;
    RefPtr<VectorIterator> it(new VectorIterator(std::move(data), 0), false);
    t.p = Create_IteratorSequence(*it);
    return t;
  }

  Tree Two(int kind, int nDepth) {
    Tree a = Build(nDepth + 1), b = Build(nDepth + 1);
    Tree t;
    t.bIdsFixed = a.bIdsFixed && b.bIdsFixed;
    t.bPeekIsNext = a.bPeekIsNext && b.bPeekIsNext;
    t.bAllUnions = kind == 0 && a.bAllUnions && b.bAllUnions;
    const auto& ea = a.expected;
    const auto& eb = b.expected;
    auto out = std::back_inserter(t.expected);
    switch (kind) {
      case 0:
        // The two-way union, or the joining function, which makes one of
        // two plain sequences and flattens unions into an n-way one.
        if (m_in.Byte() & 1) {
          t.p = Make_MergeOrSequence(m_pCompare, a.p, b.p);
          t.kind = a.kind == Tree::kPlain && b.kind == Tree::kPlain ? Tree::kUnion2 : Tree::kUnionN;
        } else {
          t.p = Create_MergeOr2Sequence(m_pCompare, a.p, b.p);
          t.kind = Tree::kUnion2;
        }
        if (t.kind == Tree::kUnionN) t.bIdsFixed = false;
        std::merge(eb.begin(), eb.end(), ea.begin(), ea.end(), out, Before);
        break;
      case 1:
        t.p = Create_MergeAnd2Sequence(m_pCompare, a.p, b.p);
        t.expected = Intersection(ea, eb);
        t.bPeekIsNext = false;
        break;
      case 2:
        t.p = Create_MergeAndNot2Sequence(m_pCompare, a.p, b.p);
        std::set_difference(ea.begin(), ea.end(), eb.begin(), eb.end(), out, Before);
        break;
      default:
        t.p = Create_MergeXor2Sequence(m_pCompare, a.p, b.p);
        std::set_symmetric_difference(ea.begin(), ea.end(), eb.begin(), eb.end(), out, Before);
        break;
    }
    return t;
  }

  Tree NWay(int nDepth) {
    const int n = m_in.Byte() % 6;
    const std::uint8_t how = m_in.Byte() % 3;
    Tree t;
    t.kind = Tree::kUnionN;
    t.bIdsFixed = false;
    std::vector<Tree> inputs;
    for (int i = 0; i < n; ++i) inputs.push_back(Build(nDepth + 1));
    for (const Tree& x : inputs) {
      t.bPeekIsNext = t.bPeekIsNext && x.bPeekIsNext;
      t.bAllUnions = t.bAllUnions && x.bAllUnions;
      std::vector<Ref> merged;
      std::merge(t.expected.begin(), t.expected.end(), x.expected.begin(), x.expected.end(),
                 std::back_inserter(merged), Before);
      t.expected.swap(merged);
    }
    if (how == 0 || n < 2) {
      t.p = Create_MergeOrSequence(m_pCompare);
      for (const Tree& x : inputs) AddInputSequence(t.p, x.p);
    } else if (how == 1) {
      t.p = Create_MergeOrSequence(m_pCompare);
      for (const Tree& x : inputs) AddInputSequenceUnsorted(t.p, x.p);
      SortSequences(t.p);
    } else {
      // Joining one input after the other flattens into one n-way union.
      t.p = inputs[0].p;
      Tree::Kind kind = inputs[0].kind;
      for (int i = 1; i < n; ++i) {
        t.p = Make_MergeOrSequence(m_pCompare, t.p, inputs[i].p);
        kind = kind == Tree::kPlain && inputs[i].kind == Tree::kPlain ? Tree::kUnion2 : Tree::kUnionN;
      }
      t.kind = kind;
      if (kind == Tree::kUnion2) {
        // Two plain sequences make a two-way union: B first on equal ones.
        t.bIdsFixed = inputs[0].bIdsFixed && inputs[1].bIdsFixed;
        t.expected.clear();
        std::merge(inputs[1].expected.begin(), inputs[1].expected.end(), inputs[0].expected.begin(),
                   inputs[0].expected.end(), std::back_inserter(t.expected), Before);
      }
    }
    return t;
  }

  quarn_fuzz::Input& m_in;
  CoPtrC<ICompare> m_pCompare;
  int m_nNextId = 0;
  int m_nElements = 0;
};

Ref RefOf(const CoPtr<IUnknown>& p) {
  QUARN_FUZZ_CHECK(!p.IsEmpty());
  return {AsElem(p).m_nValue, AsElem(p).m_nId};
}

// Takes everything from p with Next, looking with Peek and AtEnd first as
// the control bytes say.
std::vector<Ref> Drain(const CoPtr<ISequence>& p, const Tree& t, quarn_fuzz::Input& in, bool bMayClone) {
  std::vector<Ref> got, cloned;
  size_t nClonedAt = 0;
  bool bCloned = false;
  for (;;) {
    const std::uint8_t control = in.Byte();
    if (bMayClone && !bCloned && (control & 0x80)) {
      // A clone delivers exactly the rest of the original.
      cloned = Drain(p->Clone(), t, in, false);
      nClonedAt = got.size();
      bCloned = true;
    }
    const bool bAskAtEnd = control & 1;
    const bool bAtEnd = bAskAtEnd && p->AtEnd();
    CoPtr<IUnknown> peeked;
    const bool bPeek = control & 2;
    const bool bPeeked = bPeek && p->Peek(peeked);
    CoPtr<IUnknown> element;
    const bool bNext = p->Next(element);
    if (bAtEnd) QUARN_FUZZ_CHECK(!bNext);
    if (bPeek) QUARN_FUZZ_CHECK(bPeeked == bNext);
    if (!bNext) break;
    const Ref r = RefOf(element);
    if (bPeeked) {
      const Ref q = RefOf(peeked);
      QUARN_FUZZ_CHECK(q.nValue == r.nValue);
      if (t.bPeekIsNext && t.bIdsFixed) QUARN_FUZZ_CHECK(q.nId == r.nId);
    }
    got.push_back(r);
    QUARN_FUZZ_CHECK(got.size() <= t.expected.size());
  }
  if (bCloned) QUARN_FUZZ_CHECK(cloned == std::vector<Ref>(got.begin() + static_cast<std::ptrdiff_t>(nClonedAt), got.end()));
  return got;
}

// What was delivered and what should have been, for the finding's log.
void Dump(const std::vector<Ref>& got, const Tree& t) {
  std::fprintf(stderr, "got     :");
  for (const Ref& r : got) std::fprintf(stderr, " %d#%d", r.nValue, r.nId);
  std::fprintf(stderr, "\nexpected:");
  for (const Ref& r : t.expected) std::fprintf(stderr, " %d#%d", r.nValue, r.nId);
  std::fprintf(stderr, "\n");
}

void CheckEqual(const std::vector<Ref>& got, const Tree& t) {
  if (got.size() != t.expected.size() || (t.bIdsFixed && got != t.expected)) Dump(got, t);
  QUARN_FUZZ_CHECK(got.size() == t.expected.size());
  for (size_t i = 0; i < got.size(); ++i) QUARN_FUZZ_CHECK(got[i].nValue == t.expected[i].nValue);
  if (t.bIdsFixed) {
    QUARN_FUZZ_CHECK(got == t.expected);
  } else if (t.bAllUnions) {
    // Unions deliver every element once: the same identities per run of
    // equal values.
    for (size_t i = 0; i < got.size();) {
      size_t j = i;
      std::vector<int> x, y;
      while (j < got.size() && got[j].nValue == got[i].nValue) {
        x.push_back(got[j].nId);
        y.push_back(t.expected[j].nId);
        ++j;
      }
      std::sort(x.begin(), x.end());
      std::sort(y.begin(), y.end());
      QUARN_FUZZ_CHECK(x == y);
      i = j;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  quarn_fuzz::Input in(data, size);
  Builder builder(in);
  Tree t = builder.Build(0);
  // The remaining bytes steer the draining; a tree whose identities are not
  // fixed below the root is checked by values.
  std::vector<Ref> got = Drain(t.p, t, in, true);
  CheckEqual(got, t);
  // At its end a sequence stays there.
  CoPtr<IUnknown> element;
  QUARN_FUZZ_CHECK(!t.p->Next(element));
  QUARN_FUZZ_CHECK(!t.p->Peek(element));
  return 0;
}
