// RTF module internals shared by its source files: the reader's group
// states and the classes of the event chain (multicasts, the plain-text
// pipe, the plain-text writer and the emptiness sink).
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/arrays.h"
#include "quarn/eol.h"
#include "quarn/events.h"
#include "quarn/rtf.h"

#define QUARN_RTF_MODULE "source\\quarn_rtf"

namespace quarn_RTF_Impl {

// Groups nested deeper than this end a read as broken text. No document
// comes near it, and each open group holds a state of its own: without a
// bound a file of nothing but braces would take a hundred times its size.
inline constexpr int kMaxGroupDepth = 100000;

using namespace quarn;

// The control words the library acts on, as compared once per word.
enum Keyword : int {
  kwOther = 0,
  kwFootnote,
  kwHeader,
  kwFooter,
  kwHeaderL,
  kwHeaderR,
  kwHeaderF,
  kwFooterL,
  kwFooterR,
  kwFooterF,
  kwPict,
  kwInfo,
  kwFonttbl,
  kwStylesheet,
  kwColortbl,
  kwUd,
  kwUpr,
  kwListtext,
  kwDeflang,
  kwDeflangfe,
  kwLang,
  kwAnsicpg,
  kwU,
  kwUc,
  kwPc,
  kwPca,
  kwMac,
  kwF,
  kwFcharset,
  kwDeff,
  kwPlain,
  kwPar,
  kwLine,
  kwTab,
  kwCell,
  kwNestcell,
  kwRow,
  kwNestrow,
  kwNesttableprops,
  kwEmdash,
  kwEndash,
  kwLquote,
  kwRquote,
  kwLdblquote,
  kwRdblquote,
  kwBullet,
  kwEmspace,
  kwEnspace,
  kwQmspace,
  kwZwj,
  kwZwnj,
};

// An open-addressed table of the keywords, built once; read-only after.
class KeywordTable {
 public:
  KeywordTable();
  Keyword Find(const char* p, int n) const noexcept {
    // Most words of a document are none of ours: their first two letters
    // and length alone tell.
    if (n > kMaxLength || (m_Lengths[Pair_(p, n)] >> n & 1u) == 0) return kwOther;
    unsigned h = Hash_(p, n) & kMask;
    for (;;) {
      const Slot& s = m_Slots[h];
      if (s.m_pWord == nullptr) return kwOther;
      if (s.m_nLength == n && Equal_(s.m_pWord, p, n)) return s.m_Id;
      h = (h + 1) & kMask;
    }
  }

