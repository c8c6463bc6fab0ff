// The XML write stream: begin an element, add attributes, write text or
// CDATA sections, end the element, and get XML text on a text write stream.
//
// What callers may rely on:
// - Names and values are wide strings. The narrow writer converts them to
//   UTF-8 or to the code page it was created with; the wide writer writes
//   UTF-16 as given.
// - Text and attribute values are escaped: LF "&#x0a;", CR "&#x0d;",
//   '"' "&quot;", '&' "&amp;", ';' "&#x3b;", '<' "&lt;", '>' "&gt;", every
//   other control character (U+0000-U+001F, U+007F-U+009F) "&#x" and at least
//   two lower-case hexadecimal digits and ";", and the private-use characters
//   U+E000-U+F8FF "&#x" and four digits and ";". Everything else, the
//   apostrophe included, is written as it is, so escaped text never spans
//   lines. Names and CDATA content are written unchanged.
// - Nested elements go on lines of their own, indented by the stream's
//   indentation step per level; a start tag without content is closed as an
//   empty element "/>". The stream's own line-end handling applies: every line
//   end it is given becomes CR LF.
// - The writer checks nothing beyond its stack of open elements and never
//   flushes or closes the stream. Releasing it writes nothing, whether or not
//   every element was ended.
#pragma once

#include "quarn/object.h"
#include "quarn/platform/export.h"
#include "quarn/platform/streams.h"
#include "quarn/platform/strings.h"

namespace quarn {

struct IXMLWriteStream : public IUnknown {
  // NewLine, "<![CDATA[", and with onOwnLines another NewLine so that the
  // content starts a line of its own. An open parent start tag is closed
  // with ">" first; the section then counts as the parent's text.
  virtual void STDMETHODCALLTYPE BeginCData(bool onOwnLines) = 0;
  // "<" and the name. An open parent start tag is closed with ">" first, and
  // the new element goes on a new line, one indentation step deeper.
  virtual void STDMETHODCALLTYPE BeginElement(const LightStringT<wchar_t>& name) = 0;
  // "]]>" (on a line of its own when the section began with onOwnLines).
  // Fails "!m_Elements.IsEmpty()" with nothing open, and raises "Unbalanced
  // end of CData" when the innermost entry is an element (which is then
  // gone).
  virtual void STDMETHODCALLTYPE EndCData() = 0;
  // "/>" when the element has no content, else "</name>" (on a new line
  // after child elements). Fails "!m_Elements.IsEmpty()" with nothing open,
  // and "elem.m_State == esNestedText || elem.m_State == esNestedElements"
  // when the innermost entry is a CDATA section (which is then gone).
  virtual void STDMETHODCALLTYPE EndElement() = 0;
  // ' name="escaped value"' in the innermost start tag. Fails
  // "!m_Elements.IsEmpty()" with nothing open and
  // "m_Elements.Peek().m_State == esBeginElement" once the start tag was
  // closed or inside a CDATA section.
  virtual void STDMETHODCALLTYPE WriteAttribute(const LightStringT<wchar_t>& name,
                                                const LightStringT<wchar_t>& value) = 0;
  // A whole CDATA section, on lines of its own when the text holds a line
  // feed. The content is not indented.
  virtual void STDMETHODCALLTYPE WriteCData(const LightStringT<wchar_t>& text) = 0;
  // Escaped text. The first text closes the start tag with ">"; any later
  // content of the element starts on a new line.
  virtual void STDMETHODCALLTYPE WriteText(const LightStringT<wchar_t>& text) = 0;
  // '<?xml version="1.0" encoding="..."?>' and NewLine.
  virtual void STDMETHODCALLTYPE WriteDeclaration() = 0;

 protected:
  ~IXMLWriteStream() = default;
};

using IXMLWriteStreamPtr = CoPtr<IXMLWriteStream>;

// A writer of narrow text over stream. codePage 65001, 0 or below: UTF-8;
// any other: that Windows code page (the declaration names 28591-28599 and
// 28605 "ISO 8859-n", any other "windows-n"). Nothing is checked or written
// until the first call; an unknown code page fails at the first conversion.
[[nodiscard]] QUARN_EXPORT CoPtr<IXMLWriteStream> CreateXMLWriteStream(CoPtr<TextWriteStreamT<char>> stream,
                                                                       int codePage);
// A writer of wide text (UTF-16) over stream.
[[nodiscard]] QUARN_EXPORT CoPtr<IXMLWriteStream> CreateXMLWriteStream(CoPtr<TextWriteStreamT<wchar_t>> stream);

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::IXMLWriteStream, "59A34E48-7468-4A44-9166-12ABABCF05CE");
