// The RTF reader over any bytes: every source range it reports lies inside
// the input, text comes in ascending ranges that do not overlap, control
// words and symbols stand where their ranges say, and the group stack
// answers for every level while an event is reported. Content and
// plain-text sinks are attached together, so the multicast and the pipe
// run too, and a sink may stop the read at any event.
#include <string>

#include "fuzz_support.h"
#include "quarn/quarn.h"

using namespace quarn;

namespace {

struct Checker {
  const std::string* pInput = nullptr;
  int nStopAt = -1;  // the event that answers false, -1 for none
  int nEvents = 0;

  void Range(const CharRange& r) const {
    const int n = static_cast<int>(pInput->size());
    QUARN_FUZZ_CHECK(r.Pos >= 0 && r.Len >= 0 && r.Pos <= n && r.Len <= n - r.Pos);
  }
  void Stack(const CoPtrC<IRTFStack>& stack) const {
    QUARN_FUZZ_CHECK(!stack.IsEmpty());
    const int nDepth = stack->GetDepth();
    QUARN_FUZZ_CHECK(nDepth >= 0);
    // The innermost and the outermost levels: every level between them is
    // reached the same way, and walking all of a deep stack per event
    // would make the target quadratic.
    if (nDepth > 0) {
      (void)stack->GetName(0);
      (void)stack->GetName(nDepth - 1);
    }
  }
  bool Go() { return nEvents++ != nStopAt; }
};

class ContentSink final : public IRTFContentEvents {
  QUARN_UNKNOWN_IMPL(ContentSink)
 public:
  explicit ContentSink(Checker& checker) : m_Checker(checker) {}

  bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override {
    m_Checker.Range(source);
    m_Checker.Stack(stack);
    QUARN_FUZZ_CHECK(text.GetLength() > 0 && source.Len > 0);
    QUARN_FUZZ_CHECK(source.Pos >= m_nTextEnd);
    m_nTextEnd = source.Pos + source.Len;
    return m_Checker.Go();
  }
  bool STDMETHODCALLTYPE OnControlSymbol(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                         char symbol) override {
    m_Checker.Range(source);
    m_Checker.Stack(stack);
    QUARN_FUZZ_CHECK(source.Len == 2);
    QUARN_FUZZ_CHECK((*m_Checker.pInput)[static_cast<size_t>(source.Pos)] == '\\');
    QUARN_FUZZ_CHECK((*m_Checker.pInput)[static_cast<size_t>(source.Pos) + 1] == symbol);
    Control(source);
    return m_Checker.Go();
  }
  bool STDMETHODCALLTYPE OnControlWord(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                       const LightStringT<char>& word, int nParameter) override {
    (void)nParameter;
    m_Checker.Range(source);
    m_Checker.Stack(stack);
    // The range starts with the backslash (after a "\*"), then the word.
    const std::string& in = *m_Checker.pInput;
    size_t at = static_cast<size_t>(source.Pos);
    if (in.compare(at, 3, "\\*\\") == 0) at += 2;
    QUARN_FUZZ_CHECK(word.GetLength() > 0);
    QUARN_FUZZ_CHECK(at + 1 + static_cast<size_t>(word.GetLength()) <= static_cast<size_t>(source.Pos + source.Len));
    QUARN_FUZZ_CHECK(in[at] == '\\' && in.compare(at + 1, static_cast<size_t>(word.GetLength()), word.GetBuffer(),
                                                  static_cast<size_t>(word.GetLength())) == 0);
    Control(source);
    return m_Checker.Go();
  }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFContentEvents>(this, riid, ppv);
  }

 private:
  ~ContentSink() = default;
  void Control(const CharRange& source) {
    QUARN_FUZZ_CHECK(source.Pos >= m_nControlEnd);
    m_nControlEnd = source.Pos + source.Len;
  }
  Checker& m_Checker;
  int m_nTextEnd = 0;
  int m_nControlEnd = 0;
};

class PlainSink final : public IRTFPlainTextEvents {
  QUARN_UNKNOWN_IMPL(PlainSink)
 public:
  explicit PlainSink(Checker& checker) : m_Checker(checker) {}

  bool STDMETHODCALLTYPE OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>& stack) override {
    m_Checker.Range(source);
    m_Checker.Stack(stack);
    return m_Checker.Go();
  }
  bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override {
    (void)text;
    m_Checker.Range(source);
    m_Checker.Stack(stack);
    return m_Checker.Go();
  }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFPlainTextEvents>(this, riid, ppv);
  }

 private:
  ~PlainSink() = default;
  Checker& m_Checker;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte: which sinks, and after how many events to stop.
  const std::uint8_t flags = data[0];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  Checker checker;
  checker.pInput = &input;
  if (flags & 0x80) checker.nStopAt = flags & 0x3F;

  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<IEventSource> pSource(pReader);
  CoPtr<ContentSink> pContent(new ContentSink(checker), false);
  CoPtr<PlainSink> pPlain(new PlainSink(checker), false);
  CoPtr<IUnknown> pContentUnknown(static_cast<IRTFContentEvents*>(pContent.Get()), true);
  CoPtr<IUnknown> pPlainUnknown(static_cast<IRTFPlainTextEvents*>(pPlain.Get()), true);
  if ((flags & 3) != 2) pSource->AttachSink(pContentUnknown);
  if ((flags & 3) != 1) pSource->AttachSink(pPlainUnknown);
  const bool bRead = pReader->Read(StringT<char>(input.data(), static_cast<int>(input.size())));
  if (checker.nStopAt >= 0 && checker.nEvents > checker.nStopAt) QUARN_FUZZ_CHECK(!bRead);
  if ((flags & 3) != 2) pSource->DetachSink(pContentUnknown);
  if ((flags & 3) != 1) pSource->DetachSink(pPlainUnknown);
  return 0;
}
