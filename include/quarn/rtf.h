// RTF: the reader and its event interfaces, plain text and the emptiness test.
//
// A reader tokenizes an RTF document and reports, in document order, runs
// of decoded text, control words and control symbols, each with the range
// of source characters it came from, to the sinks attached to its event
// source (query the reader for IEventSource). Every read also runs the
// plain-text pipe: sinks that answer IRTFPlainTextEvents receive the
// visible text of the document and its line breaks. Sinks answer every
// event with true to go on and false to stop the read.
//
// Sinks are attached before Read and detached before they die; the reader
// holds no reference to them.
#pragma once

#include "quarn/arrays.h"
#include "quarn/eol.h"
#include "quarn/events.h"
#include "quarn/object.h"
#include "quarn/platform/export.h"
#include "quarn/platform/strings.h"

namespace quarn {

// A range of characters. For the reader, positions are byte offsets into
// the text given to Read; for plain text, positions in the plain text.
struct CharRange {
  int Pos;
  int Len;
};

struct IRTFReader : public IUnknown {
  // True when the end of the text was reached; false when a sink stopped
  // the read or the text is broken (a bad \'hh escape, a '}' with no group
  // open, "\*\" without a word, a final backslash, groups nested more than
  // 100,000 deep).
  virtual bool STDMETHODCALLTYPE Read(const StringT<char>& rtf) = 0;
};

// The groups open at the reported content.
struct IRTFStack : public IUnknown {
  virtual int STDMETHODCALLTYPE GetDepth() const = 0;
  // The destination name of the group nLevel places below the innermost
  // one (0), empty for a group that is not a destination.
  virtual StringT<char> STDMETHODCALLTYPE GetName(int nLevel) const = 0;
};

struct IRTFContentEvents : public IUnknown {
  virtual bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                        const LightStringT<wchar_t>& text) = 0;
  // A backslash and one non-letter; source covers both.
  virtual bool STDMETHODCALLTYPE OnControlSymbol(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                                 char symbol) = 0;
  // The word without its backslash; nParameter -1 when none was written.
  // source covers a leading \*, the backslash, the word, the parameter and
  // one delimiting space.
  virtual bool STDMETHODCALLTYPE OnControlWord(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                               const LightStringT<char>& word, int nParameter) = 0;
};

struct IRTFPlainTextEvents : public IUnknown {
  // A paragraph, line or row break; source is the control word that made it.
  virtual bool STDMETHODCALLTYPE OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>& stack) = 0;
  virtual bool STDMETHODCALLTYPE OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack,
                                        const LightStringT<wchar_t>& text) = 0;
};

struct IRTFMappingEvents : public IUnknown {
  // The plain characters plain were made from the source characters source.
  // The plain-text writer reports every piece it writes, in order, before
  // writing it.
  virtual void STDMETHODCALLTYPE OnMapping(const CharRange& source, const CharRange& plain) = 0;
};

using IRTFReaderPtr = CoPtr<IRTFReader>;
using IRTFStackPtrC = CoPtrC<IRTFStack>;
using IRTFContentEventsPtr = CoPtr<IRTFContentEvents>;
using IRTFPlainTextEventsPtr = CoPtr<IRTFPlainTextEvents>;
using IRTFMappingEventsPtr = CoPtr<IRTFMappingEvents>;

}  // namespace quarn

// The reader and the content events share one identifier; no object
// implements both.
QUARN_DEFINE_UUID(quarn::IRTFReader, "7CFB0124-58BC-4758-859F-6E2D8D9E4E8E");
QUARN_DEFINE_UUID(quarn::IRTFStack, "6C6CACDE-8A40-46D5-BA0E-AB8BA10DBEC2");
QUARN_DEFINE_UUID(quarn::IRTFContentEvents, "7CFB0124-58BC-4758-859F-6E2D8D9E4E8E");
QUARN_DEFINE_UUID(quarn::IRTFPlainTextEvents, "D4B27457-6474-46E1-A2F9-B5DBB10009E8");
QUARN_DEFINE_UUID(quarn::IRTFMappingEvents, "4E9EC5AB-008A-4A5C-B08F-548B1E0E5DDD");

namespace quarn {

// A new reader with an empty group stack and no sinks.
[[nodiscard]] QUARN_EXPORT CoPtr<IRTFReader> CreateRTFReader();

// The visible text of an RTF document, appended to plain, with line breaks
// in eolFormat. True when rtf is RTF and was read to the end; otherwise
// plain is set to the input itself (widened through code page 0) and the
// result is false.
QUARN_EXPORT bool RTFToPlain(const StringT<char>& rtf, StringT<wchar_t>& plain, EolFormat eolFormat);
// The wide text is narrowed through code page 0 and read as above.
QUARN_EXPORT bool RTFToPlain(const StringT<wchar_t>& rtf, StringT<wchar_t>& plain, EolFormat eolFormat);

// True when rtf is RTF, read to the end, whose visible text holds only
// space characters.
QUARN_EXPORT bool RTFIsEmpty(const StringT<char>& rtf);
QUARN_EXPORT bool RTFIsEmpty(const StringT<wchar_t>& rtf);

namespace detail {

// The direct reads behind RTFToPlain and RTFIsEmpty (narrow), which give
// the results of the event chain without it, for tests that compare the
// two: 1 read to the end (the plain text appended to plain, or the document
// is empty), 0 the read stopped (or the document is not empty), -1 the text
// is not RTF or the document needs the event chain (nothing changed).
QUARN_EXPORT int RTFToPlainDirect_(const StringT<char>& rtf, StringT<wchar_t>& plain, EolFormat eolFormat);
QUARN_EXPORT int RTFIsEmptyDirect_(const StringT<char>& rtf);

// RTFToPlain of nRtf characters at pRtf, which need not end in a zero and
// are not copied unless the document needs the event chain: for a caller
// that holds the document in a mapped file.
QUARN_EXPORT bool RTFToPlainView_(const char* pRtf, int nRtf, StringT<wchar_t>& plain, EolFormat eolFormat);

// A piece of the plain text as the plain-text writer receives it: the
// source and plain range of its text or line break, and whether it lies
// in a destination (the pipe lets breaks, tabs and pictures of headers and
// footnotes through).
struct RTFPlainPiece_ {
  CharRange Source;
  CharRange Plain;
  bool InDestination;
  bool LineBreak;
};
// The direct read of RTFToPlain that also lists every piece, in order
// (pieces is emptied first): for RTF replacement, which maps plain
// positions to the source. Results as RTFToPlainDirect_.
QUARN_EXPORT int RTFToPlainPiecesDirect_(const StringT<char>& rtf, EolFormat eolFormat, StringT<wchar_t>& plain,
                                         ArrayT<RTFPlainPiece_>& pieces);

}  // namespace detail

}  // namespace quarn
