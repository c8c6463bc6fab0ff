// Search and replace inside RTF, keeping the document's formatting, and the
// hyperlinks of a document.
//
// Replacement reads the document to plain text (as RTFToPlain does) while
// recording, for every piece of plain text, the source characters it came
// from. A collector makes a plan on the plain text; each planned
// replacement then becomes one replacement per source piece it touches,
// with its text written as RTF, and the RTF is rewritten by that plan. Text
// keeps the formatting of the piece it lands in: a replacement across a
// change of formatting gives each touched piece as many characters as it
// loses and the last touched piece the rest.
//
// A replacement that touches a character made by a control word or symbol
// (a paragraph break, a tab, a picture, a cell separator, a special
// character such as \emdash) replaces that whole control word or symbol; a
// picture is replaced with its whole group. Raw line breaks in the source
// make no plain characters and are never counted as any. Characters that
// lie inside a destination (the paragraph breaks of a header) take no
// text: it goes where it would be seen, before the destination's group
// when nothing else is touched.
//
// An insertion (a replacement of no characters) lands in the piece that
// holds its position, or after the last piece at the end of the text; in
// front of a control word's characters it goes at the end of the piece
// before.
//
// Replacement text is written as RTF: '{', '}' and '\' escaped, tabs as
// \tab, line breaks (CR LF, CR or LF) as \par, other control characters
// as \'hh, and every character beyond ASCII as \uN followed by the
// fallback '?', which readers skip under \uc1; where the document sets
// other \uc counts, each run of such characters gets a group of its own
// with \uc1, so it reads back right wherever it lands.
#pragma once

#include "quarn/arrays.h"
#include "quarn/eol.h"
#include "quarn/inserters.h"
#include "quarn/platform/export.h"
#include "quarn/platform/strings.h"
#include "quarn/rtf.h"
#include "quarn/text.h"

namespace quarn {

// The plain ranges of a document (positions in its plain text) with the
// source ranges they came from (positions in the RTF), in ascending plain
// position: first the plain range, second the source range.
using RTFMappingTable = ArrayT<PairT<CharRange, CharRange>>;

// Runs collector over the plain text of rtf (line breaks in eolFormat) and
// applies its plan inside the RTF; returns the number of plain-text
// replacements. Text that is not RTF, or RTF whose read stops early, is
// left unchanged and 0 is returned. Exceptions of the collector pass
// through with rtf unchanged.
QUARN_EXPORT int RTFReplace(StringT<char>& rtf, const TextReplacementCollectorT<wchar_t>& collector,
                            EolFormat eolFormat);
// RTFReplace with the plain search (TextReplacementCollector_Simple).
QUARN_EXPORT int RTFReplace(StringT<char>& rtf, const StringT<wchar_t>& find, const StringT<wchar_t>& replace,
                            bool ignoreCase, EolFormat eolFormat);
// RTFReplace with the regular-expression search (TextReplacementCollector_RegExp).
QUARN_EXPORT int RTFReplaceRegExp(StringT<char>& rtf, const StringT<wchar_t>& pattern, const StringT<wchar_t>& replace,
                                  bool ignoreCase, EolFormat eolFormat);
// Replaces the plain range (pos, len) by text; len 0 inserts text at pos
// (pos may be the length of the plain text: the text is appended). The
// positions are those of the plain text made with the same eolFormat.
// Preconditions: 0 <= pos, 0 <= len, pos + len <= length of the plain text.
QUARN_EXPORT void RTFReplace(StringT<char>& rtf, int pos, int len, const StringT<wchar_t>& text, EolFormat eolFormat);

// One pair per HYPERLINK field of the document, in document order: the
// link's target (its address, with "#" and the location of a \l switch
// appended; the location alone for a link inside the document) and its
// displayed plain text (line breaks as single spaces). The inserter is taken
// by value and released before the function returns.
QUARN_EXPORT void RTFExtractHyperlinks(const StringT<char>& rtf,
                                       InserterT_<const PairT<StringT<wchar_t>, StringT<wchar_t>>&> inserter);

namespace detail {

// The two halves of RTFReplace, for callers and tests that build their own
// mapping. The sink records every OnMapping into *pTable (which must
// outlive it) at its place by plain position.
[[nodiscard]] QUARN_EXPORT CoPtr<IRTFMappingEvents> CreateRTFMappingSink_(RTFMappingTable* pTable);
// Translates a plan on plain (the plain text of rtf, mapped by table) into
// a plan on rtf, in ascending order without overlap, ready for
// ApplyReplacementPlan<char>. pHidden, when given, lists in ascending
// order the plain positions of the pieces that lie inside a destination
// (line breaks of a header, say): they take no replacement text.
QUARN_EXPORT void TranslateRTFReplacementPlan_(const LightStringT<char>& rtf, const LightStringT<wchar_t>& plain,
                                               const RTFMappingTable& table,
                                               const ArrayT<TextReplacementT<wchar_t>>& plainPlan,
                                               ArrayT<TextReplacementT<char>>& sourcePlan,
                                               const ArrayT<int>* pHidden = nullptr);

}  // namespace detail

}  // namespace quarn
