// Match helpers: predicates over one character, which the trimming of
// StringT and the searches of hosts take.
#pragma once

#include "quarn/platform/strings/charclass.h"

namespace quarn {

namespace tolm {

// A predicate over one character.
template <class C>
class MatchMethodT {
 public:
  virtual bool Match(C c) const = 0;
  bool operator()(C c) const { return Match(c); }

 protected:
  ~MatchMethodT() = default;
};

// Matches one character value.
template <class C>
class MatchValueT : public MatchMethodT<C> {
 public:
  explicit MatchValueT(C value) noexcept : m_cValue(value) {}
  bool Match(C c) const override { return c == m_cValue; }
  C GetValue() const noexcept { return m_cValue; }

 private:
  C m_cValue;
};

// Matches white space (IsSpace).
template <class C>
class MatchSpaceT : public MatchMethodT<C> {
 public:
  bool Match(C c) const override;
};

// Matches any character of a set (the set's characters must outlive it).
template <class C>
class MatchAnyOfT : public MatchMethodT<C> {
 public:
  MatchAnyOfT(const C* pSet, int nSet) noexcept : m_pSet(pSet), m_nSet(nSet) {}
  bool Match(C c) const override {
    for (int i = 0; i < m_nSet; ++i)
      if (m_pSet[i] == c) return true;
    return false;
  }

 private:
  const C* m_pSet;
  int m_nSet;
};

}  // namespace tolm

template <class C>
bool tolm::MatchSpaceT<C>::Match(C c) const {
  return IsSpace(c);
}

}  // namespace quarn
