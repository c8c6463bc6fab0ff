/*
 * Builds the library's exception objects and the functions that throw them, keeping the bare
 * message apart from the fuller text that what() returns. Narrow printf-style text is formatted
 * straight into the message, while wide text is formatted or taken as it stands and then converted
 * to UTF-8 for SysErrorException, which adds the code in hex. GetSysMessage stands apart: it looks
 * a code up in a constant table, and none of the throwing functions calls it, so a system wording
 * reaches an exception only if the caller passes it in.
 */
#include "quarn/platform/exceptions.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "quarn/platform/utf.h"

namespace quarn {

// The message is copied into m_sMessage and then moved into m_sWhat, so m_sMessage has to be
// initialised first. Member declaration order decides that, not the order written here.
Exception::Exception(std::string message) : m_sMessage(message), m_sWhat(std::move(message)) {}
Exception::Exception(std::string message, std::string what)
    : m_sMessage(std::move(message)), m_sWhat(std::move(what)) {}
Exception::~Exception() = default;
const char* Exception::what() const noexcept { return m_sWhat.c_str(); }

AssertException::AssertException(const char* expression, const char* module, int line)
    : Exception(expression, std::string("Assertion failed: ") + expression + " (" + module + ", line " +
                                std::to_string(line) + ")"),
      m_sExpression(expression),
      m_sModule(module),
      m_nLine(line) {}
AssertException::~AssertException() = default;

namespace {

// Pads to eight digits, so 5 gives "0x00000005". That takes 11 bytes with the terminator and fits
// the buffer for every 32-bit code.
std::string HexCode(DWORD code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
  return buf;
}

}  // namespace

// The exported signature takes the text by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
SysErrorException::SysErrorException(DWORD code, std::string message)
    : Exception(message, message.empty() ? "Error " + HexCode(code) : message + " (" + HexCode(code) + ")"),
      m_nCode(code) {}
SysErrorException::~SysErrorException() = default;

// The count is the number of bytes still missing, not the size of the whole read.
ReadBeyondEndOfStreamException::ReadBeyondEndOfStreamException(const char* where, int count)
    : Exception(std::string("Read beyond end of stream in ") + where + ": " + std::to_string(count) +
                " more byte(s) wanted"),
      m_nCount(count) {}
ReadBeyondEndOfStreamException::~ReadBeyondEndOfStreamException() = default;

void ThrowAssertException(const char* expression, const char* module, int line) {
  throw AssertException(expression, module, line);
}

// Formats twice: the first pass only measures, the second writes into a string of exactly that
// length. An empty result or a formatting error (n of 0 or below) throws an exception with an
// empty message.
void ThrowException(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up a va_list, so it works on a copy and leaves args fresh for the writing pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  throw Exception(std::move(text));
}

// Null text or a length of 0 or less gives an empty message, and what() then reads "Error
// 0x80004005" instead of text followed by the code in brackets.
void ThrowSysErrorText_(DWORD code, const wchar_t* text, int nLength) {
  throw SysErrorException(code, detail::Utf16ToUtf8(text, text != nullptr && nLength > 0 ? nLength : 0));
}

void ThrowSysError(DWORD code, const wchar_t* format, ...) {
  // Format into UTF-16 code units held in wchar_t, then make UTF-8 for what().
  std::vector<wchar_t> buf(256);
  // Only a format that is exactly one of these two strings takes this path; "%s." goes through the
  // translation below.
  if (std::wcscmp(format, L"%ls") == 0 || std::wcscmp(format, L"%s") == 0) {
    // Plain text handed over as is: no formatting pass that could reject
    // surrogate code units.
    va_list args;
    va_start(args, format);
    const wchar_t* text = va_arg(args, const wchar_t*);
    va_end(args);
    ThrowSysErrorText_(code, text, text != nullptr ? static_cast<int>(std::wcslen(text)) : 0);
  } else {
    // The format follows the Windows wide printf: %s takes a wide string and
    // %S a narrow one; the C library reads them the other way round.
    std::wstring fmt;
    // Copies the format and rewrites only the conversions that differ: "%-8s" becomes "%-8ls" and
    // "%S" becomes "%s". "%ls" and "%ld" pass unchanged, since their 'l' is neither s nor S and is
    // copied on the next rounds.
    for (const wchar_t* p = format; *p != 0; ++p) {
      fmt += *p;
      if (*p != L'%') continue;
      // Flags, width and precision are skipped to reach the conversion letter. The test for 0 is
      // needed because wcschr also finds the terminator of its search string.
      const wchar_t* q = p + 1;
      while (*q != 0 && std::wcschr(L"-+ #0123456789.*", *q) != nullptr) ++q;
      fmt.append(p + 1, q);
      p = q - 1;
      // Both percent signs are consumed together, otherwise the second would be taken as the start
      // of a new conversion.
      if (*q == L'%') {
        fmt += L'%';
        p = q;
      } else if (*q == L's') {
        fmt += L"ls";
        p = q;
      } else if (*q == L'S') {
        fmt += L"s";
        p = q;
      }
    }
    // vswprintf reports no needed length, only a negative value, so the buffer grows until the
    // text fits. The argument list is restarted for each try because the previous one used it up.
    for (;;) {
      va_list args;
      va_start(args, format);
      int n = std::vswprintf(buf.data(), buf.size(), fmt.c_str(), args);
      va_end(args);
      if (n >= 0 && static_cast<size_t>(n) < buf.size()) {
        buf.resize(static_cast<size_t>(n));
        break;
      }
      // A format that can never succeed also returns a negative value, so growth has to end. Sizes
      // run 256, 1024 and so on up to 2^26 units; if that fails too, the message is left empty and
      // the code alone is reported.
      if (buf.size() > (1u << 24)) {
        buf.clear();
        break;
      }
      buf.resize(buf.size() * 4);
    }
  }
  throw SysErrorException(code, detail::Utf16ToUtf8(buf.data(), static_cast<int>(buf.size())));
}

namespace {

struct SysMessage {
  DWORD code;
  const char* text;
};

// The system texts for the codes the library meets, as Windows words them.
constexpr SysMessage kSysMessages[] = {
    {0x00000000u, "The operation completed successfully."},
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004003u, "Invalid pointer"},
    {0x80004004u, "Operation aborted"},
    {0x80004005u, "Unspecified error"},
    {0x8000FFFFu, "Catastrophic failure"},
    {0x80070005u, "Access is denied."},
    {0x80070006u, "The handle is invalid."},
    {0x8007000Eu, "Not enough memory resources are available to complete this operation."},
    {0x80070057u, "The parameter is incorrect."},
    {0x80040110u, "Class does not support aggregation (or class object is remote)"},
    {0x80040111u, "ClassFactory cannot supply requested class"},
    {0x80040154u, "Class not registered"},
    {0x800401F0u, "CoInitialize has not been called."},
    {0x80010106u, "Cannot change thread mode after it is set."},
    {0x800A1399u, "Syntax error in regular expression"},
    {0x800A139Au, "Expected quantifier in regular expression"},
    {0x800A139Bu, "Expected ']' in regular expression"},
    {0x800A139Cu, "Expected ')' in regular expression"},
    {0x800A139Eu, "Unexpected quantifier"},
};

}  // namespace

