// Collation units: what the collator of the plain text search makes of each
// UTF-16 unit, kept in tables so that a search can rule out most positions
// without calling the collator. The collator is the very one that
// StrCompareEx(LOCALE_USER_DEFAULT, SORT_STRINGSORT, or with
// NORM_IGNORECASE) uses, so the tables follow its locale and settings.
//
// Each unit is described by its text s: the unit itself, or its case
// folding when ignoring case (the comparison folds both strings first). The
// unit is "simple" when
// - no code point of s or of its canonical decomposition takes part in a
//   contraction or prefix rule of the collator, so its collation elements
//   do not depend on its neighbours;
// - s starts with a starter (lead combining class 0) and is FCD, so any
//   concatenation of simple texts is FCD and nothing in it is reordered;
// - of its collation elements exactly one has a primary weight, and that
//   one comes first (a base letter, then perhaps accents).
// A simple unit has a primary (the id of that primary weight) and a class
// (the id of its tertiary sort key); it is "single" when that element is
// its only one.
//
// A unit that meets all but the first condition is "contextual": it acts as
// a simple unit wherever no rule it takes part in can apply, which its
// entry lets the reader decide from its neighbours. (The root collation has
// such rules for the Catalan "l·", so 'l' and 'L' are contextual; "ll" is
// not a rule.)
//
// The tables are filled a page of 256 units at a time on first need. A
// filled entry never changes, so readers take no lock; a reader that finds
// an entry unfilled fills its page under a lock. Collator failures while
// filling throw. The tables live in the library; they are not exported.
#pragma once

#include <atomic>
#include <cstdint>

namespace quarn {

class CollationUnits {
 public:
  // Info of a unit: kNotSimple (contextual units too), else
  // primary << 16 | class, both ids in 1..0xFFFE.
  static constexpr std::uint32_t kNotSimple = 0xFFFFFFFFu;
  static std::uint32_t ClassOf(std::uint32_t info) noexcept { return info & 0xFFFFu; }
  static std::uint32_t PrimaryOf(std::uint32_t info) noexcept { return info >> 16; }

  // A contextual unit: what it is where it acts as simple, and the code
  // points that, next to it, could take part in one of its rules.
  struct Contextual {
    static constexpr int kMaxNeighbours = 12;
    std::uint32_t m_nInfo;
    std::uint32_t m_nSingle;
    // At the start of a piece its first primary is its own whatever follows:
    // the rules it begins give the same first primary.
    bool m_bOwnLead;
    // The code points a neighbour sees: first and last of s and of its
    // decomposition.
    std::int32_t m_First[2];
    std::int32_t m_Last[2];
    int m_nLeft;
    int m_nRight;
    std::int32_t m_Left[kMaxNeighbours];   // may precede it in a rule
    std::int32_t m_Right[kMaxNeighbours];  // may follow it in a rule
  };

  // The tables of the case-sensitive or the case-ignoring comparison.
  static const CollationUnits& Get(bool bIgnoreCase) noexcept;

  // The class of a single simple unit; 0 for every other unit and for units
  // not filled yet (call Info first to be sure).
  std::uint32_t Single(char16_t u) const noexcept { return m_Single[u].load(std::memory_order_relaxed); }
  // The info of the unit, filling its page when needed.
  std::uint32_t Info(char16_t u) const {
    std::uint32_t info = m_Info[u].load(std::memory_order_relaxed);
    if (info == 0) {
      FillPage_(u >> kPageShift);
      info = m_Info[u].load(std::memory_order_relaxed);
    }
    return info;
  }
  // The entry of a contextual unit, else null. Call after Info.
  const Contextual* GetContextual(char16_t u) const noexcept {
    std::uint16_t k = m_ContextualIndex[u].load(std::memory_order_acquire);
    return k == 0 ? nullptr : &m_Contextual[k - 1];
  }

  CollationUnits(const CollationUnits&) = delete;
  CollationUnits& operator=(const CollationUnits&) = delete;

 private:
  friend class CollationUnitsBuilder_;
  constexpr explicit CollationUnits(bool bIgnoreCase) noexcept : m_bIgnoreCase(bIgnoreCase) {}
  static constexpr int kPageShift = 8;
  static constexpr int kPages = 0x10000 >> kPageShift;
  static constexpr int kMaxContextual = 4096;

  void FillPage_(int nPage) const;

  static CollationUnits s_Tables_[2];  // case counts, ignoring case

  // 0 in m_Info: not filled yet.
  std::atomic<std::uint16_t> m_Single[0x10000];
  std::atomic<std::uint32_t> m_Info[0x10000];
  // 0: not contextual; else 1 + index into m_Contextual. Stored after the
  // entry it names (release), so a reader that sees it sees the entry.
  std::atomic<std::uint16_t> m_ContextualIndex[0x10000];
  std::atomic<bool> m_PageFilled[kPages];
  Contextual m_Contextual[kMaxContextual] = {};
  int m_nContextual = 0;  // written under the build lock only
  bool m_bIgnoreCase;
};

}  // namespace quarn
