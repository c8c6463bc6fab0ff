#include "quarn/eolliterals.h"

namespace quarn {

namespace {

template <class C>
struct EolChars {
  static constexpr C kCrLf[] = {C('\r'), C('\n'), C(0)};
  static constexpr C kCr[] = {C('\r'), C(0)};
  static constexpr C kLf[] = {C('\n'), C(0)};
};

}  // namespace

// Each view is built once, under the guard of its own function-local static,
// so a caller in another module's start-up code still finds it constructed.
template <class C>
const LightStringT<C>& EolLiteralsT<C>::CrLf() noexcept {
  static const LightStringT<C> s_Text(EolChars<C>::kCrLf, 2);
  return s_Text;
}

template <class C>
const LightStringT<C>& EolLiteralsT<C>::Cr() noexcept {
  static const LightStringT<C> s_Text(EolChars<C>::kCr, 1);
  return s_Text;
}

template <class C>
const LightStringT<C>& EolLiteralsT<C>::Lf() noexcept {
  static const LightStringT<C> s_Text(EolChars<C>::kLf, 1);
  return s_Text;
}

template struct EolLiteralsT<char>;
template struct EolLiteralsT<wchar_t>;

namespace {

// Loading the library constructs them, narrow first, each in the order CR LF, CR, LF.
struct EolLiteralsAtLoad {
  EolLiteralsAtLoad() noexcept {
    EolLiteralsT<char>::CrLf();
    EolLiteralsT<char>::Cr();
    EolLiteralsT<char>::Lf();
    EolLiteralsT<wchar_t>::CrLf();
    EolLiteralsT<wchar_t>::Cr();
    EolLiteralsT<wchar_t>::Lf();
  }
} s_EolLiteralsAtLoad;

}  // namespace

}  // namespace quarn
