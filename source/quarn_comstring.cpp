/*
 * Holds text as a BSTR that the string object frees in its destructor, converts it to and from the
 * library's strings, and turns failed COM results into exceptions. CheckComError gets its text
 * from GetMessageFromComError, which prefers the thread's error object to the system message.
 */
#include "quarn/comstring.h"

#include <memory>

#include "quarn/object.h"

namespace quarn {

namespace {

constexpr const char kModule[] = "source\\quarn_comstring";

struct BstrFree {
  void operator()(OLECHAR* bstr) const noexcept { SysFreeString(bstr); }
};
using BstrHolder = std::unique_ptr<OLECHAR, BstrFree>;

}  // namespace

ComString::ComString(const LightStringT<wchar_t>& s) : m_bstr(Copy_(s.GetBuffer(), s.GetLength())) {}

ComString::~ComString() { SysFreeString(m_bstr); }

int ComString::Length() const noexcept { return ComStrLen(m_bstr); }

ComString::operator StringT<wchar_t>() const { return StringT<wchar_t>(m_bstr, Length()); }

ComString::operator StringT<char>() const {
  StringT<char> s;
  s.CopyCP(0, m_bstr, Length());
  return s;
}

// Empty text becomes a null BSTR, which COM treats as an empty string; ComStrLen and SysFreeString
// both accept it.
BSTR ComString::Copy_(const wchar_t* src, int nLen) {
  QUARN_ASSERT_IN(kModule, nLen >= 0);
  QUARN_ASSERT_IN(kModule, src != 0 || nLen == 0);
  if (src != nullptr && nLen != 0) return SysAllocStringLen(src, static_cast<unsigned int>(nLen));
  return nullptr;
}

BSTR ComString::Copy_(const char* src, int nLen) {
  // Checked before converting: the conversion must not see a bad range either.
  QUARN_ASSERT_IN(kModule, nLen >= 0);
  QUARN_ASSERT_IN(kModule, src != 0 || nLen == 0);
  StringT<wchar_t> wide;
  wide.CopyCP(0, src, nLen);
  return Copy_(wide.GetBuffer(), wide.GetLength());
}

// The length comes from the BSTR's own prefix, so embedded zeros count. An ordinary wide string
// has no such prefix and must not be passed here.
int ComStrLen(const wchar_t* bstr) noexcept {
  return bstr != nullptr ? static_cast<int>(SysStringLen(const_cast<BSTR>(bstr))) : 0;
}

StringT<wchar_t> GetMessageFromComError(long hr) {
  StringT<wchar_t> message;
  // Taking the thread's error object also clears it.
  CoPtr<IErrorInfo> pErrorInfo;
  if (GetErrorInfo(0, pErrorInfo.Receive()) == S_OK && !pErrorInfo.IsEmpty()) {
    BSTR description = nullptr;
    HRESULT hrDescription = pErrorInfo->GetDescription(&description);
    // Frees the description on every path, even if copying it throws.
    BstrHolder holder(description);
    if (SUCCEEDED(hrDescription)) {
      int nLength = ComStrLen(description);
      if (nLength > 0) message = StringT<wchar_t>(description, nLength);
    }
  }
  // Also reached when an error object exists but its description is empty.
  if (message.IsEmpty()) {
    char buffer[10240];
    int n = GetSysMessage(buffer, static_cast<int>(sizeof buffer), static_cast<DWORD>(hr));
    if (n > 0) message.Copy(buffer, n);
  }
  return message;
}

// Success codes other than S_OK, such as S_FALSE, come back unchanged.
long CheckComError(long hr) {
  if (FAILED(static_cast<HRESULT>(hr))) {
    StringT<wchar_t> message = GetMessageFromComError(hr);
    // As plain text: a '%' in the message is a character, not a format.
    ThrowSysErrorText_(static_cast<DWORD>(hr), message.GetBuffer(), message.GetLength());
  }
  return hr;
}

}  // namespace quarn
