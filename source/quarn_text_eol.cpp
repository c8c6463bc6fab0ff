// End-of-line formats.
#include "quarn/eol.h"

#include "quarn/eolliterals.h"
#include "quarn/platform/streams.h"

#include "quarn_text_internal.h"

namespace quarn {

using text_internal::kModule;

namespace {

template <class C>
struct EolTexts {
  static constexpr C kSpace[] = {C(' '), C(0)};
};

}  // namespace

template <class C>
LightStringT<C> GetEOL(EolFormat eolFormat) {
  if (eolFormat == eolCRLF) return EolLiteralsT<C>::CrLf();
  if (eolFormat == eolCR) return EolLiteralsT<C>::Cr();
  if (eolFormat == eolLF) return EolLiteralsT<C>::Lf();
  QUARN_ASSERT_IN(kModule, eolFormat == eolSpace);
  return LightStringT<C>(EolTexts<C>::kSpace, 1);
}

// The text between breaks is copied as whole runs rather than character by
// character; the output stream grows geometrically, so the conversion is
// linear in the text.
template <class C>
void AdaptEOL(const StringT<C>& src, StringT<C>& dst, EolFormat eolFormat) {
  const LightStringT<C>& crLf = EolLiteralsT<C>::CrLf();
  const LightStringT<C>& cr = EolLiteralsT<C>::Cr();
  const LightStringT<C>& lf = EolLiteralsT<C>::Lf();
  // The characters that start a break: those of CR LF.
  const LightStringT<C>& breakChars = crLf;

  MemTextReadStreamT<C> in(src);
  DynamicMemTextWriteStreamT<C> out;
  DynamicMemTextWriteStreamCore<C>& core = out.GetCore_();
  const C* pText = in.GetText().GetBuffer();
  while (!in.IsEof()) {
    if (in.GetIf(crLf) || in.GetIf(cr) || in.GetIf(lf)) {
      LightStringT<C> eol = GetEOL<C>(eolFormat);
      core.WriteChars(eol.GetBuffer(), eol.GetLength());
      continue;
    }
    int nStart = in.GetCharPosition();
    in.SkipUntilOneOf(breakChars);
    core.WriteChars(pText + nStart, in.GetCharPosition() - nStart);
  }
  dst = out.GetText();
}

template QUARN_EXPORT LightStringT<char> GetEOL<char>(EolFormat);
template QUARN_EXPORT LightStringT<wchar_t> GetEOL<wchar_t>(EolFormat);
template QUARN_EXPORT void AdaptEOL<char>(const StringT<char>&, StringT<char>&, EolFormat);
template QUARN_EXPORT void AdaptEOL<wchar_t>(const StringT<wchar_t>&, StringT<wchar_t>&, EolFormat);

}  // namespace quarn
