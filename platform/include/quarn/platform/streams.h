// The stream library: byte and text stream interfaces, the memory stream
// objects over them, and debug printing of objects to a text stream.
//
// The interfaces are COM interfaces. TextReadStreamT<C> extends the byte
// read stream ReadStreamT<null_t>, TextWriteStreamT<C> the byte write stream
// WriteStreamT<null_t>. Every failure is an exception; the text readers
// (Get..., IsNext, GetIf) report with their result whether the text was
// there, and leave the position where it was when it was not.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "quarn/object.h"
#include "quarn/platform/streamcores.h"
#include "quarn/platform/strings.h"

namespace quarn {

// The byte streams exist only over null_t (no element type).
template <class T>
struct ReadStreamT;
template <class T>
struct WriteStreamT;

// Reading bytes. Origins of Seek: dirBegin, dirCur, dirEnd (0, 1, 2).
template <>
struct ReadStreamT<null_t> : public IUnknown {
  // At or past the end.
  virtual bool STDMETHODCALLTYPE IsEof() const = 0;
  virtual int STDMETHODCALLTYPE GetPosition() const = 0;
  virtual std::int64_t STDMETHODCALLTYPE GetPosition64() const = 0;
  // Exactly nByteCount bytes, or the read-past-end error.
  virtual void STDMETHODCALLTYPE Read(void* pBytes, int nByteCount) = 0;
  // Returns the new position.
  virtual int STDMETHODCALLTYPE Seek(int nOffset, int Dir) = 0;
  virtual std::int64_t STDMETHODCALLTYPE Seek64(std::int64_t nOffset, int Dir) = 0;
  // Up to nByteCount bytes; returns how many.
  virtual int STDMETHODCALLTYPE ReadSome(void* pBytes, int nByteCount) = 0;

 protected:
  ~ReadStreamT() = default;
};

// Writing bytes.
template <>
struct WriteStreamT<null_t> : public IUnknown {
  // At or past the length.
  virtual bool STDMETHODCALLTYPE IsEof() const = 0;
  virtual void STDMETHODCALLTYPE Flush() = 0;
  virtual int STDMETHODCALLTYPE GetPosition() const = 0;
  virtual std::int64_t STDMETHODCALLTYPE GetPosition64() const = 0;
  virtual int STDMETHODCALLTYPE Seek(int nOffset, int Dir) = 0;
  virtual std::int64_t STDMETHODCALLTYPE Seek64(std::int64_t nOffset, int Dir) = 0;
  // Returns the count written.
  virtual int STDMETHODCALLTYPE WriteSome(const void* pBytes, int nByteCount) = 0;
  virtual void STDMETHODCALLTYPE Write(const void* pBytes, int nByteCount) = 0;

 protected:
  ~WriteStreamT() = default;
};

// Reading text of char or wchar_t.
template <class C>
struct TextReadStreamT : public ReadStreamT<null_t> {
  // The next character; false at the end.
  virtual bool STDMETHODCALLTYPE GetChar(C& c) = 0;
  // TextLiterals<C>::True() or "t" is true, False() or "f" false, otherwise
  // an integer (non-zero is true).
  virtual bool STDMETHODCALLTYPE GetBool(bool& b) = 0;
  // Numbers: an optional sign, then decimal digits or the radix prefix
  // "0x" and hexadecimal digits; floating-point numbers also take a
  // fraction, an exponent, "inf" and "nan". No white space is skipped.
  // False, with the value unchanged, when no number is there or it does not
  // fit the type.
  virtual bool STDMETHODCALLTYPE GetShort(short& v) = 0;
  virtual bool STDMETHODCALLTYPE GetUShort(unsigned short& v) = 0;
  virtual bool STDMETHODCALLTYPE GetInt(int& v) = 0;
  virtual bool STDMETHODCALLTYPE GetUInt(unsigned int& v) = 0;
  virtual bool STDMETHODCALLTYPE GetInt64(std::int64_t& v) = 0;
  virtual bool STDMETHODCALLTYPE GetUInt64(std::uint64_t& v) = 0;
  virtual bool STDMETHODCALLTYPE GetULong(ULONG& v) = 0;
  virtual bool STDMETHODCALLTYPE GetFloat(float& v) = 0;
  virtual bool STDMETHODCALLTYPE GetDouble(double& v) = 0;
  // The next character, or TextLiterals<C>::EofChar() at the end (without
  // moving).
  virtual C STDMETHODCALLTYPE GetChar() = 0;

