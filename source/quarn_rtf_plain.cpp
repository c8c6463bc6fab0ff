// Plain text from RTF: the pipe from content events to plain-text events,
// the plain-text writer, the emptiness sink, RTFToPlain and RTFIsEmpty.
#include "quarn/rtf.h"

#include <cstring>
#include <vector>

#include "quarn_rtf_internal.h"

namespace quarn_RTF_Impl {

// Turns the content events of an RTF read into plain text, or into the answer whether there is
// any. The pipe decides which words, symbols and runs count as text and sends them on through
// Text_ and Break_, which first release a cell tab that is still waiting. Two sinks take the
// result: a writer that appends to a string while counting its position, and one that stops at the
// first text that is not blank. The public functions check IsRichText, try the direct read, and
// build a reader with a sink only when that read answers directUnsupported.
wchar_t SpecialCharacterOf_(Keyword id) noexcept {
  switch (id) {
    case kwEmdash:
      return 0x2014;
    case kwEndash:
      return 0x2013;
    case kwLquote:
      return 0x2018;
    case kwRquote:
      return 0x2019;
    case kwLdblquote:
      return 0x201C;
    case kwRdblquote:
      return 0x201D;
    case kwBullet:
      return 0x2022;
    case kwEmspace:
      return 0x2003;
    case kwEnspace:
      return 0x2002;
    case kwQmspace:
      return 0x2005;
    case kwZwj:
      return 0x200D;
    case kwZwnj:
      return 0x200C;
    default:
      return 0;
  }
}

namespace {

inline bool IsLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the text at i is the control word (with its backslash) and not
// the start of a longer one.
bool IsWordAt(const char* s, int n, int i, const char* pWord) noexcept {
  const int nWord = static_cast<int>(std::strlen(pWord));
  // The length is tested first, so that memcmp stays inside the n characters when the text ends in
  // the middle of a word.
  if (n - i < nWord || std::memcmp(s + i, pWord, static_cast<size_t>(nWord)) != 0) return false;
  // Only a letter would make the word longer; a digit, a space or the end of the text leaves it
  // whole. For "\\cell", "\cell1" matches and "\cellx100" does not.
  return i + nWord == n || !IsLetter(s[i + nWord]);
}

}  // namespace

// ---------------------------------------------------------------------------
// The pipe.

RTFContentEvents_Pipe_PlainText::RTFContentEvents_Pipe_PlainText(IEventList* pList, const StringT<char>* pSource,
                                                                 const IRTFStack* pReader)
    : m_pList(pList),
      m_Events(m_Unknown.GetUnknown_()),
      m_pSource(pSource),
      m_pReader(pReader),
      m_bTabPending(false),
      m_TabSource{0, 0} {
  // Without a list the target stays empty, and the handlers then return true without doing
  // anything.
  if (m_pList == nullptr) return;
  int nTargets = 0;
  CoPtr<IRTFPlainTextEvents> pOnly;
  for (IteratorT_<CoPtr<IUnknown>> it = m_pList->GetSinks(); !it.IsEnd(); it.Next()) {
    CoPtr<IUnknown> p = it.Get();
    IRTFPlainTextEvents* pEvents = nullptr;
    if (SUCCEEDED(p->QueryInterface(uuidT<IRTFPlainTextEvents>::uuid(), reinterpret_cast<void**>(&pEvents)))) {
      ++nTargets;
      pOnly.Attach(pEvents);
    }
  }
  // A single sink is called directly, without the multicast in between. With none the target stays
  // empty, so events are accepted and dropped.
  if (nTargets == 1) {
    m_pTarget = pOnly;
  } else if (nTargets > 1) {
    m_pTarget = Multicast_RTFPlainTextEvents::Create(m_pList);
  }
}

CoPtr<RTFContentEvents_Pipe_PlainText> RTFContentEvents_Pipe_PlainText::Create(IEventList* pList,
                                                                               const StringT<char>* pSource,
                                                                               const IRTFStack* pReader) {
  // The false makes the pointer take over the reference the new object starts with instead of
  // adding one.
  return CoPtr<RTFContentEvents_Pipe_PlainText>(new RTFContentEvents_Pipe_PlainText(pList, pSource, pReader), false);
}

// Callers check m_pTarget first, as it is used here unchecked. The tab goes out with the source
// range of its cell word, but with the stack of the event that released it.
bool RTFContentEvents_Pipe_PlainText::FlushTab_(const CoPtrC<IRTFStack>& stack) {
  if (!m_bTabPending) return true;
  // Cleared before the call, so the tab is sent once even when the sink answers false.
  m_bTabPending = false;
  const wchar_t tab = L'\t';
  return m_pTarget->OnText(m_TabSource, stack, LightStringT<wchar_t>(&tab, 1));
}

bool RTFContentEvents_Pipe_PlainText::Text_(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                            const LightStringT<wchar_t>& text) {
  if (m_pTarget.IsEmpty()) return true;
  // The tab must come before the text that released it, or the cells would run together in the
  // wrong order.
  if (!FlushTab_(stack)) return false;
  return m_pTarget->OnText(source, stack, text);
}

bool RTFContentEvents_Pipe_PlainText::Break_(const CharRange& source, const CoPtrC<IRTFStack>& stack) {
  if (m_pTarget.IsEmpty()) return true;
  if (!FlushTab_(stack)) return false;
  return m_pTarget->OnLineBreak(source, stack);
}

// Looks past closing braces and white space for a cell word. In "\par}} \cell" the scan starts
// after \par, skips "}} " and finds \cell, so the answer is true. At i == n nothing is left to
// match and it is false.
bool EndsCell_(const char* s, int n, int i) noexcept {
  if (i < 0 || i > n) return false;
  while (i < n && (s[i] == '}' || IsSpace(s[i]))) ++i;
  return IsWordAt(s, n, i, "\\cell") || IsWordAt(s, n, i, "\\nestcell");
}

bool RTFContentEvents_Pipe_PlainText::EndsCell_(const CharRange& par) const {
  // Without the source nothing can be looked up, so each \par then makes a break.
  if (m_pSource == nullptr) return false;
  // Qualified, because the member of the same name hides the free function here.
  return quarn_RTF_Impl::EndsCell_(m_pSource->GetBuffer(), m_pSource->GetLength(), par.Pos + par.Len);
}

bool RTFContentEvents_Pipe_PlainText::OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                             const LightStringT<wchar_t>& text) {
  // Text in a destination is dropped before Text_ is reached, so it does not release a waiting
  // cell tab.
  if (m_pTarget.IsEmpty() || InDestination_(stack)) return true;
  return Text_(source, stack, text);
}