// Returns the number of characters written without the terminator. An unknown code gives 0 and an
// empty string; a null buffer or a size of 0 or less gives 0 with nothing written.
int GetSysMessage(char* buffer, int size, DWORD code) {
  if (buffer == nullptr || size <= 0) return 0;
  const char* text = nullptr;
  for (const SysMessage& m : kSysMessages)
    if (m.code == code) text = m.text;
  // Win32 error codes wrapped as HRESULTs (0x8007xxxx) and plain ones share texts.
  if (text == nullptr && (code & 0xFFFF0000u) == 0x80070000u) {
    for (const SysMessage& m : kSysMessages)
      if ((m.code & 0xFFFF0000u) == 0x80070000u && (m.code & 0xFFFFu) == (code & 0xFFFFu)) text = m.text;
  }
  // A plain code is matched on the low 16 bits of the 0x8007 entries: 5 finds 0x80070005, "Access
  // is denied."
  if (text == nullptr && code < 0x10000u) {
    for (const SysMessage& m : kSysMessages)
      if ((m.code & 0xFFFF0000u) == 0x80070000u && (m.code & 0xFFFFu) == code) text = m.text;
  }
  if (text == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  int n = static_cast<int>(std::strlen(text));
  // Long texts are cut to leave room for the terminator: with size 7, "Access is denied." becomes
  // "Access" and 6 is returned.
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, text, static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

}  // namespace quarn