  // The characters before the next delimiter (or before any character of
  // the set) into s; the delimiter stays in the stream. False when the end
  // came first: s then holds the rest and the stream is at its end.
  virtual bool STDMETHODCALLTYPE GetStringUntil(StringT<C>& s, C cDelimiter) = 0;
  virtual bool STDMETHODCALLTYPE GetStringUntilOneOf(StringT<C>& s, const LightStringT<C>& delimiters) = 0;
  // The rest of the line into s, without its line end (CR LF, CR or LF),
  // which is consumed. False, with s unchanged, at the end of the stream.
  virtual bool STDMETHODCALLTYPE GetLine(StringT<C>& s) = 0;
  // The same without keeping the text.
  virtual bool STDMETHODCALLTYPE SkipUntil(C cDelimiter) = 0;
  virtual bool STDMETHODCALLTYPE SkipUntilOneOf(const LightStringT<C>& delimiters) = 0;
  virtual bool STDMETHODCALLTYPE SkipLine() = 0;

  // Whether the coming text is the character, a character the predicate
  // accepts, or the string; IsNext does not move, GetIf consumes the text
  // when it is there.
  virtual bool STDMETHODCALLTYPE IsNext(C c) = 0;
  virtual bool STDMETHODCALLTYPE IsNext(const tolm::MatchMethodT<C>& match) = 0;
  virtual bool STDMETHODCALLTYPE IsNext(const C* zstr) = 0;
  virtual bool STDMETHODCALLTYPE IsNext(const LightStringT<C>& s) = 0;
  virtual bool STDMETHODCALLTYPE GetIf(C c) = 0;
  virtual bool STDMETHODCALLTYPE GetIf(const tolm::MatchMethodT<C>& match) = 0;
  virtual bool STDMETHODCALLTYPE GetIf(const C* zstr) = 0;
  virtual bool STDMETHODCALLTYPE GetIf(const LightStringT<C>& s) = 0;
  // A delimited string: the opening delimiter, the text, the same delimiter
  // again. The escape character takes the next character literally; when
  // the escape is the delimiter itself, a doubled delimiter stands for one.
  // s receives the text without delimiters and escapes. False, with s and
  // the position unchanged, when no delimiter opens the string or none
  // closes it.
  virtual bool STDMETHODCALLTYPE GetDelimitedString(StringT<C>& s, C cDelimiter, C cEscape) = 0;

  // Positions, reads and seeks counted in characters.
  virtual int STDMETHODCALLTYPE GetCharPosition() const = 0;
  virtual void STDMETHODCALLTYPE ReadChars(C* dst, int count) = 0;
  virtual int STDMETHODCALLTYPE SeekChars(int nOffset, int Dir) = 0;

 protected:
  ~TextReadStreamT() = default;
};

// Writing text of char or wchar_t. Text output turns every line end into
// CR LF and indents each new line by the current indentation.
template <class C>
struct TextWriteStreamT : public WriteStreamT<null_t> {
  // TextLiterals<C>::Crlf().
  virtual void STDMETHODCALLTYPE NewLine() = 0;

  // The formatting state.
  virtual int STDMETHODCALLTYPE GetRadix() const = 0;
  virtual bool STDMETHODCALLTYPE GetRadixPrefix() const = 0;
  virtual int STDMETHODCALLTYPE GetMinWidth() const = 0;
  virtual C STDMETHODCALLTYPE GetFillChar() const = 0;
  virtual int STDMETHODCALLTYPE GetIndentStep() const = 0;
  virtual int STDMETHODCALLTYPE GetIndentation() const = 0;
  virtual bool STDMETHODCALLTYPE GetSuppressIndentation() const = 0;
  // A line end closed the last text: the indentation goes before the next
  // output.
  virtual bool STDMETHODCALLTYPE IsLineStartPending() const = 0;

  // Indentation += / -= the indentation step.
  virtual void STDMETHODCALLTYPE Indent() = 0;
  virtual void STDMETHODCALLTYPE Unindent() = 0;

