// The regular-expression component: the class RegExp and its interfaces
// IRegExp2, IMatchCollection2 and IMatch2, with the published identifiers and
// slot orders. Create it with CoCreateInstance(uuidT<RegExp>::uuid(), ...).
//
// The platform layer's own implementation (registered while the library is
// loaded) matches with a JavaScript-like dialect:
// - Test and Execute compile the pattern on first use after a change of the
//   pattern or a flag; an invalid pattern fails them with 0x800A139C (missing
//   ')'), 0x800A139B (missing ']'), 0x800A139A or 0x800A139E (quantifier
//   errors) or 0x800A1399, and leaves the engine's message as the thread's
//   error information (GetErrorInfo).
// - Positions and lengths count UTF-16 units; a surrogate pair is two units and
//   '.' matches one unit. '.' matches everything but LF; '$' matches only at
//   the very end unless Multiline is set. With Multiline, '^' and '$' also
//   match at line ends, which are JavaScript's: LF, CR, U+2028 and U+2029,
//   each alone (between the CR and the LF of CR LF both match).
// - \d \w \s \b and their negations have their ASCII meaning, also when
//   ignoring case. For \d \w \b that is JavaScript's; \s is NOT: it is only
//   [\t\n\v\f\r ], where JavaScript's also has the Unicode spaces (NBSP
//   U+00A0, U+2028, U+FEFF, ...), and \S matches those.
// - Ignoring case folds every script (é/É, σ/ς/Σ, д/Д) and pairs characters
//   as JavaScript does without the u flag, by their simple uppercase: KELVIN
//   SIGN, OHM SIGN, ANGSTROM SIGN, THETA SYMBOL U+03F4, LONG S, CAPITAL SHARP S
//   and Greek letters with ypogegrammeni match only themselves, in literals
//   and classes. The case pairs are those of the engine's Unicode version
//   (14.0); pairs added later (such as U+0264/U+A7CB) do not fold.
// - Further differences from JavaScript, known and kept:
//   - an iteration of a quantified group that matches empty is not rejected:
//     '(a?|b)*' on "bb" matches (0,0) (1,0) (2,0), JavaScript's (0,2) (2,0);
//   - captures inside a repeated group keep what an earlier iteration took:
//     '(?:(a)|b)+\1' on "abx" matches at 1 length 1, JavaScript's at 0 length 2;
//   - a back reference ignoring case also takes the wider Unicode pairs:
//     '(k)\1' matches k and KELVIN SIGN, '(s)\1' s and LONG S, which
//     JavaScript keeps apart;
//   - a lookbehind must have a fixed length in each alternative and holds no
//     back reference: '(?<=a+)b' and '(?<=\1(a))b' fail to compile;
//   - some forms JavaScript rejects are accepted: a quantified lookbehind
//     '(?<=a)?b', possessive quantifiers 'a++' 'a*+', and the groups
//     '(?>...)', '(?|...)', '(?#...)' (a comment, up to the first ')') and
//     inline options '(?i)'. The engine's other syntax is rejected as
//     JavaScript rejects it: verbs such as '(*ACCEPT)' or '(*CR)' with
//     0x800A139E, recursion '(?R)' '(?1)', callouts '(?C1)', conditionals
//     '(?(1)a|b)' and the name forms '(?P<n>...)' '(?P=n)' '(?&n)'
//     '(?'n'...)' with 0x800A1399.
// - Global: Execute yields all matches in ascending, non-overlapping order; an
//   empty match moves the search on by one unit, as JavaScript does. Without
//   it, only the first match.
// - A null BSTR is the empty string.
// - Replace, SubMatches and _NewEnum are not implemented (E_NOTIMPL).
#pragma once

#include "quarn/platform/com.h"

// Replace takes the replacement by value. The VARIANT type is only declared
// on this side; the slot is kept so the layout stays the component's.
#if defined(_WIN32)
using RegExpReplaceArg_ = VARIANT;
#else
using RegExpReplaceArg_ = VARIANT*;
#endif

struct IRegExp2 : IDispatch {
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_Pattern(BSTR* pPattern) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE put_Pattern(BSTR pattern) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_IgnoreCase(VARIANT_BOOL* pIgnoreCase) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE put_IgnoreCase(VARIANT_BOOL ignoreCase) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_Global(VARIANT_BOOL* pGlobal) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE put_Global(VARIANT_BOOL global) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_Multiline(VARIANT_BOOL* pMultiline) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE put_Multiline(VARIANT_BOOL multiline) = 0;
  // The matches of the source string: an object that offers IMatchCollection2.
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Execute(BSTR sourceString, IDispatch** ppMatches) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Test(BSTR sourceString, VARIANT_BOOL* pMatch) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE Replace(BSTR sourceString, RegExpReplaceArg_ replaceVar,
                                                          BSTR* pDestString) = 0;

 protected:
  ~IRegExp2() = default;
};

struct IMatchCollection2 : IDispatch {
  // The match at index (0 .. count - 1): an object that offers IMatch2.
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_Item(LONG index, IDispatch** ppMatch) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* pCount) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** ppEnum) = 0;

 protected:
  ~IMatchCollection2() = default;
};

struct IMatch2 : IDispatch {
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* pValue) = 0;
  // In UTF-16 units from the start of the searched string.
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_FirstIndex(LONG* pFirstIndex) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_Length(LONG* pLength) = 0;
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE get_SubMatches(IDispatch** ppSubMatches) = 0;

 protected:
  ~IMatch2() = default;
};

// The platform layer's own class also offers IRegExpFindAll_: the matches
// Execute gives, found straight in the caller's text, with no BSTR made of
// it and no COM object per match. Another implementation of the class need
// not offer it; callers then use Execute.
struct IRegExpFindAll_ : IUnknown {
  // Execute on the nLength units at pText (null when nLength is 0): the same
  // matches in the same order, the same failure codes and error information.
  // *ppMatches receives each match's first index and length, one after the
  // other, *pnMatches the number of matches; they stay valid until the next
  // call of the object or its release. The text is only read during the call.
  [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE FindAll_(const OLECHAR* pText, UINT nLength, const LONG** ppMatches,
                                                           UINT* pnMatches) = 0;

 protected:
  ~IRegExpFindAll_() = default;
};

// The class itself: only its identifier is public.
struct RegExp;

QUARN_DEFINE_UUID(RegExp, "3F4DACA4-160D-11D2-A8E9-00104B365C9F");
QUARN_DEFINE_UUID(IRegExp2, "3F4DACB0-160D-11D2-A8E9-00104B365C9F");
QUARN_DEFINE_UUID(IMatch2, "3F4DACB1-160D-11D2-A8E9-00104B365C9F");
QUARN_DEFINE_UUID(IMatchCollection2, "3F4DACB2-160D-11D2-A8E9-00104B365C9F");
QUARN_DEFINE_UUID(IRegExpFindAll_, "F9F69E72-AB43-4D72-B8CE-273896115512");
