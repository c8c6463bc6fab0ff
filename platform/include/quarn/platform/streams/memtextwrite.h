// DynamicMemTextWriteStreamT<C>: the text write stream that collects text
// in memory.
#pragma once

#include <cstdint>

#include "quarn/platform/counted.h"
#include "quarn/platform/streamcores.h"
#include "quarn/platform/streams/interfaces.h"
#include "quarn/platform/strings.h"

namespace quarn {

// Builds up text in memory from characters, strings, numbers and raw bytes. A single core holds
// the text, the write position and the formatting state, and the class puts the COM interface over
// it. Character and string output passes through PutChar_ and PutChars_, while numbers and
// booleans go to the core directly. Settings such as radix or indentation affect later output, so
// they must be set before the text they are meant for.
template <class C>
class DynamicMemTextWriteStreamT;

}  // namespace quarn

// The memory stream classes answer their own identifiers with their text
// interface, so that a caller holding the interface can reach GetText().
QUARN_DEFINE_UUID(quarn::DynamicMemTextWriteStreamT<char>, "AFCAE1AB-D12D-464A-BF45-56E048ED29D4");
QUARN_DEFINE_UUID(quarn::DynamicMemTextWriteStreamT<wchar_t>, "1AA538E0-FF1E-461A-ABFC-CF914BD1F837");

namespace quarn {

// ---------------------------------------------------------------------------
// DynamicMemTextWriteStreamT<C>: collects text in memory. Starts empty;
// GetText() returns everything written. A COM object that may also live as
// a local object (see MemTextReadStreamT).

template <class C>
class DynamicMemTextWriteStreamT final : public TextWriteStreamT<C> {
  // Supplies m_Unknown, the reference count that GetRefCount_ reports.
  QUARN_UNKNOWN_IMPL(DynamicMemTextWriteStreamT)

 public:
  DynamicMemTextWriteStreamT() = default;
  ~DynamicMemTextWriteStreamT() = default;

  // The object is born with a count of 1, and false hands that reference to the returned pointer
  // without adding one. The last release of the pointer then frees the object.
  [[nodiscard]] static CoPtr<DynamicMemTextWriteStreamT> Create() {
    return CoPtr<DynamicMemTextWriteStreamT>(new DynamicMemTextWriteStreamT, false);
  }

  // A copy of everything written.
  StringT<C> GetText() const noexcept { return m_Core.GetText(); }
  // Direct access to the working core: what is changed through it, such as the radix or the
  // position, also changes what this stream does next. The reference must not outlive the stream.
  DynamicMemTextWriteStreamCore<C>& GetCore_() noexcept { return m_Core; }
  // Position and seek in characters.
  int GetCharPosition() const noexcept { return m_Core.GetCharPosition(); }
  // Moves the same position as Seek, but nOffset counts characters, so with a two-byte wchar_t an
  // offset of 3 here corresponds to 6 bytes there.
  int SeekChars(int nOffset, int Dir) { return m_Core.SeekChars(nOffset, Dir); }
  // Raw characters: no line-end conversion and no indentation (for text
  // whose line ends must stay as they are).
  void WriteChars(const C* src, int count) { m_Core.WriteChars(src, count); }
  LONG GetRefCount_() const noexcept { return m_Unknown.GetRefCount_(); }

  // WriteStreamT<null_t>
  bool STDMETHODCALLTYPE IsEof() const override { return m_Core.IsEof(); }
  // Empty because the text is collected in memory and GetText() can return it at any time; there
  // is no further target to push it to.
  void STDMETHODCALLTYPE Flush() override {}
  // Counted in bytes, unlike GetCharPosition; for char the two agree.
  int STDMETHODCALLTYPE GetPosition() const override { return m_Core.GetPosition(); }
  std::int64_t STDMETHODCALLTYPE GetPosition64() const override { return m_Core.GetPosition(); }
  int STDMETHODCALLTYPE Seek(int nOffset, int Dir) override { return m_Core.Seek(nOffset, Dir); }
  std::int64_t STDMETHODCALLTYPE Seek64(std::int64_t nOffset, int Dir) override { return m_Core.Seek64(nOffset, Dir); }
  // nByteCount is in bytes for either character type, so a caller with wchar_t text must multiply
  // its length by sizeof(wchar_t).
  int STDMETHODCALLTYPE WriteSome(const void* pBytes, int nByteCount) override {
    return m_Core.WriteSome(pBytes, nByteCount);
  }
  void STDMETHODCALLTYPE Write(const void* pBytes, int nByteCount) override { m_Core.Write(pBytes, nByteCount); }