  virtual void STDMETHODCALLTYPE PutChar(C c) = 0;
  virtual void STDMETHODCALLTYPE PutBool(bool b) = 0;
  // The radix prefix (when set), fill up to the minimum width, then the
  // digits in the current radix. Floating-point numbers: decimal, no prefix.
  virtual void STDMETHODCALLTYPE PutShort(short v) = 0;
  virtual void STDMETHODCALLTYPE PutUShort(unsigned short v) = 0;
  virtual void STDMETHODCALLTYPE PutInt(int v) = 0;
  virtual void STDMETHODCALLTYPE PutUInt(unsigned int v) = 0;
  virtual void STDMETHODCALLTYPE PutInt64(std::int64_t v) = 0;
  virtual void STDMETHODCALLTYPE PutUInt64(std::uint64_t v) = 0;
  virtual void STDMETHODCALLTYPE PutULong(ULONG v) = 0;
  virtual void STDMETHODCALLTYPE PutFloat(float v) = 0;
  virtual void STDMETHODCALLTYPE PutDouble(double v) = 0;
  // A zero-terminated string (null writes nothing).
  virtual void STDMETHODCALLTYPE PutCString(const C* zstr) = 0;
  // Forwards to PutChars_.
  virtual void STDMETHODCALLTYPE PutChars(const C* src, int srcLen) = 0;
  virtual void STDMETHODCALLTYPE PutString(const LightStringT<C>& s) = 0;
  virtual void STDMETHODCALLTYPE PutString(const StringT<C>& s) = 0;
  // The forms that do the work: one character, and text with its line ends
  // converted.
  virtual void STDMETHODCALLTYPE PutChar_(C c) = 0;
  virtual void STDMETHODCALLTYPE PutChars_(const C* src, int srcLen) = 0;
  // The character count times, unchanged.
  virtual void STDMETHODCALLTYPE PutRepeated(C c, int count) = 0;

  // Each returns the previous value. The radix is 2 to 36.
  virtual int STDMETHODCALLTYPE SetRadix(int val) = 0;
  virtual bool STDMETHODCALLTYPE SetRadixPrefix(bool val) = 0;
  virtual int STDMETHODCALLTYPE SetMinWidth(int val) = 0;
  virtual C STDMETHODCALLTYPE SetFillChar(C val) = 0;
  virtual int STDMETHODCALLTYPE SetIndentStep(int val) = 0;
  virtual int STDMETHODCALLTYPE SetIndentation(int val) = 0;
  virtual bool STDMETHODCALLTYPE SetSuppressIndentation(bool val) = 0;

 protected:
  ~TextWriteStreamT() = default;
};

using ITextReadStreamA = TextReadStreamT<char>;
using ITextReadStreamW = TextReadStreamT<wchar_t>;
using ITextWriteStreamA = TextWriteStreamT<char>;
using ITextWriteStreamW = TextWriteStreamT<wchar_t>;

// Objects that can print a debugging description of themselves.
struct ITextDebugStreamable : public IUnknown {
  virtual void STDMETHODCALLTYPE dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream) = 0;

 protected:
  ~ITextDebugStreamable() = default;
};

template <class C>
class MemTextReadStreamT;
template <class C>
class DynamicMemTextWriteStreamT;

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::ReadStreamT<quarn::null_t>, "6DA0E5B0-1552-4D4A-A998-8BB85AA8737D");
QUARN_DEFINE_UUID(quarn::WriteStreamT<quarn::null_t>, "2A164AEA-E7B0-400D-8E37-E75A676EB9F4");
QUARN_DEFINE_UUID(quarn::ITextDebugStreamable, "F84E55D4-4D95-4869-9B6C-CD2DFCB3AB9A");
QUARN_DEFINE_UUID(quarn::TextReadStreamT<char>, "DBCEB231-D712-4C91-B1FA-E3D87D2EA533");
QUARN_DEFINE_UUID(quarn::TextReadStreamT<wchar_t>, "1B280170-BD74-4087-9423-3B852C07C372");
QUARN_DEFINE_UUID(quarn::TextWriteStreamT<char>, "6D87E76E-79FF-42DB-9978-3056B907DCDE");
QUARN_DEFINE_UUID(quarn::TextWriteStreamT<wchar_t>, "A4E6463D-0D63-4159-875F-B3929A47B82B");
// The memory stream classes answer their own identifiers with their text
// interface, so that a caller holding the interface can reach GetText().
QUARN_DEFINE_UUID(quarn::MemTextReadStreamT<char>, "419F0ED9-DDA5-40BE-A1BF-A8E4041AC1C6");
QUARN_DEFINE_UUID(quarn::MemTextReadStreamT<wchar_t>, "CD21DB46-5852-42FC-A67B-9EAF95B610FE");
QUARN_DEFINE_UUID(quarn::DynamicMemTextWriteStreamT<char>, "AFCAE1AB-D12D-464A-BF45-56E048ED29D4");
QUARN_DEFINE_UUID(quarn::DynamicMemTextWriteStreamT<wchar_t>, "1AA538E0-FF1E-461A-ABFC-CF914BD1F837");

namespace quarn {

// ---------------------------------------------------------------------------
// MemTextReadStreamT<C>: reads its own copy of a string (StringT shares the
// buffer, so the copy is cheap and the argument may go away at once).
//
// A COM object that may also live as a local object: its count starts at 1
// for whoever made it, and a local one is simply destroyed at scope end
// (counted pointers handed out meanwhile must be gone by then).

template <class C>
class MemTextReadStreamT final : public TextReadStreamT<C> {
  QUARN_UNKNOWN_IMPL(MemTextReadStreamT)

