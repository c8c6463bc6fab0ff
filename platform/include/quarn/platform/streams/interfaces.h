// The stream interfaces: byte read and write streams, and the text read and
// write streams over them (COM interfaces). TextReadStreamT<C> extends the
// byte read stream ReadStreamT<null_t>, TextWriteStreamT<C> the byte write
// stream WriteStreamT<null_t>. Every failure is an exception; the text
// readers (Get..., IsNext, GetIf) report with their result whether the text
// was there, and leave the position where it was when it was not.
#pragma once

#include <cstdint>

#include "quarn/platform/counted.h"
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

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::ReadStreamT<quarn::null_t>, "6DA0E5B0-1552-4D4A-A998-8BB85AA8737D");
QUARN_DEFINE_UUID(quarn::WriteStreamT<quarn::null_t>, "2A164AEA-E7B0-400D-8E37-E75A676EB9F4");
QUARN_DEFINE_UUID(quarn::ITextDebugStreamable, "F84E55D4-4D95-4869-9B6C-CD2DFCB3AB9A");
QUARN_DEFINE_UUID(quarn::TextReadStreamT<char>, "DBCEB231-D712-4C91-B1FA-E3D87D2EA533");
QUARN_DEFINE_UUID(quarn::TextReadStreamT<wchar_t>, "1B280170-BD74-4087-9423-3B852C07C372");
QUARN_DEFINE_UUID(quarn::TextWriteStreamT<char>, "6D87E76E-79FF-42DB-9978-3056B907DCDE");
QUARN_DEFINE_UUID(quarn::TextWriteStreamT<wchar_t>, "A4E6463D-0D63-4159-875F-B3929A47B82B");

// Messages name the text stream interfaces as hosts write them.
QUARN_DEFINE_TYPE_NAME(quarn::TextReadStreamT<char>, "ITextReadStreamA");
QUARN_DEFINE_TYPE_NAME(quarn::TextReadStreamT<wchar_t>, "ITextReadStreamW");
QUARN_DEFINE_TYPE_NAME(quarn::TextWriteStreamT<char>, "ITextWriteStreamA");
QUARN_DEFINE_TYPE_NAME(quarn::TextWriteStreamT<wchar_t>, "ITextWriteStreamW");
