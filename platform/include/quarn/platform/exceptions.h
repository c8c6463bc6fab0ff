// Failure reporting: one exception hierarchy, derived from std::exception.
#pragma once

#include <exception>
#include <string>

#include "quarn/platform/wintypes.h"

namespace quarn {

// Base of every exception the library throws; what() is one readable line.
class QUARN_EXPORT Exception : public std::exception {
 public:
  explicit Exception(std::string message);
  ~Exception() override;
  const char* what() const noexcept override;
  // The message without any decoration.
  const std::string& GetMessage() const noexcept { return m_sMessage; }

 protected:
  Exception(std::string message, std::string what);

 private:
  std::string m_sMessage;
  std::string m_sWhat;
};

// A broken precondition: the expression text as written, the module and the line.
class QUARN_EXPORT AssertException : public Exception {
 public:
  AssertException(const char* expression, const char* module, int line);
  ~AssertException() override;
  const std::string& GetExpression() const noexcept { return m_sExpression; }
  const std::string& GetModule() const noexcept { return m_sModule; }
  int GetLine() const noexcept { return m_nLine; }

 private:
  std::string m_sExpression;
  std::string m_sModule;
  int m_nLine;
};

// A system or COM failure: the code and the system's or component's message.
class QUARN_EXPORT SysErrorException : public Exception {
 public:
  SysErrorException(DWORD code, std::string message);
  ~SysErrorException() override;
  DWORD GetCode() const noexcept { return m_nCode; }

 private:
  DWORD m_nCode;
};

// Reading past the end of a stream.
class QUARN_EXPORT ReadBeyondEndOfStreamException : public Exception {
 public:
  ReadBeyondEndOfStreamException(const char* where, int count);
  ~ReadBeyondEndOfStreamException() override;
  int GetCount() const noexcept { return m_nCount; }

 private:
  int m_nCount;
};

[[noreturn]] QUARN_EXPORT void ThrowAssertException(const char* expression, const char* module, int line);
// printf-style format; the library passes %s arguments.
[[noreturn]] QUARN_EXPORT void ThrowException(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The wide format is printf-style as well; pass L"%ls" and the text to hand
// over a message that must not be interpreted.
[[noreturn]] QUARN_EXPORT void ThrowSysError(DWORD code, const wchar_t* format, ...);
// The same with the message handed over as counted plain text, so that a
// message with embedded NULs arrives whole.
[[noreturn]] QUARN_EXPORT void ThrowSysErrorText_(DWORD code, const wchar_t* text, int nLength);
// The system's message text for a code into a narrow buffer; returns its length.
QUARN_EXPORT int GetSysMessage(char* buffer, int size, DWORD code);

}  // namespace quarn

// Tests a precondition in place; the module name is the caller's, as the
// library's assertion messages name it ("source\quarn_HashTables").
#define QUARN_ASSERT_IN(module, expr) ((expr) ? (void)0 : ::quarn::ThrowAssertException(#expr, module, __LINE__))