  // TextWriteStreamT<C>
  void STDMETHODCALLTYPE NewLine() override { m_Core.NewLine(); }
  // The formatting getters read the core, so they also show settings made through GetCore_().
  int STDMETHODCALLTYPE GetRadix() const override { return m_Core.GetRadix(); }
  bool STDMETHODCALLTYPE GetRadixPrefix() const override { return m_Core.GetRadixPrefix(); }
  int STDMETHODCALLTYPE GetMinWidth() const override { return m_Core.GetMinWidth(); }
  C STDMETHODCALLTYPE GetFillChar() const override { return m_Core.GetFillChar(); }
  int STDMETHODCALLTYPE GetIndentStep() const override { return m_Core.GetIndentStep(); }
  int STDMETHODCALLTYPE GetIndentation() const override { return m_Core.GetIndentation(); }
  bool STDMETHODCALLTYPE GetSuppressIndentation() const override { return m_Core.GetSuppressIndentation(); }
  bool STDMETHODCALLTYPE IsLineStartPending() const override { return m_Core.IsLineStartPending(); }
  // Indent and Unindent should come in pairs with the same step between them: with a step of 2,
  // two calls of Indent add 4 and one Unindent takes back 2. Changing the step in between leaves a
  // remainder.
  void STDMETHODCALLTYPE Indent() override { m_Core.Indent(); }
  void STDMETHODCALLTYPE Unindent() override { m_Core.Unindent(); }
  // Shares PutChar_ with direct callers of that form, so both give the same output.
  void STDMETHODCALLTYPE PutChar(C c) override { PutChar_(c); }
  void STDMETHODCALLTYPE PutBool(bool b) override { m_Core.PutBool(b); }
  // Each number reaches PutNumber in its own type. Passing them all through one common type would
  // lose values: 18446744073709551615 fits std::uint64_t but not std::int64_t.
  void STDMETHODCALLTYPE PutShort(short v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutUShort(unsigned short v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutInt(int v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutUInt(unsigned int v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutInt64(std::int64_t v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutUInt64(std::uint64_t v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutULong(ULONG v) override { m_Core.PutNumber(v); }
  // Stays a float; widened to double first, 0.1f would arrive as about 0.10000000149.
  void STDMETHODCALLTYPE PutFloat(float v) override { m_Core.PutNumber(v); }
  void STDMETHODCALLTYPE PutDouble(double v) override { m_Core.PutNumber(v); }
  // The length is measured up to the first zero character. There is no null test here, so the rule
  // that null writes nothing rests on StrLen_ accepting null.
  void STDMETHODCALLTYPE PutCString(const C* zstr) override { PutChars_(zstr, strings_internal::StrLen_(zstr)); }
  void STDMETHODCALLTYPE PutChars(const C* src, int srcLen) override { PutChars_(src, srcLen); }
  // The length comes from the string object, so a zero character inside the text does not end it,
  // as it would in PutCString.
  void STDMETHODCALLTYPE PutString(const LightStringT<C>& s) override { PutChars_(s.GetBuffer(), s.GetLength()); }
  void STDMETHODCALLTYPE PutString(const StringT<C>& s) override { PutChars_(s.GetBuffer(), s.GetLength()); }
  void STDMETHODCALLTYPE PutChar_(C c) override { m_Core.PutChar(c); }
  void STDMETHODCALLTYPE PutChars_(const C* src, int srcLen) override { m_Core.PutChars(src, srcLen); }
  void STDMETHODCALLTYPE PutRepeated(C c, int count) override { m_Core.PutRepeated(c, count); }
  // The previous value is returned so that a caller can change a setting for a moment and put it
  // back: keep the result of SetRadix(16), write the number, then pass the kept value to SetRadix.
  // The other setters work alike.
  int STDMETHODCALLTYPE SetRadix(int val) override { return m_Core.SetRadix(val); }
  bool STDMETHODCALLTYPE SetRadixPrefix(bool val) override { return m_Core.SetRadixPrefix(val); }
  int STDMETHODCALLTYPE SetMinWidth(int val) override { return m_Core.SetMinWidth(val); }
  C STDMETHODCALLTYPE SetFillChar(C val) override { return m_Core.SetFillChar(val); }
  int STDMETHODCALLTYPE SetIndentStep(int val) override { return m_Core.SetIndentStep(val); }
  int STDMETHODCALLTYPE SetIndentation(int val) override { return m_Core.SetIndentation(val); }
  bool STDMETHODCALLTYPE SetSuppressIndentation(bool val) override { return m_Core.SetSuppressIndentation(val); }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    // Tries the two stream interfaces first and the class identifier only on E_NOINTERFACE, so an
    // earlier success or a different error is returned as it is.
    HRESULT hr = QueryInterfaceList_<TextWriteStreamT<C>, WriteStreamT<null_t>>(this, riid, ppv);
    if (hr == E_NOINTERFACE) hr = QueryClass_<DynamicMemTextWriteStreamT, TextWriteStreamT<C>>(this, riid, ppv);
    return hr;
  }

 private:
  // The only state besides the reference count. Two streams therefore share no formatting, and a
  // new stream starts with the core's default settings.
  DynamicMemTextWriteStreamCore<C> m_Core;
};

using DynamicMemTextWriteStreamA = DynamicMemTextWriteStreamT<char>;
using DynamicMemTextWriteStreamW = DynamicMemTextWriteStreamT<wchar_t>;

}  // namespace quarn