bool RTFContentEvents_Pipe_PlainText::OnControlSymbol(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                                      char symbol) {
  if (m_pTarget.IsEmpty()) return true;
  // Sorts out the other symbols before the stack has to be examined.
  const bool bActedOn = symbol == '~' || symbol == '_' || symbol == '\r' || symbol == '\n';
  if (!bActedOn || InAnsiAlternative_(stack)) return true;
  switch (symbol) {
    case '~': {
      // A non-breaking space becomes an ordinary one. Unlike the hyphen below, it is passed on
      // inside a destination too.
      const wchar_t space = L' ';
      return Text_(source, stack, LightStringT<wchar_t>(&space, 1));
    }
    case '_': {
      // A non-breaking hyphen is text like any other.
      if (InDestination_(stack)) return true;
      const wchar_t hyphen = L'-';
      return Text_(source, stack, LightStringT<wchar_t>(&hyphen, 1));
    }
    case '\r':
    case '\n':
      // A backslash before a raw line break ends the paragraph, as \par.
      return Break_(source, stack);
    default:
      return true;
  }
}

bool RTFContentEvents_Pipe_PlainText::OnControlWord(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                                    const LightStringT<char>& word, int nParameter) {
  (void)nParameter;
  if (m_pTarget.IsEmpty()) return true;
  // When the event comes from the pipe's own reader, the keyword is taken from it and the lookup
  // by name is saved. The null test matters because two null pointers would compare equal.
  const Keyword id = stack.Get() == m_pReader && m_pReader != nullptr
                         ? ReaderKeyword_(m_pReader)
                         : FindKeyword_(word.GetBuffer(), word.GetLength());
  // What the ANSI alternative of \upr would make is made by its Unicode
  // alternative.
  if (id == kwOther || InAnsiAlternative_(stack)) return true;
  switch (id) {
    case kwPar:
      // The break that ends a cell's last paragraph is the cell's own.
      if (EndsCell_(source)) return true;
      return Break_(source, stack);
    // Not tested for a following cell word: a \line before \cell does break.
    case kwLine:
      return Break_(source, stack);
    // A picture leaves one space in the plain text, so the words around it stay apart.
    case kwPict: {
      const wchar_t space = L' ';
      return Text_(source, stack, LightStringT<wchar_t>(&space, 1));
    }
    case kwTab: {
      const wchar_t tab = L'\t';
      return Text_(source, stack, LightStringT<wchar_t>(&tab, 1));
    }
    case kwCell:
    case kwNestcell:
      if (InDestination_(stack)) return true;
      // The tab goes out once the row goes on: none trails its last cell.
      if (!FlushTab_(stack)) return false;
      // For "a\cell b\cell\row" the first \cell only sets the flag, b sends the tab and then
      // itself, the second \cell sets the flag again and \row clears it: a, tab, b, line break. Of
      // two \cell words in a row the second releases the tab of the first, so empty cells keep
      // their columns.
      m_bTabPending = true;
      m_TabSource = source;
      return true;
    case kwRow:
    case kwNestrow:
      if (InDestination_(stack)) return true;
      // Dropped, not flushed: the tab still waiting here is that of the row's last cell.
      m_bTabPending = false;
      return m_pTarget->OnLineBreak(source, stack);
    default: {
      const wchar_t c = SpecialCharacterOf_(id);
      // Zero means that the word stands for no character, which is how the remaining keywords end
      // up making no text.
      if (c == 0 || InDestination_(stack)) return true;
      return Text_(source, stack, LightStringT<wchar_t>(&c, 1));
    }
  }
}

