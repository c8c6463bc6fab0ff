// COM strings and COM errors: ComString owns one BSTR; CheckComError turns a
// failed HRESULT into an exception with the best message available.
#pragma once

#include "quarn/platform/com.h"
#include "quarn/platform/strings.h"

namespace quarn {

// Owns one BSTR, or null, which stands for the empty string: no BSTR is ever
// allocated for empty text. Not copied or assigned; pass it by reference.
class QUARN_EXPORT ComString {
 public:
  ComString() noexcept : m_bstr(nullptr) {}
  // A new BSTR with the characters of s (null for an empty view).
  explicit ComString(const LightStringT<wchar_t>& s);
  ComString(const ComString&) = delete;
  ComString& operator=(const ComString&) = delete;
  ~ComString();

  // The BSTR itself, not a copy: for passing as an input argument to COM calls.
  BSTR bstr() const noexcept { return m_bstr; }
  // The stored length, embedded zeros included.
  int Length() const noexcept;

  operator StringT<wchar_t>() const;
  // Converted through the default ANSI code page (code page 0).
  operator StringT<char>() const;

  // A new BSTR of nLen characters from src, or null when nLen is 0.
  [[nodiscard]] static BSTR Copy_(const wchar_t* src, int nLen);
  // The same, src converted to UTF-16 through code page 0 first.
  [[nodiscard]] static BSTR Copy_(const char* src, int nLen);

 private:
  BSTR m_bstr;
};

// SysStringLen of bstr, or 0 for null.
QUARN_EXPORT int ComStrLen(const wchar_t* bstr) noexcept;

// hr itself when it is not a failure code (S_FALSE passes); otherwise throws
// the system-error exception with hr and GetMessageFromComError(hr). The code
// is read as the 32-bit HRESULT it is, whatever the width of long.
QUARN_EXPORT long CheckComError(long hr);

// The calling thread's error description when a component left one (taking
// it, so a second call no longer sees it), else the system's text for hr;
// empty when neither has text.
QUARN_EXPORT StringT<wchar_t> GetMessageFromComError(long hr);

}  // namespace quarn