 public:
  explicit MemTextReadStreamT(const StringT<C>& s) : m_sText(s) { Open_(); }
  explicit MemTextReadStreamT(const LightStringT<C>& s) : m_sText(s) { Open_(); }
  explicit MemTextReadStreamT(const C* zstr) : m_sText(zstr) { Open_(); }
  MemTextReadStreamT(const C* p, int n) : m_sText(p, n) { Open_(); }
  ~MemTextReadStreamT() = default;

  [[nodiscard]] static CoPtr<MemTextReadStreamT> Create(const StringT<C>& s) {
    return CoPtr<MemTextReadStreamT>(new MemTextReadStreamT(s), false);
  }
  [[nodiscard]] static CoPtr<MemTextReadStreamT> Create(const LightStringT<C>& s) {
    return CoPtr<MemTextReadStreamT>(new MemTextReadStreamT(s), false);
  }

  const StringT<C>& GetText() const noexcept { return m_sText; }
  LONG GetRefCount_() const noexcept { return m_Unknown.GetRefCount_(); }

  // ReadStreamT<null_t>
  bool STDMETHODCALLTYPE IsEof() const override { return m_Core.IsEof(); }
  int STDMETHODCALLTYPE GetPosition() const override { return m_Core.GetPosition(); }
  std::int64_t STDMETHODCALLTYPE GetPosition64() const override { return m_Core.GetPosition(); }
  void STDMETHODCALLTYPE Read(void* pBytes, int nByteCount) override { m_Core.Read(pBytes, nByteCount); }
  int STDMETHODCALLTYPE Seek(int nOffset, int Dir) override { return m_Core.Seek(nOffset, Dir); }
  std::int64_t STDMETHODCALLTYPE Seek64(std::int64_t nOffset, int Dir) override { return m_Core.Seek64(nOffset, Dir); }
  int STDMETHODCALLTYPE ReadSome(void* pBytes, int nByteCount) override { return m_Core.ReadSome(pBytes, nByteCount); }