// ---------------------------------------------------------------------------
// The plain-text writer.

RTFPlainTextEvents_RTFToPlain::RTFPlainTextEvents_RTFToPlain(StringT<wchar_t>& plain, EolFormat eolFormat,
                                                             IEventList* pMappingSinks)
    : m_pPlain(&plain),
      m_nPlainPos(0),
      m_pWriteLineBreak(nullptr),
      m_pMappingSinks(pMappingSinks),
      m_Events(m_Unknown.GetUnknown_()),
      m_EolFormat(eolFormat) {
  // The pointer stays null for a format not listed, which OnLineBreak tests before it writes.
  switch (eolFormat) {
    case eolCRLF:
    case eolCR:
    case eolLF:
    case eolSpace:
      m_pWriteLineBreak = &RTFPlainTextEvents_RTFToPlain::WriteLineBreak_;
      break;
    default:
      break;
  }
}

// The writer keeps the address of plain and appends to it, so the string must outlive the writer.
// Positions count from 0 for what this writer adds, whatever the string held before.
CoPtr<RTFPlainTextEvents_RTFToPlain> RTFPlainTextEvents_RTFToPlain::Create(StringT<wchar_t>& plain, EolFormat eolFormat,
                                                                           IEventList* pMappingSinks) {
  return CoPtr<RTFPlainTextEvents_RTFToPlain>(new RTFPlainTextEvents_RTFToPlain(plain, eolFormat, pMappingSinks),
                                              false);
}

void RTFPlainTextEvents_RTFToPlain::WriteLineBreak_() {
  const LightStringT<wchar_t> eol = GetEOL<wchar_t>(m_EolFormat);
  m_pPlain->Append(eol);
  // Must advance by exactly what was appended, as later mappings start here. After "ab" a CR LF is
  // reported as position 2, length 2, and the next text begins at 4.
  m_nPlainPos += eol.GetLength();
}

void RTFPlainTextEvents_RTFToPlain::ReportMapping_(const CharRange& source, const CharRange& plain) {
  if (m_pMappingSinks == nullptr) return;
  for (IteratorT_<CoPtr<IUnknown>> it = m_pMappingSinks->GetSinks(); !it.IsEnd(); it.Next()) {
    CoPtr<IUnknown> p = it.Get();
    IRTFMappingEvents* pSink = nullptr;
    // The list may hold sinks of other kinds; those without the mapping interface are passed over.
    if (FAILED(p->QueryInterface(uuidT<IRTFMappingEvents>::uuid(), reinterpret_cast<void**>(&pSink)))) continue;
    CoPtr<IRTFMappingEvents> pHeld(pSink, false);
    pHeld->OnMapping(source, plain);
  }
}

bool RTFPlainTextEvents_RTFToPlain::OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>& stack) {
  (void)stack;
  // An unknown format has no line-break text: its assertion is the answer.
  if (m_pWriteLineBreak == nullptr) GetEOL<wchar_t>(m_EolFormat);
  // Reported before writing, while m_nPlainPos is still the start of this piece.
  ReportMapping_(source, CharRange{m_nPlainPos, GetEOL<wchar_t>(m_EolFormat).GetLength()});
  (this->*m_pWriteLineBreak)();
  return true;
}