 private:
  static constexpr unsigned kMask = 255;
  static bool Equal_(const char* a, const char* b, int n) noexcept {
    for (int i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  static constexpr int kMaxLength = 16;
  // The length and three letters tell the keywords apart well enough; a
  // clash costs a probe.
  static unsigned Hash_(const char* p, int n) noexcept {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    unsigned h = static_cast<unsigned>(n) * 0x9E3779B1u ^ u[0] * 0x85EBCA77u ^ u[n - 1] * 0xC2B2AE3Du;
    if (n > 2) h ^= u[1] * 0x27D4EB2Fu;
    return h >> 24;
  }
  struct Slot {
    const char* m_pWord;
    int m_nLength;
    Keyword m_Id;
  };
  Slot m_Slots[kMask + 1];
  // The first two letters (of either case, 0 for a one-letter word) as an
  // index of m_Lengths.
  static unsigned Pair_(const char* p, int n) noexcept {
    return (static_cast<unsigned>(p[0]) & 31u) << 5 | (n > 1 ? static_cast<unsigned>(p[1]) & 31u : 0u);
  }
  // Per first two letters, a bit for each length of a keyword that starts
  // with them.
  std::uint32_t m_Lengths[32 * 32];
};

const KeywordTable& Keywords_();
Keyword FindKeyword_(const char* p, int n) noexcept;
// The end of the fallback of a \uN escape that ends at i, nSkip characters
// long (each \'hh, control word or control symbol one, raw line breaks
// none, a brace ends it); -1 for a \' without two hex digits.
int SkipFallback_(const char* s, int n, int i, int nSkip) noexcept;
// The keywords that name their group (footnote, header, pict, fonttbl, ...).
bool IsDestinationKeyword_(Keyword id) noexcept;
// The code page of a font's character set, 0 when the set leaves the
// document's code page in force.
int CodePageOfCharset_(int nCharset) noexcept;

// The decoding of one code page: a table of all 256 bytes for a
// single-byte page, built once; pages that are not single-byte need the
// converter.
struct CodePageDecoder {
  int m_nCodePage;
  bool m_bSingleByte;
  wchar_t m_Table[256];
};
// The decoder of the code page the reader uses for nCodePage: a page the
// platform cannot convert, and 0, read as the default ANSI code page.
// Built once per page, kept until the process ends.
const CodePageDecoder* ResolveDecoder_(int nCodePage);

// Whether text at the outermost level that ends at i of s (n characters)
// stands before a header group (font table, style sheet, generator ...):
// such text is dropped.
bool FollowsHeaderGroup_(const char* s, int n, int i) noexcept;
// Whether the \par that ends at i of s only ends the last paragraph of a
// table cell (only group ends and white space before \cell or \nestcell).
bool EndsCell_(const char* s, int n, int i) noexcept;
// The direct read of plain text (RTFToPlain) and of the emptiness test
// (RTFIsEmpty): the results of a reader with the plain-text writer or the
// emptiness sink, without the event chain. directDone: read to the end (the
// plain text appended to plain); directStopped: the read stopped (broken
// text, or visible text for the emptiness test); directUnsupported: the
// document needs the event chain, nothing was changed.
enum DirectRead : int { directStopped = 0, directDone = 1, directUnsupported = 2 };
// The text need not end in a zero.
DirectRead ReadPlainDirect_(const LightStringT<char>& rtf, EolFormat eolFormat, StringT<wchar_t>& plain);
DirectRead ReadIsEmptyDirect_(const LightStringT<char>& rtf);
// The same for plain text with its pieces: the source and plain range of
// every piece the plain-text writer would get, in order, and whether it
// lies in a destination (the breaks, tabs and pictures of a header, say).
using PlainPiece_ = quarn::detail::RTFPlainPiece_;
DirectRead ReadPlainPiecesDirect_(const LightStringT<char>& rtf, EolFormat eolFormat, StringT<wchar_t>& plain,
                                  std::vector<PlainPiece_>& pieces);

// The groups that hold alternatives of text: a group with the word \upr at
// its own level and, opened after that word, a group with \ud at its own
// level (the Unicode alternative, which the others give way to). Their
// source ranges (to the end of the text for a group left open), nested ones
// included, in order of their opening; the text is tokenized as the reader
// tokenizes it.
void FindUprGroups_(const char* s, int n, std::vector<CharRange>& groups);

// The character a special-character word (\emdash, \bullet ...) stands
// for, 0 for other words.
wchar_t SpecialCharacterOf_(Keyword id) noexcept;

// Whether a group name makes its groups a destination whose text is not
// part of the document's text: any name but ud and upr (which hold
// alternatives of text) and nesttableprops (which holds a nested table's
// row ends).
bool IsDestinationName_(const LightStringT<char>& name) noexcept;

// Whether the content reported with this stack lies in a destination,
// by the names of its groups.
bool IsInDestination_(const CoPtrC<IRTFStack>& stack);
// The same for the stack of a reader of this module, from the flag it
// keeps per group (pReader must be one).
bool ReaderIsInDestination_(const IRTFStack* pReader) noexcept;
// Whether the content reported with this stack lies in the ANSI alternative
// of a \upr group (inside a group of the upr group that is not its ud
// group): of two alternatives only one may reach the plain text.
bool IsInAnsiAlternative_(const CoPtrC<IRTFStack>& stack);
bool ReaderIsInAnsiAlternative_(const IRTFStack* pReader) noexcept;
// The keyword of the control word a reader of this module is reporting.
Keyword ReaderKeyword_(const IRTFStack* pReader) noexcept;

// Owns an aggregated event source made with the owner as outer object, and
// answers its interfaces for the owner.
class OwnEvents_ {
 public:
  explicit OwnEvents_(IUnknown* pOuter) : m_pEvents(CreateEventSource(pOuter)) {}
  HRESULT Query(REFIID riid, void** ppv) {
    HRESULT hr = m_pEvents->AggregatedQueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) return hr;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  IAggregatedObject* Get() const noexcept { return m_pEvents.Get(); }

 private:
  DPtr<IAggregatedObject, DefaultDeleteTraits<IAggregatedObject>> m_pEvents;
};

// Forwards content events to every sink of an event list that has the
// content-event interface, stopping at the first that says stop.
class Multicast_RTFContentEvents final : public IRTFContentEvents {
  QUARN_UNKNOWN_IMPL(Multicast_RTFContentEvents)

 public:
  explicit Multicast_RTFContentEvents(IEventList* pList) noexcept : m_pList(pList) {}
  [[nodiscard]] static CoPtr<IRTFContentEvents> Create(IEventList* pList);

  bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override;
  bool STDMETHODCALLTYPE OnControlSymbol(const CharRange& source, const CoPtrC<IRTFStack>& stack, char symbol) override;
  bool STDMETHODCALLTYPE OnControlWord(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                       const LightStringT<char>& word, int nParameter) override;

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFContentEvents>(this, riid, ppv);
  }

 private:
  ~Multicast_RTFContentEvents() = default;
  IEventList* m_pList;
};

// The same for plain-text events.
class Multicast_RTFPlainTextEvents final : public IRTFPlainTextEvents {
  QUARN_UNKNOWN_IMPL(Multicast_RTFPlainTextEvents)