  // TextReadStreamT<C>
  bool STDMETHODCALLTYPE GetChar(C& c) override { return m_Core.GetChar(c); }
  bool STDMETHODCALLTYPE GetBool(bool& b) override {
    if (GetIf_(TextLiterals<C>::True()) || GetIf_(C('t'))) {
      b = true;
      return true;
    }
    if (GetIf_(TextLiterals<C>::False()) || GetIf_(C('f'))) {
      b = false;
      return true;
    }
    std::int64_t n = 0;
    if (!GetInteger_(n)) return false;
    b = n != 0;
    return true;
  }
  bool STDMETHODCALLTYPE GetShort(short& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetUShort(unsigned short& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetInt(int& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetUInt(unsigned int& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetInt64(std::int64_t& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetUInt64(std::uint64_t& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetULong(ULONG& v) override { return GetInteger_(v); }
  bool STDMETHODCALLTYPE GetFloat(float& v) override { return GetFloating_(v); }
  bool STDMETHODCALLTYPE GetDouble(double& v) override { return GetFloating_(v); }
  C STDMETHODCALLTYPE GetChar() override {
    C c;
    return m_Core.GetChar(c) ? c : TextLiterals<C>::EofChar();
  }

  bool STDMETHODCALLTYPE GetStringUntil(StringT<C>& s, C cDelimiter) override {
    int n = CountUntil_([cDelimiter](C c) { return c == cDelimiter; });
    TakeString_(s, n);
    return m_Core.GetCharsLeft<C>() > 0;
  }
  bool STDMETHODCALLTYPE GetStringUntilOneOf(StringT<C>& s, const LightStringT<C>& delimiters) override {
    int n = CountUntil_([&delimiters](C c) { return IsOneOf_(c, delimiters); });
    TakeString_(s, n);
    return m_Core.GetCharsLeft<C>() > 0;
  }
  bool STDMETHODCALLTYPE GetLine(StringT<C>& s) override {
    if (m_Core.GetCharsLeft<C>() == 0) return false;
    TakeString_(s, CountUntil_(IsLineEndChar_));
    SkipLineEnd_();
    return true;
  }
  bool STDMETHODCALLTYPE SkipUntil(C cDelimiter) override {
    m_Core.SkipChars<C>(CountUntil_([cDelimiter](C c) { return c == cDelimiter; }));
    return m_Core.GetCharsLeft<C>() > 0;
  }
  bool STDMETHODCALLTYPE SkipUntilOneOf(const LightStringT<C>& delimiters) override {
    m_Core.SkipChars<C>(CountUntil_([&delimiters](C c) { return IsOneOf_(c, delimiters); }));
    return m_Core.GetCharsLeft<C>() > 0;
  }
  bool STDMETHODCALLTYPE SkipLine() override {
    if (m_Core.GetCharsLeft<C>() == 0) return false;
    m_Core.SkipChars<C>(CountUntil_(IsLineEndChar_));
    SkipLineEnd_();
    return true;
  }

  bool STDMETHODCALLTYPE IsNext(C c) override { return IsNext_(c); }
  bool STDMETHODCALLTYPE IsNext(const tolm::MatchMethodT<C>& match) override {
    return m_Core.GetCharsLeft<C>() > 0 && match.Match(m_Core.PeekChar<C>(0));
  }
  bool STDMETHODCALLTYPE IsNext(const C* zstr) override { return IsNext_(LightStringT<C>(zstr)); }
  bool STDMETHODCALLTYPE IsNext(const LightStringT<C>& s) override { return IsNext_(s); }
  bool STDMETHODCALLTYPE GetIf(C c) override { return GetIf_(c); }
  bool STDMETHODCALLTYPE GetIf(const tolm::MatchMethodT<C>& match) override {
    if (!IsNext(match)) return false;
    m_Core.SkipChars<C>(1);
    return true;
  }
  bool STDMETHODCALLTYPE GetIf(const C* zstr) override { return GetIf_(LightStringT<C>(zstr)); }
  bool STDMETHODCALLTYPE GetIf(const LightStringT<C>& s) override { return GetIf_(s); }
  bool STDMETHODCALLTYPE GetDelimitedString(StringT<C>& s, C cDelimiter, C cEscape) override {
    if (!IsNext_(cDelimiter)) return false;
    int nLeft = m_Core.GetCharsLeft<C>();
    StringT<C> text;
    for (int i = 1; i < nLeft; ++i) {
      C c = m_Core.PeekChar<C>(i);
      if (c == cEscape && cEscape == cDelimiter) {
        // A doubled delimiter is one delimiter character; a single one closes.
        if (i + 1 < nLeft && m_Core.PeekChar<C>(i + 1) == cDelimiter) {
          text += cDelimiter;
          ++i;
          continue;
        }
        m_Core.SkipChars<C>(i + 1);
        s = std::move(text);
        return true;
      }
      if (c == cEscape) {
        if (++i == nLeft) break;  // an escape at the very end escapes nothing
        text += m_Core.PeekChar<C>(i);
        continue;
      }
      if (c == cDelimiter) {
        m_Core.SkipChars<C>(i + 1);
        s = std::move(text);
        return true;
      }
      text += c;
    }
    return false;
  }

  int STDMETHODCALLTYPE GetCharPosition() const override { return m_Core.GetCharPosition<C>(); }
  void STDMETHODCALLTYPE ReadChars(C* dst, int count) override { m_Core.ReadChars(dst, count); }
  int STDMETHODCALLTYPE SeekChars(int nOffset, int Dir) override { return m_Core.SeekChars<C>(nOffset, Dir); }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<TextReadStreamT<C>, ReadStreamT<null_t>>(this, riid, ppv);
    if (hr == E_NOINTERFACE) hr = QueryClass_<MemTextReadStreamT, TextReadStreamT<C>>(this, riid, ppv);
    return hr;
  }

 private:
  void Open_() noexcept { m_Core.Reset(m_sText.GetBuffer(), m_sText.GetLength() * static_cast<int>(sizeof(C))); }

  static bool IsLineEndChar_(C c) noexcept { return c == C('\r') || c == C('\n'); }
  static bool IsOneOf_(C c, const LightStringT<C>& set) noexcept {
    for (C d : set)
      if (d == c) return true;
    return false;
  }
  // The number of characters before the first one that stops, or all left.
  template <class Stop>
  int CountUntil_(Stop stop) const {
    int nLeft = m_Core.GetCharsLeft<C>();
    int i = 0;
    while (i < nLeft && !stop(m_Core.PeekChar<C>(i))) ++i;
    return i;
  }
  // Reads n characters into s.
  void TakeString_(StringT<C>& s, int n) {
    s.Alloc(n);
    s.SetLength_(n);
    m_Core.ReadChars(n == 0 ? nullptr : s.GetMutableBuffer(), n);
  }
  void SkipLineEnd_() noexcept {
    if (GetIf_(C('\r'))) {
      GetIf_(C('\n'));
    } else {
      GetIf_(C('\n'));
    }
  }
  bool IsNext_(C c) const noexcept { return m_Core.GetCharsLeft<C>() > 0 && m_Core.PeekChar<C>(0) == c; }
  bool IsNext_(const LightStringT<C>& s) const noexcept {
    int n = s.GetLength();
    if (n > m_Core.GetCharsLeft<C>()) return false;
    for (int i = 0; i < n; ++i)
      if (m_Core.PeekChar<C>(i) != s.GetBuffer()[i]) return false;
    return true;
  }
  bool GetIf_(C c) noexcept {
    if (!IsNext_(c)) return false;
    m_Core.SkipChars<C>(1);
    return true;
  }
  bool GetIf_(const LightStringT<C>& s) noexcept {
    if (!IsNext_(s)) return false;
    m_Core.SkipChars<C>(s.GetLength());
    return true;
  }
  static int DigitValue_(C c) noexcept {
    std::uint32_t u = strings_internal::Unit_(c);
    if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
    if (u >= 'a' && u <= 'f') return static_cast<int>(u - 'a' + 10);
    if (u >= 'A' && u <= 'F') return static_cast<int>(u - 'A' + 10);
    return 99;
  }
  // The length of the hexadecimal radix prefix at character i when a hex
  // digit follows it ("0x" or "0X"), else 0.
  int HexPrefixAt_(int i) const noexcept {
    LightStringT<C> prefix = TextLiterals<C>::HexRadixPrefix();
    int nLeft = m_Core.GetCharsLeft<C>();
    if (nLeft - i < 3 || m_Core.PeekChar<C>(i) != prefix.GetBuffer()[0]) return 0;
    C x = m_Core.PeekChar<C>(i + 1);
    if (x != prefix.GetBuffer()[1] && x != C('X')) return 0;
    return DigitValue_(m_Core.PeekChar<C>(i + 2)) < 16 ? 2 : 0;
  }
  // Optional sign, then decimal digits or the prefix and hexadecimal digits.
  template <class T>
  bool GetInteger_(T& value) noexcept {
    using U = std::make_unsigned_t<T>;
    int nLeft = m_Core.GetCharsLeft<C>();
    int i = 0;
    bool bNegative = false;
    if (i < nLeft && (m_Core.PeekChar<C>(i) == C('-') || m_Core.PeekChar<C>(i) == C('+')))
      bNegative = m_Core.PeekChar<C>(i++) == C('-');
    int nRadix = 10;
    if (int nPrefix = HexPrefixAt_(i); nPrefix != 0) {
      nRadix = 16;
      i += nPrefix;
    }
    const U limit = std::is_signed_v<T>
                        ? static_cast<U>(static_cast<U>(static_cast<U>(~U(0)) >> 1) + (bNegative ? 1 : 0))
                        : static_cast<U>(~U(0));
    U mag = 0;
    const int nFirstDigit = i;
    for (; i < nLeft; ++i) {
      int d = DigitValue_(m_Core.PeekChar<C>(i));
      if (d >= nRadix) break;
      if (mag > static_cast<U>((limit - static_cast<U>(d)) / static_cast<U>(nRadix))) return false;
      mag = static_cast<U>(mag * static_cast<U>(nRadix) + static_cast<U>(d));
    }
    if (i == nFirstDigit) return false;
    if constexpr (std::is_signed_v<T>) {
      value = bNegative ? static_cast<T>(U(0) - mag) : static_cast<T>(mag);
    } else {
      if (bNegative && mag != 0) return false;
      value = static_cast<T>(mag);
    }
    m_Core.SkipChars<C>(i);
    return true;
  }
  // Optional sign, then a decimal number with fraction and exponent, "inf",
  // "nan", or the hexadecimal prefix and a hexadecimal float ("0x1.8p1").
  template <class T>
  bool GetFloating_(T& value) {
    int nLeft = m_Core.GetCharsLeft<C>();
    int i = 0;
    bool bNegative = false;
    if (i < nLeft && (m_Core.PeekChar<C>(i) == C('-') || m_Core.PeekChar<C>(i) == C('+')))
      bNegative = m_Core.PeekChar<C>(i++) == C('-');
    std::chars_format format = std::chars_format::general;
    if (int nPrefix = HexPrefixAt_(i); nPrefix != 0) {
      format = std::chars_format::hex;
      i += nPrefix;
    }
    // Gather the characters that can belong to the number; from_chars then
    // decides how many of them do.
    std::string text;
    char cPrev = 0;
    for (int k = i; k < nLeft; ++k) {
      std::uint32_t u = strings_internal::Unit_(m_Core.PeekChar<C>(k));
      if (u >= 0x80) break;
      char ch = static_cast<char>(u);
      bool bExponentSign =
          (ch == '+' || ch == '-') &&
          (format == std::chars_format::hex ? (cPrev == 'p' || cPrev == 'P') : (cPrev == 'e' || cPrev == 'E'));
      if (!bExponentSign &&
          !(ch == '.' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')))
        break;
      text += ch;
      cPrev = ch;
    }
    T result{};
    const char* pFirst = text.data();
    std::from_chars_result r = std::from_chars(pFirst, pFirst + text.size(), result, format);
    if (r.ec != std::errc() || r.ptr == pFirst) return false;
    value = bNegative ? -result : result;
    m_Core.SkipChars<C>(i + static_cast<int>(r.ptr - pFirst));
    return true;
  }

  StringT<C> m_sText;
  MemStreamCore m_Core;
};

using MemTextReadStreamA = MemTextReadStreamT<char>;
using MemTextReadStreamW = MemTextReadStreamT<wchar_t>;

// ---------------------------------------------------------------------------
// DynamicMemTextWriteStreamT<C>: collects text in memory. Starts empty;
// GetText() returns everything written. A COM object that may also live as
// a local object (see MemTextReadStreamT).

template <class C>
class DynamicMemTextWriteStreamT final : public TextWriteStreamT<C> {
  QUARN_UNKNOWN_IMPL(DynamicMemTextWriteStreamT)

 public:
  DynamicMemTextWriteStreamT() = default;
  ~DynamicMemTextWriteStreamT() = default;

  [[nodiscard]] static CoPtr<DynamicMemTextWriteStreamT> Create() {
    return CoPtr<DynamicMemTextWriteStreamT>(new DynamicMemTextWriteStreamT, false);
  }

  // A copy of everything written.
  StringT<C> GetText() const noexcept { return m_Core.GetText(); }
  DynamicMemTextWriteStreamCore<C>& GetCore_() noexcept { return m_Core; }
  // Position and seek in characters.
  int GetCharPosition() const noexcept { return m_Core.GetCharPosition(); }
  int SeekChars(int nOffset, int Dir) { return m_Core.SeekChars(nOffset, Dir); }
  // Raw characters: no line-end conversion and no indentation (for text
  // whose line ends must stay as they are).
  void WriteChars(const C* src, int count) { m_Core.WriteChars(src, count); }
  LONG GetRefCount_() const noexcept { return m_Unknown.GetRefCount_(); }

  // WriteStreamT<null_t>
  bool STDMETHODCALLTYPE IsEof() const override { return m_Core.IsEof(); }
  void STDMETHODCALLTYPE Flush() override {}
  int STDMETHODCALLTYPE GetPosition() const override { return m_Core.GetPosition(); }
  std::int64_t STDMETHODCALLTYPE GetPosition64() const override { return m_Core.GetPosition(); }
  int STDMETHODCALLTYPE Seek(int nOffset, int Dir) override { return m_Core.Seek(nOffset, Dir); }
  std::int64_t STDMETHODCALLTYPE Seek64(std::int64_t nOffset, int Dir) override { return m_Core.Seek64(nOffset, Dir); }
  int STDMETHODCALLTYPE WriteSome(const void* pBytes, int nByteCount) override {
    return m_Core.WriteSome(pBytes, nByteCount);
  }
  void STDMETHODCALLTYPE Write(const void* pBytes, int nByteCount) override { m_Core.Write(pBytes, nByteCount); }

  // TextWriteStreamT<C>
  void STDMETHODCALLTYPE NewLine() override { m_Core.NewLine(); }
  int STDMETHODCALLTYPE GetRadix() const override { return m_Core.GetRadix(); }
  bool STDMETHODCALLTYPE GetRadixPrefix() const override { return m_Core.GetRadixPrefix(); }
  int STDMETHODCALLTYPE GetMinWidth() const override { return m_Core.GetMinWidth(); }
  C STDMETHODCALLTYPE GetFillChar() const override { return m_Core.GetFillChar(); }
  int STDMETHODCALLTYPE GetIndentStep() const override { return m_Core.GetIndentStep(); }
  int STDMETHODCALLTYPE GetIndentation() const override { return m_Core.GetIndentation(); }
  bool STDMETHODCALLTYPE GetSuppressIndentation() const override { return m_Core.GetSuppressIndentation(); }
  bool STDMETHODCALLTYPE IsLineStartPending() const override { return m_Core.IsLineStartPending(); }
  void STDMETHODCALLTYPE Indent() override { m_Core.Indent(); }
  void STDMETHODCALLTYPE Unindent() override { m_Core.Unindent(); }
  void STDMETHODCALLTYPE PutChar(C c) override { PutChar_(c); }
  void STDMETHODCALLTYPE PutBool(bool b) override { m_Core.PutBool(b); }
  void STDMETHODCALLTYPE PutShort(short v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutUShort(unsigned short v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutInt(int v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutUInt(unsigned int v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutInt64(std::int64_t v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutUInt64(std::uint64_t v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutULong(ULONG v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutFloat(float v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutDouble(double v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutCString(const C* zstr) override { PutChars_(zstr, strings_internal::StrLen_(zstr)); }
  void STDMETHODCALLTYPE PutChars(const C* src, int srcLen) override { PutChars_(src, srcLen); }
  void STDMETHODCALLTYPE PutString(const LightStringT<C>& s) override { PutChars_(s.GetBuffer(), s.GetLength()); }
  void STDMETHODCALLTYPE PutString(const StringT<C>& s) override { PutChars_(s.GetBuffer(), s.GetLength()); }
  void STDMETHODCALLTYPE PutChar_(C c) override { m_Core.PutChar(c); }
  void STDMETHODCALLTYPE PutChars_(const C* src, int srcLen) override { m_Core.PutChars(src, srcLen); }
  void STDMETHODCALLTYPE PutRepeated(C c, int count) override { m_Core.PutRepeated(c, count); }
  int STDMETHODCALLTYPE SetRadix(int val) override { return m_Core.SetRadix(val); }
  bool STDMETHODCALLTYPE SetRadixPrefix(bool val) override { return m_Core.SetRadixPrefix(val); }
  int STDMETHODCALLTYPE SetMinWidth(int val) override { return m_Core.SetMinWidth(val); }
  C STDMETHODCALLTYPE SetFillChar(C val) override { return m_Core.SetFillChar(val); }
  int STDMETHODCALLTYPE SetIndentStep(int val) override { return m_Core.SetIndentStep(val); }
  int STDMETHODCALLTYPE SetIndentation(int val) override { return m_Core.SetIndentation(val); }
  bool STDMETHODCALLTYPE SetSuppressIndentation(bool val) override { return m_Core.SetSuppressIndentation(val); }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<TextWriteStreamT<C>, WriteStreamT<null_t>>(this, riid, ppv);
    if (hr == E_NOINTERFACE) hr = QueryClass_<DynamicMemTextWriteStreamT, TextWriteStreamT<C>>(this, riid, ppv);
    return hr;
  }

 private:
  DynamicMemTextWriteStreamCore<C> m_Core;
};

using DynamicMemTextWriteStreamA = DynamicMemTextWriteStreamT<char>;
using DynamicMemTextWriteStreamW = DynamicMemTextWriteStreamT<wchar_t>;

// ---------------------------------------------------------------------------
// Debug printing.

// Writes a debugging description of any object: an object that offers
// ITextDebugStreamable prints itself; any other is written as "Object(",
// the address of its IUnknown, ")"; an empty pointer as "null".
inline void dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream, CoPtrC<IUnknown> pObject) {
  if (pObject.IsEmpty()) {
    pStream->PutCString("null");
    return;
  }
  IUnknown* pUnknown = const_cast<IUnknown*>(pObject.Get());
  CoPtr<ITextDebugStreamable> pDebug;
  if (SUCCEEDED(
          pUnknown->QueryInterface(uuidT<ITextDebugStreamable>::uuid(), reinterpret_cast<void**>(pDebug.Receive()))) &&
      !pDebug.IsEmpty()) {
    pDebug->dbg_WriteTo(pStream);
    return;
  }
  // The identity IUnknown, so that every interface of one object prints alike.
  CoPtr<IUnknown> pIdentity;
  if (FAILED(pUnknown->QueryInterface(uuidT<IUnknown>::uuid(), reinterpret_cast<void**>(pIdentity.Receive()))) ||
      pIdentity.IsEmpty())
    pIdentity = CoPtr<IUnknown>(pUnknown, true);
  char text[48];
  std::snprintf(text, sizeof text, "Object(%p)", static_cast<void*>(pIdentity.Get()));
  pStream->PutCString(text);
}

}  // namespace quarn

// Messages name the text stream interfaces as hosts write them.
QUARN_DEFINE_TYPE_NAME(quarn::TextReadStreamT<char>, "ITextReadStreamA");
QUARN_DEFINE_TYPE_NAME(quarn::TextReadStreamT<wchar_t>, "ITextReadStreamW");
QUARN_DEFINE_TYPE_NAME(quarn::TextWriteStreamT<char>, "ITextWriteStreamA");
QUARN_DEFINE_TYPE_NAME(quarn::TextWriteStreamT<wchar_t>, "ITextWriteStreamW");