bool RTFPlainTextEvents_RTFToPlain::OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                           const LightStringT<wchar_t>& text) {
  (void)stack;
  ReportMapping_(source, CharRange{m_nPlainPos, text.GetLength()});
  m_pPlain->Append(text);
  m_nPlainPos += text.GetLength();
  return true;
}

// ---------------------------------------------------------------------------
// The emptiness sink.

RTFPlainTextEvents_RTFIsEmpty::RTFPlainTextEvents_RTFIsEmpty() : m_bEmpty(true), m_Events(m_Unknown.GetUnknown_()) {}

CoPtr<RTFPlainTextEvents_RTFIsEmpty> RTFPlainTextEvents_RTFIsEmpty::Create() {
  return CoPtr<RTFPlainTextEvents_RTFIsEmpty>(new RTFPlainTextEvents_RTFIsEmpty, false);
}

// Line breaks alone leave a document empty, so the read goes on.
bool RTFPlainTextEvents_RTFIsEmpty::OnLineBreak(const CharRange&, const CoPtrC<IRTFStack>&) { return true; }

bool RTFPlainTextEvents_RTFIsEmpty::OnText(const CharRange&, const CoPtrC<IRTFStack>&,
                                           const LightStringT<wchar_t>& text) {
  // The single space a picture makes is blank as well, so a picture alone does not count as
  // content.
  if (ContainsOnlySpaces(text.GetBuffer(), text.GetLength())) return true;
  m_bEmpty = false;
  // False ends the read, since later text cannot change the answer.
  return false;
}

namespace {

// Attaches a sink to a reader for the life of this object.
class AttachedSink {
 public:
  AttachedSink(const CoPtr<IRTFReader>& pReader, const CoPtr<IUnknown>& pSink) : m_pSource(pReader), m_pSink(pSink) {
    m_pSource->AttachSink(m_pSink);
  }
  // Runs also when the read throws. The two members hold the reader and the sink until the sink is
  // detached.
  ~AttachedSink() { m_pSource->DetachSink(m_pSink); }
  AttachedSink(const AttachedSink&) = delete;
  AttachedSink& operator=(const AttachedSink&) = delete;

 private:
  CoPtr<IEventSource> m_pSource;
  CoPtr<IUnknown> m_pSink;
};

bool ReadToPlain(const StringT<char>& rtf, StringT<wchar_t>& plain, EolFormat eolFormat) {
  // Room for the most text the document can make (no source character
  // gives more than one, a two-character line break comes from two or
  // more), taken once: growing by steps would hold the old text and the new
  // at each step. Room the text does not fill is never touched.
  const long long nRoom = static_cast<long long>(plain.GetLength()) + rtf.GetLength();
  plain.PreAlloc(nRoom < 0x7FFFFFF0LL ? static_cast<int>(nRoom) : 0x7FFFFFF0);
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<RTFPlainTextEvents_RTFToPlain> pWriter = RTFPlainTextEvents_RTFToPlain::Create(plain, eolFormat, nullptr);
  // The true adds a reference, as pWriter keeps its own. Declared last, this object is destroyed
  // first and detaches the sink before the writer and the reader are let go.
  AttachedSink attached(pReader, CoPtr<IUnknown>(static_cast<IRTFPlainTextEvents*>(pWriter.Get()), true));
  return pReader->Read(rtf);
}

// Most documents take the direct read; the others the event chain.
bool ReadToPlainDirectFirst(const StringT<char>& rtf, StringT<wchar_t>& plain, EolFormat eolFormat) {
  const DirectRead direct = ReadPlainDirect_(rtf.GetLightString(), eolFormat, plain);
  // Only directUnsupported leads to the event chain. Any other result is final, and a failed
  // direct read is not tried again.
  if (direct != directUnsupported) return direct == directDone;
  return ReadToPlain(rtf, plain, eolFormat);
}

bool ReadIsEmptyThroughEvents(const StringT<char>& rtf) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<RTFPlainTextEvents_RTFIsEmpty> pSink = RTFPlainTextEvents_RTFIsEmpty::Create();
  AttachedSink attached(pReader, CoPtr<IUnknown>(static_cast<IRTFPlainTextEvents*>(pSink.Get()), true));
  // The sink stops the read at the first visible text, so the result of Read is itself the answer
  // and m_bEmpty is not asked.
  return pReader->Read(rtf);
}

}  // namespace

}  // namespace quarn_RTF_Impl

