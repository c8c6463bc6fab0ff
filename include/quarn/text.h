// Search and replace in text through replacement plans.
//
// A collector scans a text and produces a plan: the ranges of the text to
// replace, each with the text to put in its place. ApplyReplacementPlan then
// rewrites the text by the plan; TextReplace joins the two steps. The plain
// collector compares linguistically under the user's locale; the
// regular-expression collector drives the platform's RegExp component.
#pragma once

#include "quarn/arrays.h"
#include "quarn/platform/export.h"
#include "quarn/platform/strings.h"

namespace quarn {

// One planned replacement: Len characters from Pos give way to Text. Len 0
// inserts Text at Pos. Positions count characters of C (UTF-16 units for
// wide text) in the text the plan was made for.
template <class C>
struct TextReplacementT {
  int Pos;
  int Len;
  StringT<C> Text;

  TextReplacementT() noexcept : Pos(0), Len(0) {}
  TextReplacementT(int nPos, int nLen, const StringT<C>& text) : Pos(nPos), Len(nLen), Text(text) {}

  // Destroys the n entries at p, for ArrayT: the entries of a plan mostly
  // carry one replacement text, so each run of consecutive entries whose
  // texts share a buffer gives back its references in one interlocked step
  // instead of one per entry.
  static void ReleaseRun_(TextReplacementT* p, int n) noexcept {
    for (int i = 0; i < n;) {
      StringT<C>& head = p[i].Text;
      int j = i + 1;
      for (; j < n && p[j].Text.GetBuffer() == head.GetBuffer(); ++j) {
        p[j].Text.ForgetShare_();
        p[j].~TextReplacementT();
      }
      head.ReleaseShares_(j - i - 1);
      p[i].~TextReplacementT();
      i = j;
    }
  }
};

// Fills a plan (an ArrayT<TextReplacementT<C>>) for a text. A plan lists
// its entries in ascending Pos without overlap: each entry starts at or
// after the end (Pos + Len) of the one before it; every collector of the
// library produces plans in this order. Collectors are passed by reference
// and owned by whoever made them; they are never deleted through this
// interface, so it has no virtual destructor.
template <class C>
class TextReplacementCollectorT {
 public:
  virtual void Execute(const LightStringT<C>& text, ArrayT<TextReplacementT<C>>& plan) const = 0;

 protected:
  TextReplacementCollectorT() = default;
  TextReplacementCollectorT(const TextReplacementCollectorT&) = default;
  TextReplacementCollectorT& operator=(const TextReplacementCollectorT&) = default;
  ~TextReplacementCollectorT() = default;
};

// The plain search: every occurrence of the search text, found left to right
// without overlap, compares equal to it under the user's default locale
// (ignoring case only when asked to: É = é, Σ = σ, Д = д; accents always
// count). Execute empties the plan first. Each entry is (position, length
// of the search text, replacement text); the scan resumes behind a match,
// so the replacement text is never searched. An empty search text finds
// nothing.
template <class C>
class TextReplacementCollector_Simple final : public TextReplacementCollectorT<C> {
 public:
  TextReplacementCollector_Simple(const StringT<C>& find, const StringT<C>& replace, bool ignoreCase)
      : m_sFind(find), m_sReplace(replace), m_bIgnoreCase(ignoreCase) {}

  void Execute(const LightStringT<C>& text, ArrayT<TextReplacementT<C>>& plan) const override;

 private:
  StringT<C> m_sFind;
  StringT<C> m_sReplace;
  bool m_bIgnoreCase;
};

// Rewrites text by plan (which is not changed). All positions refer to the
// text before any replacement; every entry must lie inside the text and the
// plan must be ordered as above.
template <class C>
void ApplyReplacementPlan(StringT<C>& text, ArrayT<TextReplacementT<C>>& plan);

// Runs the collector once over the whole text and applies its plan; returns
// the number of replacements. An empty plan leaves the text untouched.
template <class C>
int TextReplace(StringT<C>& text, const TextReplacementCollectorT<C>& collector);

// TextReplace with a TextReplacementCollector_Simple.
template <class C>
int TextReplace(StringT<C>& text, const StringT<C>& find, const StringT<C>& replace, bool ignoreCase);

extern template class QUARN_EXPORT TextReplacementCollector_Simple<char>;
extern template class QUARN_EXPORT TextReplacementCollector_Simple<wchar_t>;
extern template QUARN_EXPORT void ApplyReplacementPlan<char>(StringT<char>&, ArrayT<TextReplacementT<char>>&);
extern template QUARN_EXPORT void ApplyReplacementPlan<wchar_t>(StringT<wchar_t>&, ArrayT<TextReplacementT<wchar_t>>&);
extern template QUARN_EXPORT int TextReplace<char>(StringT<char>&, const TextReplacementCollectorT<char>&);
extern template QUARN_EXPORT int TextReplace<wchar_t>(StringT<wchar_t>&, const TextReplacementCollectorT<wchar_t>&);
extern template QUARN_EXPORT int TextReplace<char>(StringT<char>&, const StringT<char>&, const StringT<char>&, bool);
extern template QUARN_EXPORT int TextReplace<wchar_t>(StringT<wchar_t>&, const StringT<wchar_t>&,
                                                      const StringT<wchar_t>&, bool);

// ---------------------------------------------------------------------------
// Regular expressions. These drive the platform's RegExp component through
// COM: the calling thread must have initialised COM (CoInitializeEx); the
// library never does. Failures of the component, an invalid pattern among
// them, throw SysErrorException with the component's message.

// Every match of the pattern (a global search) becomes one entry whose text
// is the replacement, taken literally ("$1" stays "$1"). Execute appends to
// the plan; entries already in it stay in front. The pattern is checked
// before the text is searched.
class QUARN_EXPORT TextReplacementCollector_RegExp final : public TextReplacementCollectorT<wchar_t> {
 public:
  TextReplacementCollector_RegExp(const StringT<wchar_t>& pattern, const StringT<wchar_t>& replace, bool ignoreCase);

  void Execute(const LightStringT<wchar_t>& text, ArrayT<TextReplacementT<wchar_t>>& plan) const override;

 private:
  StringT<wchar_t> m_sPattern;
  StringT<wchar_t> m_sReplace;
  bool m_bIgnoreCase;
};

// Replaces every match by the literal replacement; returns the number of
// replacements. On failure the text is unchanged.
QUARN_EXPORT int TextReplaceRegExp(StringT<wchar_t>& text, const StringT<wchar_t>& pattern,
                                   const StringT<wchar_t>& replace, bool ignoreCase);

// The first match that begins at or after start, from a global search over
// the whole text: its position, with its length in length; -1 and length 0
// when there is none. start only filters: a match that would begin at or
// after start inside an earlier match is not found ("aaa", "aa", 1 gives -1).
QUARN_EXPORT int TextFindRegExp(const LightStringT<wchar_t>& text, int start, const LightStringT<wchar_t>& pattern,
                                bool ignoreCase, int& length);

}  // namespace quarn
