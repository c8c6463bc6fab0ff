// RTF module internals shared by its source files: the reader's group
// states and the classes of the event chain (multicasts, the plain-text
// pipe, the plain-text writer and the emptiness sink).
#pragma once

#include "quarn/arrays.h"
#include "quarn/eol.h"
#include "quarn/events.h"
#include "quarn/rtf.h"

#define QUARN_RTF_MODULE "source\\quarn_rtf"

namespace quarn_RTF_Impl {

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

Keyword FindKeyword_(const char* p, int n) noexcept;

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
