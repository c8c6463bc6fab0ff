// Comparison: code unit order, case-insensitive order and linguistic
// comparison under a locale, the last also for many comparisons under one
// locale and flag set (CollationComparer).
#pragma once

#include "quarn/platform/export.h"
#include "quarn/platform/strings/internal.h"

namespace quarn {

// All return <0, 0 or >0 and take lengths in units; n < 0 is not allowed.

// Code unit order.
template <class C>
int StrCompare(const C* a, int na, const C* b, int nb) noexcept {
  return strings_internal::StrCompare_(a, na, b, nb);
}
// Code point order after simple case folding (É = é, Σ = σ = ς, Д = д).
// Narrow text is read in the default ANSI code page; bytes it cannot decode
// equal only the same bytes.
template <class C>
int StrCompareIC(const C* a, int na, const C* b, int nb) {
  return strings_internal::StrCompareIC_(a, na, b, nb);
}
// Linguistic comparison under a Windows locale identifier (1024 and 2048:
// the user's locale, from the environment; 127: invariant) and comparison
// flags: NORM_IGNORECASE ignores case only (not accents or width);
// SORT_STRINGSORT sorts punctuation as symbols, without it hyphen and
// apostrophe weigh less than any letter (word sort); NORM_IGNORENONSPACE
// ignores accents and other nonspacing marks (é = e, ガ = カ) but not case,
// width or kana type; NORM_IGNORESYMBOLS ignores punctuation and spaces,
// hyphen and apostrophe included (so word sort makes no difference then).
// The result is an order (reflexive, antisymmetric, transitive) under every
// locale and flag set.
// Other flags have no effect: NORM_IGNOREWIDTH and NORM_IGNOREKANATYPE are
// not done, so Ａ and A, ｱ and ア, あ and ア always differ. A locale
// without collation data throws.
template <class C>
int StrCompareEx(unsigned long lcid, unsigned long flags, const C* a, int na, const C* b, int nb) {
  return strings_internal::StrCompareEx_(lcid, flags, a, na, b, nb);
}

// Linguistic comparison for callers that compare many times under one
// locale and flag set (a text search): the locale and flag decision and the
// collator lookup are made once. The collators are shared and read-only, so
// a comparer may be used on any thread.

class QUARN_EXPORT CollationComparer {
 public:
  CollationComparer(unsigned long lcid, unsigned long flags);
  // Same result as StrCompareEx(lcid, flags, ...).
  int Compare(const wchar_t* a, int na, const wchar_t* b, int nb) const;
  bool IgnoresCase() const noexcept { return m_bFoldCase; }

 private:
  const void* m_pCollator;              // the cached collators; owned by the cache
  const void* m_pCollatorWithoutMarks;  // NORM_IGNORENONSPACE only, else null
  bool m_bFoldCase;
  bool m_bSortKeys;  // the collation is shifted: compared by sort keys
};

}  // namespace quarn