 public:
  explicit Multicast_RTFPlainTextEvents(IEventList* pList) noexcept : m_pList(pList) {}
  [[nodiscard]] static CoPtr<IRTFPlainTextEvents> Create(IEventList* pList);

  bool STDMETHODCALLTYPE OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>& stack) override;
  bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override;

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFPlainTextEvents>(this, riid, ppv);
  }

 private:
  ~Multicast_RTFPlainTextEvents() = default;
  IEventList* m_pList;
};

// Filters the reader's content events down to the visible text and its
// breaks, for the plain-text sinks of the reader's event list. One pipe
// lives for one read.
//
// Besides the text runs, \tab, \pict, \~ and the paragraph and line breaks
// (\par, \line, and a backslash before a raw line break), it gives the
// characters of the special-character words (\emdash, \lquote, \bullet ...)
// and of \_, and separates table cells: \cell and \nestcell give a tab
// between the cells of a row, \row and \nestrow a line break. A tab is held
// back until the row goes on, so that none trails the last cell, and a
// \par that only ends a cell's last paragraph gives no break. Like text,
// the special characters and the cell and row separators give nothing
// inside a destination; nothing the pipe makes from a control word comes
// from the ANSI alternative of \upr, whose Unicode alternative makes it.
class RTFContentEvents_Pipe_PlainText final : public IRTFContentEvents {
  QUARN_UNKNOWN_IMPL(RTFContentEvents_Pipe_PlainText)

 public:
  // pSource: the text being read (looked ahead in at \par); pReader: the
  // reader's own stack, whose flags and current keyword are asked directly.
  // Both may be null.
  RTFContentEvents_Pipe_PlainText(IEventList* pList, const StringT<char>* pSource, const IRTFStack* pReader);
  [[nodiscard]] static CoPtr<RTFContentEvents_Pipe_PlainText> Create(IEventList* pList, const StringT<char>* pSource,
                                                                     const IRTFStack* pReader);

  bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override;
  bool STDMETHODCALLTYPE OnControlSymbol(const CharRange& source, const CoPtrC<IRTFStack>& stack, char symbol) override;
  bool STDMETHODCALLTYPE OnControlWord(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                       const LightStringT<char>& word, int nParameter) override;

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<IRTFContentEvents>(this, riid, ppv);
    return hr == S_OK ? hr : m_Events.Query(riid, ppv);
  }
  bool HasTarget() const noexcept { return !m_pTarget.IsEmpty(); }

 private:
  ~RTFContentEvents_Pipe_PlainText() = default;
  bool Text_(const CharRange& source, const CoPtrC<IRTFStack>& stack, const LightStringT<wchar_t>& text);
  bool Break_(const CharRange& source, const CoPtrC<IRTFStack>& stack);
  bool FlushTab_(const CoPtrC<IRTFStack>& stack);
  bool EndsCell_(const CharRange& par) const;
  bool InAnsiAlternative_(const CoPtrC<IRTFStack>& stack) const {
    return stack.Get() == m_pReader && m_pReader != nullptr ? ReaderIsInAnsiAlternative_(m_pReader)
                                                            : IsInAnsiAlternative_(stack);
  }
  bool InDestination_(const CoPtrC<IRTFStack>& stack) const {
    return stack.Get() == m_pReader && m_pReader != nullptr ? ReaderIsInDestination_(m_pReader)
                                                            : IsInDestination_(stack);
  }

  IEventList* m_pList;
  OwnEvents_ m_Events;
  CoPtr<IRTFPlainTextEvents> m_pTarget;
  const StringT<char>* m_pSource;
  const IRTFStack* m_pReader;
  // The source of a cell's tab that waits for more of its row.
  bool m_bTabPending;
  CharRange m_TabSource;
};

// Writes plain text into a string and reports where each piece came from
// to the mapping sinks of an event list.
class RTFPlainTextEvents_RTFToPlain final : public IRTFPlainTextEvents {
  QUARN_UNKNOWN_IMPL(RTFPlainTextEvents_RTFToPlain)

 public:
  // plain must outlive the writer; pMappingSinks may be null.
  RTFPlainTextEvents_RTFToPlain(StringT<wchar_t>& plain, EolFormat eolFormat, IEventList* pMappingSinks);
  [[nodiscard]] static CoPtr<RTFPlainTextEvents_RTFToPlain> Create(StringT<wchar_t>& plain, EolFormat eolFormat,
                                                                   IEventList* pMappingSinks);

  bool STDMETHODCALLTYPE OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>& stack) override;
  bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override;

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<IRTFPlainTextEvents>(this, riid, ppv);
    return hr == S_OK ? hr : m_Events.Query(riid, ppv);
  }
  // Characters written so far.
  int GetPlainPosition() const noexcept { return m_nPlainPos; }

 private:
  ~RTFPlainTextEvents_RTFToPlain() = default;
  void WriteLineBreak_();
  void ReportMapping_(const CharRange& source, const CharRange& plain);

  StringT<wchar_t>* m_pPlain;
  int m_nPlainPos;
  void (RTFPlainTextEvents_RTFToPlain::*m_pWriteLineBreak)();
  IEventList* m_pMappingSinks;
  OwnEvents_ m_Events;
  EolFormat m_EolFormat;
};

// Stops the read at the first visible text that is not all spaces.
class RTFPlainTextEvents_RTFIsEmpty final : public IRTFPlainTextEvents {
  QUARN_UNKNOWN_IMPL(RTFPlainTextEvents_RTFIsEmpty)

 public:
  RTFPlainTextEvents_RTFIsEmpty();
  [[nodiscard]] static CoPtr<RTFPlainTextEvents_RTFIsEmpty> Create();

  bool STDMETHODCALLTYPE OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>& stack) override;
  bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                const LightStringT<wchar_t>& text) override;

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<IRTFPlainTextEvents>(this, riid, ppv);
    return hr == S_OK ? hr : m_Events.Query(riid, ppv);
  }
  bool IsEmpty() const noexcept { return m_bEmpty; }

 private:
  ~RTFPlainTextEvents_RTFIsEmpty() = default;
  bool m_bEmpty;
  OwnEvents_ m_Events;
};

}  // namespace quarn_RTF_Impl