namespace quarn {

namespace detail {

// Returns 1 when the direct read finished, 0 when it did not, and -1 when the text is no RTF or
// the direct read does not support it. Nothing falls back to the event chain here.
int RTFToPlainDirect_(const StringT<char>& rtf, StringT<wchar_t>& plain, EolFormat eolFormat) {
  using namespace quarn_RTF_Impl;
  if (!IsRichText(rtf.GetLightString())) return -1;
  const DirectRead direct = ReadPlainDirect_(rtf.GetLightString(), eolFormat, plain);
  return direct == directUnsupported ? -1 : direct == directDone ? 1 : 0;
}

int RTFToPlainPiecesDirect_(const StringT<char>& rtf, EolFormat eolFormat, StringT<wchar_t>& plain,
                            ArrayT<RTFPlainPiece_>& pieces) {
  using namespace quarn_RTF_Impl;
  // Cleared before the first return, so that pieces of an earlier call never remain; the array is
  // filled only when the result is 1.
  pieces.RemoveAll();
  if (!IsRichText(rtf.GetLightString())) return -1;
  std::vector<PlainPiece_> found;
  const DirectRead direct = ReadPlainPiecesDirect_(rtf.GetLightString(), eolFormat, plain, found);
  if (direct == directDone) {
    pieces.PreAlloc(static_cast<int>(found.size()));
    for (const PlainPiece_& piece : found) pieces.Add(piece);
  }
  return direct == directUnsupported ? -1 : direct == directDone ? 1 : 0;
}

// The same three results, where 1 means empty and 0 that the direct read did not find it so.
int RTFIsEmptyDirect_(const StringT<char>& rtf) {
  using namespace quarn_RTF_Impl;
  if (!IsRichText(rtf.GetLightString())) return -1;
  const DirectRead direct = ReadIsEmptyDirect_(rtf.GetLightString());
  return direct == directUnsupported ? -1 : direct == directDone ? 1 : 0;
}

}  // namespace detail

bool RTFToPlain(const StringT<char>& rtf, StringT<wchar_t>& plain, EolFormat eolFormat) {
  if (IsRichText(rtf.GetLightString()) && quarn_RTF_Impl::ReadToPlainDirectFirst(rtf, plain, eolFormat)) return true;
  // On failure plain receives the source itself, and the false result tells the caller that it was
  // not converted.
  plain.CopyCP(0, rtf.GetBuffer(), rtf.GetLength());
  return false;
}

namespace detail {

bool RTFToPlainView_(const char* pRtf, int nRtf, StringT<wchar_t>& plain, EolFormat eolFormat) {
  using namespace quarn_RTF_Impl;
  const LightStringT<char> rtf(pRtf, nRtf);
  if (IsRichText(rtf)) {
    const DirectRead direct = ReadPlainDirect_(rtf, eolFormat, plain);
    if (direct == directDone) return true;
    // The reader needs a StringT, so the characters are copied only when the event chain has to
    // run.
    if (direct == directUnsupported && ReadToPlain(StringT<char>(pRtf, nRtf), plain, eolFormat)) return true;
  }
  plain.CopyCP(0, pRtf, nRtf);
  return false;
}

}  // namespace detail

bool RTFToPlain(const StringT<wchar_t>& rtf, StringT<wchar_t>& plain, EolFormat eolFormat) {
  // Tested on the wide text, which spares other text the conversion to narrow characters.
  if (IsRichText(rtf.GetLightString())) {
    StringT<char> narrow;
    narrow.CopyCP(0, rtf.GetBuffer(), rtf.GetLength());
    if (quarn_RTF_Impl::ReadToPlainDirectFirst(narrow, plain, eolFormat)) return true;
  }
  // The fallback copies the wide original and not the narrow copy, so characters the conversion
  // could not hold are kept.
  plain = rtf;
  return false;
}

bool RTFIsEmpty(const StringT<char>& rtf) {
  using namespace quarn_RTF_Impl;
  // Text that is not RTF is reported as not empty, without a look at what it holds.
  if (!IsRichText(rtf.GetLightString())) return false;
  const DirectRead direct = ReadIsEmptyDirect_(rtf.GetLightString());
  if (direct != directUnsupported) return direct == directDone;
  return ReadIsEmptyThroughEvents(rtf);
}

bool RTFIsEmpty(const StringT<wchar_t>& rtf) {
  StringT<char> narrow;
  narrow.CopyCP(0, rtf.GetBuffer(), rtf.GetLength());
  // The narrow overload makes the RTF test, so here the conversion comes first in any case.
  return RTFIsEmpty(narrow);
}

}  // namespace quarn
