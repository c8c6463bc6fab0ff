// StringIteratorT: a reading position in a string, and the integer
// reading of the strings.
#pragma once

#include <cstdint>
#include <type_traits>

#include "quarn/platform/strings/charclass.h"
#include "quarn/platform/strings/internal.h"
#include "quarn/platform/strings/lightstring.h"

namespace quarn {

// ---------------------------------------------------------------------------
// StringIteratorT: a reading position in a string it does not own.

template <class C>
class StringIteratorT {
 public:
  StringIteratorT(const C* p, int n) noexcept : m_pStart(p), m_pCur(p), m_pEnd(p + n) {}
  explicit StringIteratorT(const LightStringT<C>& s) noexcept : StringIteratorT(s.GetBuffer(), s.GetLength()) {}

  bool IsEnd() const noexcept { return m_pCur >= m_pEnd; }
  int GetPosition() const noexcept { return static_cast<int>(m_pCur - m_pStart); }
  int GetRemaining() const noexcept { return static_cast<int>(m_pEnd - m_pCur); }
  const C* GetCurrent() const noexcept { return m_pCur; }
  // The character at the position, or 0 at the end.
  C Peek() const noexcept { return IsEnd() ? C(0) : *m_pCur; }
  bool GetChar(C& c) noexcept {
    if (IsEnd()) return false;
    c = *m_pCur++;
    return true;
  }
  // Consumes c when it comes next.
  bool Skip(C c) noexcept {
    if (IsEnd() || *m_pCur != c) return false;
    ++m_pCur;
    return true;
  }
  void SkipSpaces() noexcept {
    while (m_pCur < m_pEnd && IsSpace(*m_pCur)) ++m_pCur;
  }

  // Reads an optional sign and the digits of an integer in a radix 2..36
  // (either letter case); for 16 and 2 a "0x" or "0b" prefix may follow the
  // sign. Fails, leaving the position and value, on no digits or overflow.
  template <class T>
  bool _GetInt(T& value, int nRadix) {
    static_assert(std::is_integral_v<T>, "_GetInt reads integers");
    QUARN_ASSERT_IN(strings_internal::kModule, 2 <= nRadix && nRadix <= 36);
    const C* p = m_pCur;
    int n = strings_internal::ParseInteger_<C>([p](int i) { return p[i]; }, GetRemaining(), nRadix, value);
    if (n < 0) return false;
    m_pCur += n;
    return true;
  }

 private:
  const C* m_pStart;
  const C* m_pCur;
  const C* m_pEnd;
};

}  // namespace quarn
