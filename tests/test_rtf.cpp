#include "quarn/quarn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/expect_assert.h"
#include "support/utf8_by_hand.h"

using namespace quarn;

namespace {

std::string Utf8(const LightStringT<wchar_t>& s) {
  return quarn_test::Utf8(s.GetBuffer(), static_cast<size_t>(s.GetLength()));
}

// Joins its pieces (appending, which keeps g++ 12 free of a false
// -Wrestrict on chains of operator+).
template <class... A>
std::string Cat(const A&... pieces) {
  std::string s;
  (s.append(pieces), ...);
  return s;
}

std::string Range(const CharRange& r) { return Cat("(", std::to_string(r.Pos), ",", std::to_string(r.Len), ")"); }

// Records every content event as one line: T(pos,len)text, S(pos,len)c,
// W(pos,len)word:parameter; with bNames the destination names of the
// stack follow text as [inner/outer].
class CoContentRecorder final : public IRTFContentEvents {
  QUARN_UNKNOWN_IMPL(CoContentRecorder)
 public:
  CoContentRecorder() = default;
  std::vector<std::string> m_Events;
  bool m_bNames = false;
  int m_nStopAfter = -1;

  bool OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack, const LightStringT<wchar_t>& text) override {
    std::string e = Cat("T", Range(source), Utf8(text));
    if (m_bNames) {
      e += " [";
      for (int i = 0; i < stack->GetDepth(); ++i) {
        if (i > 0) e += "/";
        e += stack->GetName(i).GetBuffer();
      }
      e += "]";
    }
    return Record_(e);
  }
  bool OnControlSymbol(const CharRange& source, const CoPtrC<IRTFStack>&, char symbol) override {
    return Record_(Cat("S", Range(source), std::string(1, symbol)));
  }
  bool OnControlWord(const CharRange& source, const CoPtrC<IRTFStack>&, const LightStringT<char>& word,
                     int nParameter) override {
    return Record_(
        Cat("W", Range(source), std::string(word.GetBuffer(), word.GetLength()), ":", std::to_string(nParameter)));
  }
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFContentEvents>(this, riid, ppv);
  }

 private:
  ~CoContentRecorder() = default;
  bool Record_(const std::string& e) {
    m_Events.push_back(e);
    return m_nStopAfter < 0 || static_cast<int>(m_Events.size()) < m_nStopAfter;
  }
};

struct ReadResult {
  bool bRead;
  std::vector<std::string> events;
};

ReadResult ReadEvents(const std::string& rtf, bool bNames = false, int nStopAfter = -1) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<CoContentRecorder> pRecorder(new CoContentRecorder, false);
  pRecorder->m_bNames = bNames;
  pRecorder->m_nStopAfter = nStopAfter;
  CoPtr<IEventSource> pSource(pReader);
  CoPtr<IUnknown> pSink(static_cast<IRTFContentEvents*>(pRecorder.Get()), true);
  pSource->AttachSink(pSink);
  bool b = pReader->Read(StringT<char>(rtf.data(), static_cast<int>(rtf.size())));
  pSource->DetachSink(pSink);
  return ReadResult{b, pRecorder->m_Events};
}

// Only the text events, their text alone.
std::vector<std::string> Texts(const std::string& rtf) {
  std::vector<std::string> texts;
  for (const std::string& e : ReadEvents(rtf).events)
    if (e[0] == 'T') texts.push_back(e.substr(e.find(')') + 1));
  return texts;
}

std::string Plain(const std::string& rtf, EolFormat eol = eolLF, bool* pRead = nullptr) {
  StringT<wchar_t> plain;
  bool b = RTFToPlain(StringT<char>(rtf.data(), static_cast<int>(rtf.size())), plain, eol);
  if (pRead != nullptr) *pRead = b;
  return Utf8(plain);
}

using Events = std::vector<std::string>;

// Records plain-text events: T(pos,len)text and B(pos,len) for a break.
class CoPlainRecorder final : public IRTFPlainTextEvents {
  QUARN_UNKNOWN_IMPL(CoPlainRecorder)
 public:
  CoPlainRecorder() = default;
  std::vector<std::string> m_Events;
  bool OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>&) override {
    m_Events.push_back(Cat("B", Range(source)));
    return true;
  }
  bool OnText(const CharRange& source, const CoPtrC<IRTFStack>&, const LightStringT<wchar_t>& text) override {
    m_Events.push_back(Cat("T", Range(source), Utf8(text)));
    return true;
  }
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFPlainTextEvents>(this, riid, ppv);
  }

 private:
  ~CoPlainRecorder() = default;
};

std::vector<std::string> PlainEvents(const std::string& rtf) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<CoPlainRecorder> pRecorder(new CoPlainRecorder, false);
  CoPtr<IEventSource> pSource(pReader);
  CoPtr<IUnknown> pSink(static_cast<IRTFPlainTextEvents*>(pRecorder.Get()), true);
  pSource->AttachSink(pSink);
  EXPECT_TRUE(pReader->Read(StringT<char>(rtf.data(), static_cast<int>(rtf.size())))) << rtf;
  pSource->DetachSink(pSink);
  return pRecorder->m_Events;
}

}  // namespace

// ---------------------------------------------------------------------------
// The reader.

TEST(RTFReader, ReportsControlWordsAndTextWithTheirSourceRanges) {
  ReadResult r = ReadEvents("{\\rtf1 Hello}");
  EXPECT_TRUE(r.bRead);
  EXPECT_EQ((Events{"W(1,6)rtf:1", "T(7,5)Hello"}), r.events);

  EXPECT_EQ((Events{"W(1,6)rtf:1", "T(7,2)ab", "W(9,5)par:-1", "T(14,2)cd"}), ReadEvents("{\\rtf1 ab\\par cd}").events);
  // A \* is part of the word's source.
  EXPECT_EQ((Events{"W(1,5)rtf:-1", "W(7,7)foo:-1", "T(14,1)x"}), ReadEvents("{\\rtf {\\*\\foo x}}").events);
  EXPECT_EQ((Events{"S(1,2)~", "S(3,2)-"}), ReadEvents("{\\~\\-}").events);
}

TEST(RTFReader, TextIsReportedWhenItsGroupEndsOrAnotherBegins) {
  // Text outside any group waits for the next group.
  EXPECT_EQ((Events{"T(0,1)a"}), ReadEvents("a{}").events);
  EXPECT_TRUE(ReadEvents("a").events.empty());
  // An unclosed group never reports its text.
  ReadResult r = ReadEvents("{\\rtf1 Hello");
  EXPECT_TRUE(r.bRead);
  EXPECT_EQ((Events{"W(1,6)rtf:1"}), r.events);
  // A final brace followed by more than white space is text.
  r = ReadEvents("{\\rtf1 a} b");
  EXPECT_TRUE(r.bRead);
  EXPECT_EQ((Events{"W(1,6)rtf:1"}), r.events);
  r = ReadEvents("{\\rtf1 a}\r\n  \r\n");
  EXPECT_TRUE(r.bRead);
  EXPECT_EQ((Events{"W(1,6)rtf:1", "T(7,1)a"}), r.events);
}

TEST(RTFReader, BrokenTextEndsTheReadWithFalse) {
  const char* cases[] = {
      "{\\rtf1 \\'4}",        // one hex digit
      "{\\rtf1 \\'zz}",       // no hex digits
      "{\\rtf1 \\'",          // nothing after the escape
      "}",                    // a group end with no group open
      "{\\rtf1 \\*\\ x}",     // \*\ without a word
      "{\\rtf1 x\\",          // a final backslash
      "{\\rtf1 \\u8364\\'4}"  // a bad escape among the skipped characters
  };
  for (const char* rtf : cases) EXPECT_FALSE(ReadEvents(rtf).bRead) << rtf;
}

TEST(RTFReader, ASinkThatSaysStopEndsTheRead) {
  ReadResult r = ReadEvents("{\\rtf1 a\\par b\\par c}", false, 2);
  EXPECT_FALSE(r.bRead);
  EXPECT_EQ((Events{"W(1,6)rtf:1", "T(7,1)a"}), r.events);
}

TEST(RTFReader, ControlWordParametersReadAsStrtolReadsThem) {
  EXPECT_EQ((Events{"W(1,2)b:0", "T(3,2)-x"}), ReadEvents("{\\b-x}").events);
  EXPECT_EQ((Events{"W(1,5)li:-5"}), ReadEvents("{\\li-5}").events);
  EXPECT_EQ((Events{"W(1,17)li:2147483647"}), ReadEvents("{\\li99999999999999}").events);
  EXPECT_EQ((Events{"W(1,18)li:-2147483648"}), ReadEvents("{\\li-99999999999999}").events);
  const std::string longWord(300, 'q');
  EXPECT_EQ((Events{"W(1,301)" + longWord + ":-1"}), ReadEvents("{\\" + longWord + "}").events);
  // A \* before anything but a backslash marks nothing.
  EXPECT_EQ((Events{"T(3,1)x"}), ReadEvents("{\\*x}").events);
}

TEST(RTFReader, DestinationsNameTheirGroups) {
  EXPECT_EQ((Events{"W(1,7)foo:-1", "T(8,1)x [foo]"}), ReadEvents("{\\*\\foo x}", true).events);
  EXPECT_EQ((Events{"W(1,3)b:-1", "T(4,1)x []"}), ReadEvents("{\\b x}", true).events);
  EXPECT_EQ((Events{"W(2,8)fonttbl:-1", "W(11,4)f:0", "T(15,6)Arial; [/fonttbl/]"}),
            ReadEvents("{{\\fonttbl{\\f0 Arial;}}}", true).events);
  for (const char* word : {"header", "footer", "headerl", "headerr", "headerf", "footerl", "footerr", "footerf",
                           "footnote", "pict", "info", "stylesheet", "colortbl", "listtext"}) {
    std::string rtf = std::string("{\\") + word + " x}";
    ReadResult r = ReadEvents(rtf, true);
    ASSERT_EQ(2u, r.events.size()) << word;
    EXPECT_EQ(std::string("[") + word + "]", r.events[1].substr(r.events[1].find('['))) << word;
  }
}

TEST(RTFToPlain, HeaderAndFooterVariantsStayOutOfTheText) {
  // Word writes left, right and first-page headers and footers.
  EXPECT_EQ("body", Plain("{\\rtf1 {\\headerl L}{\\headerr R}{\\headerf F}{\\footerl l}{\\footerr r}{\\footerf f}"
                          "{\\header h}{\\footer g}body}"));
}

TEST(RTFReader, GetNameOnAnEmptyStackFailsItsAssertion) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<IRTFStack> pStack(pReader);
  EXPECT_EQ(0, pStack->GetDepth());
  quarn_test::ExpectAssert([&] { pStack->GetName(0); }, "!m_GroupStates.IsEmpty()", "source\\quarn_rtf");
  // A level at or beyond the depth fails the array's bounds check.
  EXPECT_TRUE(pReader->Read("{\\rtf1 x"));
  EXPECT_EQ("", std::string(pStack->GetName(0).GetBuffer()));
  quarn_test::ExpectAssert([&] { pStack->GetName(1); }, "0 <= nIndex", "source\\quarn_Arrays");
}

TEST(RTFReader, AnswersItsInterfacesAndThoseOfItsEventSource) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  EXPECT_FALSE(CoPtr<IRTFStack>(pReader).IsEmpty());
  EXPECT_FALSE(CoPtr<IEventSource>(pReader).IsEmpty());
  EXPECT_FALSE(CoPtr<IEventList>(pReader).IsEmpty());
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, pReader->QueryInterface(uuidT<IRTFPlainTextEvents>::uuid(), &pv));
  EXPECT_EQ(nullptr, pv);
}

TEST(RTFReader, TheReadLeavesNoSinkOfItsOwnBehind) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<IEventList> pList(pReader);
  EXPECT_TRUE(pReader->Read("{\\rtf1 x}"));
  EXPECT_TRUE(pList->GetSinks().IsEnd());
  EXPECT_FALSE(pReader->Read("}"));
  EXPECT_TRUE(pList->GetSinks().IsEnd());
}

TEST(RTFReader, ContentEventsReachEverySinkUntilOneSaysStop) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<IEventSource> pSource(pReader);
  CoPtr<CoContentRecorder> a(new CoContentRecorder, false);
  CoPtr<CoContentRecorder> b(new CoContentRecorder, false);
  CoPtr<IUnknown> pA(static_cast<IRTFContentEvents*>(a.Get()), true);
  CoPtr<IUnknown> pB(static_cast<IRTFContentEvents*>(b.Get()), true);
  pSource->AttachSink(pA);
  pSource->AttachSink(pB);
  EXPECT_TRUE(pReader->Read("{\\rtf1 x}"));
  EXPECT_EQ((Events{"W(1,6)rtf:1", "T(7,1)x"}), a->m_Events);
  EXPECT_EQ(a->m_Events, b->m_Events);
  a->m_Events.clear();
  b->m_Events.clear();
  a->m_nStopAfter = 1;
  b->m_nStopAfter = 1;
  EXPECT_FALSE(pReader->Read("{\\rtf1 x}"));
  EXPECT_EQ(1u, a->m_Events.size() + b->m_Events.size());
  pSource->DetachSink(pA);
  pSource->DetachSink(pB);
}

TEST(RTFReader, GroupsLeftOpenStayForTheNextRead) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<IRTFStack> pStack(pReader);
  EXPECT_TRUE(pReader->Read("{\\rtf1 {\\b Hello"));
  EXPECT_EQ(2, pStack->GetDepth());
  EXPECT_TRUE(pReader->Read("}"));
  EXPECT_EQ(1, pStack->GetDepth());
}

TEST(RTFReader, PlainTextReachesEveryPlainTextSink) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<IEventSource> pSource(pReader);
  CoPtr<CoPlainRecorder> a(new CoPlainRecorder, false);
  CoPtr<CoPlainRecorder> b(new CoPlainRecorder, false);
  CoPtr<IUnknown> pA(static_cast<IRTFPlainTextEvents*>(a.Get()), true);
  CoPtr<IUnknown> pB(static_cast<IRTFPlainTextEvents*>(b.Get()), true);
  pSource->AttachSink(pA);
  pSource->AttachSink(pB);
  EXPECT_TRUE(pReader->Read("{\\rtf1 x\\par {\\*\\foo y}}"));
  EXPECT_EQ((Events{"T(7,1)x", "B(8,5)"}), a->m_Events);
  EXPECT_EQ(a->m_Events, b->m_Events);
  pSource->DetachSink(pA);
  pSource->DetachSink(pB);
}

// ---------------------------------------------------------------------------
// Code pages and escapes.

TEST(RTFReader, HexEscapesDecodeThroughTheCodePageInEffect) {
  struct {
    const char* rtf;
    const char* text;
  } cases[] = {
      {"{\\rtf1\\ansi\\ansicpg1252 \\'e9}", "é"},
      // What Word writes for smart punctuation under 1252.
      {"{\\rtf1\\ansi\\ansicpg1252 \\'93a\\'94 \\'96 \\'97 \\'95 \\'80}", "“a” – — • €"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", "Привет"},
      {"{\\rtf1\\ansi\\ansicpg1253 \\'e1}", "α"},
      {"{\\rtf1\\ansi\\ansicpg1250 \\'9a}", "š"},
      // A lead byte and its trail decode together: two escapes, or an
      // escape and a raw byte.
      {"{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'93\\'fa}", "あ日"},
      {"{\\rtf1\\ansi\\ansicpg932 \\'82\xa0x}", "あx"},
      {"{\\rtf1\\ansi\\ansicpg936 \\'d6\\'d0}", "中"},
      {"{\\rtf1\\ansi\\ansicpg949 \\'c7\\'d1}", "한"},
      {"{\\rtf1\\ansi\\ansicpg950 \\'a4\\'a4}", "中"},
      // Raw 8-bit text goes through the code page as well.
      {"{\\rtf1\\ansi\\ansicpg1251 \xcf\xf0}", "Пр"},
      {"{\\rtf1\\ansi\\ansicpg932 \x82\xa0}", "あ"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, Plain(c.rtf)) << c.rtf;
}

TEST(RTFReader, CodePagesEndWithTheirGroup) {
  EXPECT_EQ("щé", Plain("{\\rtf1 {\\lang1049 \\'f9}\\'e9}"));
  EXPECT_EQ("щщé", Plain("{\\rtf1 {\\ansicpg1251 \\'f9{\\b \\'f9}}\\'e9}"));
  // A code page the platform cannot convert reads as the default one.
  EXPECT_EQ("é", Plain("{\\rtf1\\ansicpg12345 \\'e9}"));
}

TEST(RTFReader, FontCharacterSetsChooseTheCodePageOfTheirText) {
  const std::string fonts =
      "{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset128 MS Mincho;}"
      "{\\f2\\fcharset204 Times;}{\\f3\\fcharset2 Symbol;}}";
  EXPECT_EQ("あé", Plain("{\\rtf1\\ansi\\ansicpg1252\\deff0" + fonts + "\\f1 \\'82\\'a0\\f0 \\'e9}"));
  // Over \ansicpg and over a language keyword that says otherwise.
  EXPECT_EQ("щ", Plain("{\\rtf1\\ansi\\ansicpg1252" + fonts + "\\f2\\lang1033 \\'f9}"));
  // Character set 2 and fonts not in the table leave the document's code page.
  EXPECT_EQ("éé", Plain("{\\rtf1\\ansi\\ansicpg1252" + fonts + "\\f3 \\'e9\\f9 \\'e9}"));
  // The default font decides for text set in no font; \plain returns to it.
  EXPECT_EQ("あ", Plain("{\\rtf1\\ansi\\ansicpg1252\\deff1" + fonts + "\\'82\\'a0}"));
  EXPECT_EQ("щé", Plain("{\\rtf1\\ansi\\deff0" + fonts + "\\f2 \\'f9\\plain \\'e9}"));
  // A font ends with its group.
  EXPECT_EQ("щé", Plain("{\\rtf1\\ansi" + fonts + "{\\f2 \\'f9}\\'e9}"));
  // TextEdit defines fonts without a group each.
  EXPECT_EQ("щ", Plain("{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss\\fcharset204 Helvetica;}\\f0 \\'f9}"));
}

TEST(RTFReader, DosAndMacCharacterSetsNameTheirCodePages) {
  EXPECT_EQ("±≥≤", Plain("{\\rtf1\\pc \\'f1\\'f2\\'f3}"));
  EXPECT_EQ("é", Plain("{\\rtf1\\pca \\'82}"));
  EXPECT_EQ("é", Plain("{\\rtf1\\mac \\'8e}"));
  // Where ICU's tables differ from Windows', Windows' characters.
  EXPECT_EQ("\u00b5", Plain("{\\rtf1\\pc \\'e6}"));
  EXPECT_EQ("\u00a4\u2126", Plain("{\\rtf1\\mac \\'db\\'bd}"));
  // The control bytes stay themselves, as Windows maps them.
  StringT<wchar_t> plain;
  EXPECT_TRUE(RTFToPlain(StringT<char>("{\\rtf1\\pc \\'1a\\'1c\\'7f}"), plain, eolLF));
  ASSERT_EQ(3, plain.GetLength());
  EXPECT_EQ(0x1A, plain[0]);
  EXPECT_EQ(0x1C, plain[1]);
  EXPECT_EQ(0x7F, plain[2]);
  // An \ansicpg names another code page.
  EXPECT_EQ("é", Plain("{\\rtf1\\mac\\ansicpg1252 \\'e9}"));
}

TEST(RTFReader, UnicodeEscapesSkipTheirFallback) {
  struct {
    const char* rtf;
    const char* text;
  } cases[] = {
      {"{\\rtf1{\\uc1 \\u8364\\'80}}", "€"},
      // Without any \uc the count is 1.
      {"{\\rtf1 \\u8364\\'80}", "€"},
      {"{\\rtf1 \\u8364?x}", "€x"},
      {"{\\rtf1 \\uc2\\u8364 ab c}", "€ c"},
      // \uc0 is a real zero, also inside a group of \uc1 (TextEdit's way).
      {"{\\rtf1\\uc1{\\uc0 \\u8220 abc\\u8221 }}", "“abc”"},
      // A control word with its parameter and a control symbol count as one.
      {"{\\rtf1\\uc1 \\u8364\\f1 x\\u8364\\~y}", "€x€y"},
      {"{\\rtf1\\uc2 \\u8364\\'80\\'81z}", "€z"},
      // Raw line breaks are not part of the fallback.
      {"{\\rtf1 \\u8364\r\n?x}", "€x"},
      // A brace ends the fallback and stays.
      {"{\\rtf1 {\\uc3 a\\u8364}b}", "a€b"},
      {"{\\rtf1 \\u-4064 x}", "\xef\x80\xa0"},
      // Surrogate pairs are two escapes.
      {"{\\rtf1\\uc0 \\u-10179\\u-8704 }", "😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, Plain(c.rtf)) << c.rtf;
  // The escape's range covers the skipped characters.
  EXPECT_EQ((Events{"W(1,4)uc:1", "T(5,10)€"}), ReadEvents("{\\uc1\\u8364\\'80}").events);
}

TEST(RTFReader, ASkippedFallbackNeverTakesABrace) {
  // The escape at the end of a group leaves the group end in place, so the
  // rest of the document still reads.
  bool bRead = false;
  EXPECT_EQ("é b", Plain("{\\rtf1 {\\b \\u233}{\\i  b}}", eolLF, &bRead));
  EXPECT_TRUE(bRead);
  EXPECT_EQ("abc", Plain("{\\rtf1\\uc5 {a\\u98}c}"));
}

TEST(RTFReader, LineBreaksAfterPendingTextKeepItsRangeWhole) {
  // Raw line breaks right after an escape: no assertion, one piece that
  // covers every character it came from.
  EXPECT_EQ((Events{"W(1,6)rtf:1", "T(7,7)café"}), ReadEvents("{\\rtf1 caf\\'e9\r\n}").events);
  EXPECT_EQ((Events{"W(1,6)rtf:1", "T(7,12)cafébar"}), ReadEvents("{\\rtf1 caf\\'e9\r\nbar}").events);
  for (const char* rtf : {"{\\rtf1 a\\\\\r\nb}", "{\\rtf1 a\\{\r\nb}", "{\\rtf1 a\\}\n\nb}",
                          "{\\rtf1 \\u8364\r\n\r\nb}", "{\\rtf1 \\'e9\n\\'e9}"}) {
    ReadResult r = ReadEvents(rtf);
    EXPECT_TRUE(r.bRead) << rtf;
    ASSERT_EQ(2u, r.events.size()) << rtf;
    EXPECT_EQ("T(7," + std::to_string(std::string(rtf).size() - 8) + ")",
              r.events[1].substr(0, r.events[1].find(')') + 1))
        << rtf;
  }
}

TEST(RTFReader, RawLineBreaksAreNotText) {
  EXPECT_EQ((Events{"abcdef"}), Texts("{abc\r\ndef}"));
  EXPECT_EQ((Events{"abc"}), Texts("{abc\r\n\r\n}"));
  EXPECT_EQ((Events{"abc"}), Texts("{\r\nabc}"));
  // Runs of every length, with the stops at every offset.
  for (int k = 0; k < 24; ++k) {
    const std::string a(static_cast<size_t>(k), 'a');
    EXPECT_EQ(a + "é" + a + a, Plain("{\\rtf1 " + a + "\\'e9" + a + "\n" + a + "}")) << k;
    EXPECT_EQ(a + "{" + a, Plain("{\\rtf1 " + a + "\\{" + a + "}")) << k;
  }
}

TEST(RTFReader, TextBeforeAHeaderGroupAtTheOutermostLevelIsDropped) {
  EXPECT_EQ("Text", Plain("{\\rtf1 junk {\\fonttbl{\\f0 Arial;}}Text}"));
  EXPECT_EQ("y", Plain("{\\rtf1 junk {\\*\\generator x;}y}"));
  // Inside a group it stays.
  EXPECT_EQ("keep", Plain("{\\rtf1 {keep{\\fonttbl{\\f0 Arial;}}}}"));
}

TEST(RTFReader, OnlyOneAlternativeOfUprReachesTheSinks) {
  EXPECT_EQ("Unicode ü", Plain("{\\rtf1 {\\upr{Ansi \\'fc}{\\*\\ud{Unicode \\u252 ?}}}}"));
  EXPECT_EQ("Ansi ü", Plain("{\\rtf1 {\\upr{Ansi \\'fc}}}"));
  EXPECT_EQ("a b", Plain("{\\rtf1 a {\\upr{\\b Ansi}{\\*\\ud{\\b\\uc0 b}}}}"));
  // Nor the breaks and tabs of both, which come with the text in order.
  EXPECT_EQ("\tx\n", Plain("{\\rtf1 {\\upr{\\tab x\\par}{\\*\\ud{\\tab x\\par}}}}"));
  EXPECT_EQ("\tx\n", Plain("{\\rtf1 {\\upr{\\tab x\\par}}}"));
}

// Malformed alternatives: the text still comes in document order, a upr
// group without a ud group is read as any group, and \upr or \ud late in a
// destination leave it one.
TEST(RTFReader, ReadsTheAlternativesOfUprInDocumentOrder) {
  const struct {
    const char* rtf;
    const char* plain;
  } cases[] = {
      {"{\\rtf1 \x01\\upr{\\upr\x12}}", "\x01\x12"},
      {"{\\rtf1 a{\\upr b{\\upr c}d}e}", "abcde"},
      {"{\\rtf1 a{\\upr{A}{\\*\\ud{U1\\par U2}}}e}", "aU1\nU2e"},
      {"{\\rtf1 a{\\upr x\\lquote y{A}{\\*\\ud{U}}}e}", "ax\u2018yUe"},
      {"{\\rtf1 a\\upr{A}{\\*\\ud{U}}b}", "aUb"},
      {"{\\rtf1 a{\\upr{A{\\upr{B}{\\*\\ud{C}}}}{\\*\\ud{D{\\upr{E}{\\*\\ud{F}}}}}}g}", "aDFg"},
      {"{\\rtf1 a{\\info b\\upr c}d{\\footnote e\\ud f}g}", "adg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(c.plain, Plain(c.rtf));
  }
}

// ---------------------------------------------------------------------------
// Plain text.

TEST(RTFToPlain, WritesParagraphBreaksInTheRequestedFormat) {
  const char* rtf = "{\\rtf1\\ansi Hello\\par World}";
  EXPECT_EQ("Hello\r\nWorld", Plain(rtf, eolCRLF));
  EXPECT_EQ("Hello\rWorld", Plain(rtf, eolCR));
  EXPECT_EQ("Hello\nWorld", Plain(rtf, eolLF));
  EXPECT_EQ("Hello World", Plain(rtf, eolSpace));
  EXPECT_EQ("a\nb", Plain("{\\rtf1 a\\line b}"));
}

TEST(RTFToPlain, KeepsTheVisibleTextOnly) {
  struct {
    const char* rtf;
    const char* text;
  } cases[] = {
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}Text}", "Text"},
      {"{\\rtf1 a\\tab b}", "a\tb"},
      {"{\\rtf1 a\\~b}", "a b"},
      {"{\\rtf1 a\\-b}", "ab"},
      {"{\\rtf1{\\*\\generator x;}y}", "y"},
      {"{\\rtf1{\\header head\\par}body}", "\nbody"},
      {"{\\rtf1{\\pict 0102abcdef}}", " "},
      {"{\\rtf1 a{\\*\\ud b}c}", "abc"},
      {"{\\rtf1 x\\par\\page y\\sect z}", "x\nyz"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, Plain(c.rtf)) << c.rtf;
}

TEST(RTFToPlain, TextThatIsNotReadToTheEndIsCopied) {
  bool bRead = true;
  EXPECT_EQ("plain text", Plain("plain text", eolLF, &bRead));
  EXPECT_FALSE(bRead);
  EXPECT_EQ("{\\rtf1 \\'zz}", Plain("{\\rtf1 \\'zz}", eolLF, &bRead));
  EXPECT_FALSE(bRead);
  EXPECT_EQ("", Plain("{\\rtf1 Hello", eolLF, &bRead));
  EXPECT_TRUE(bRead);
  // What plain held stays in front.
  StringT<wchar_t> plain(L"> ");
  EXPECT_TRUE(RTFToPlain(StringT<char>("{\\rtf1 x}"), plain, eolLF));
  EXPECT_EQ("> x", Utf8(plain));
}

TEST(RTFToPlain, WideTextIsReadAsNarrow) {
  StringT<wchar_t> plain;
  EXPECT_TRUE(RTFToPlain(StringT<wchar_t>(L"{\\rtf1 caf\\'e9\\par x}"), plain, eolCRLF));
  EXPECT_EQ("café\r\nx", Utf8(plain));
  plain.Empty();
  EXPECT_FALSE(RTFToPlain(StringT<wchar_t>(L"not rtf é"), plain, eolCRLF));
  EXPECT_EQ("not rtf é", Utf8(plain));
}

TEST(RTFToPlain, AnUnknownLineBreakFormatFailsAtTheFirstBreak) {
  StringT<wchar_t> plain;
  EXPECT_TRUE(RTFToPlain(StringT<char>("{\\rtf1 a}"), plain, static_cast<EolFormat>(7)));
  quarn_test::ExpectAssert([&] { RTFToPlain(StringT<char>("{\\rtf1 a\\par b}"), plain, static_cast<EolFormat>(7)); },
                           "eolFormat == eolSpace", "source\\quarn_text");
}

TEST(RTFToPlain, ABackslashBeforeARawLineBreakEndsTheParagraph) {
  EXPECT_EQ("one\ntwo\nthree", Plain("{\\rtf1 one\\\ntwo\\\r\nthree}"));
  EXPECT_EQ("a\r\nb", Plain("{\\rtf1 a\\\rb}", eolCRLF));
}

TEST(RTFToPlain, TableCellsAndRowsStayApart) {
  const char* word =
      "{\\rtf1 \\trowd\\cellx1000\\cellx2000 \\pard\\intbl foo\\cell bar\\cell\\row"
      "\\trowd\\cellx1000\\cellx2000 \\pard\\intbl 11\\cell 22\\cell\\row after}";
  EXPECT_EQ("foo\tbar\n11\t22\nafter", Plain(word));
  EXPECT_EQ("foo\tbar\r\n11\t22\r\nafter", Plain(word, eolCRLF));
  // Empty cells keep their place; Word writes the row's properties after
  // its last cell.
  EXPECT_EQ("\t\tc\n", Plain("{\\rtf1 \\intbl\\cell\\cell c\\cell{\\trowd\\cellx1\\row}}"));
  // pandoc ends every cell's last paragraph with \par.
  const char* pandoc =
      "{\\rtf1 {\\trowd\\cellx1\\cellx2 {\\pard\\intbl foo\\par}\\cell {\\pard\\intbl one\\par two\\par}\\cell}"
      "\\intbl\\row}";
  EXPECT_EQ("foo\tone\ntwo\n", Plain(pandoc));
  // Nested tables: the row end is in the nested table's properties.
  const char* nested =
      "{\\rtf1 \\pard\\intbl a\\nestcell b\\nestcell{\\*\\nesttableprops\\trowd\\nestrow}{\\nonesttables\\par}\\cell"
      "\\row}";
  EXPECT_EQ("a\tb\n\n", Plain(nested));
  EXPECT_EQ("", Plain("{\\rtf1 {\\*\\foo a\\cell b\\row}}"));
}

TEST(RTFToPlain, SpecialCharacterWordsGiveTheirCharacters) {
  EXPECT_EQ("— – ‘ ’ “ ” • \u2003 \u2002 \u2005 \u200d \u200c -",
            Plain("{\\rtf1 \\emdash  \\endash  \\lquote  \\rquote  \\ldblquote  \\rdblquote  \\bullet  \\emspace  "
                  "\\enspace  \\qmspace  \\zwj  \\zwnj  \\_}"));
  // Like text, nothing inside a destination.
  EXPECT_EQ("item", Plain("{\\rtf1 {\\listtext\\bullet\\tab}item}").substr(1));
  EXPECT_EQ("x", Plain("{\\rtf1 {\\*\\foo \\emdash\\_}x}"));
}

TEST(RTFToPlain, EveryPieceOfPlainTextComesWithItsSource) {
  // The plain-text events carry the ranges the writer reports as its
  // mapping: text runs their run, made characters their control word.
  EXPECT_EQ((Events{"T(7,6)Hello ", "T(17,5)World"}), PlainEvents("{\\rtf1 Hello {\\b World}}"));
  EXPECT_EQ((Events{"T(7,1)a", "B(8,5)", "T(13,1)b", "T(14,5)\t", "T(19,7)—", "T(26,2) ", "B(28,2)", "T(30,1)c"}),
            PlainEvents("{\\rtf1 a\\par b\\tab \\emdash\\~\\\nc}"));
  // A cell's tab comes from its \cell, a row's break from its \row.
  EXPECT_EQ((Events{"T(14,1)a", "T(15,6)\t", "T(21,1)b", "B(27,4)"}),
            PlainEvents("{\\rtf1 \\intbl a\\cell b\\cell\\row}"));
  // Two escapes of one double-byte character are one piece.
  EXPECT_EQ((Events{"T(18,8)あ"}), PlainEvents("{\\rtf1\\ansicpg932 \\'82\\'a0}"));
}

TEST(RTFIsEmpty, IsTrueForRTFWithoutVisibleText) {
  EXPECT_TRUE(RTFIsEmpty(StringT<char>("{\\rtf1 \\par \\par }")));
  EXPECT_TRUE(RTFIsEmpty(StringT<char>("{\\rtf1{\\pict 0102}}")));
  EXPECT_TRUE(RTFIsEmpty(StringT<char>("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\trowd\\cell\\cell\\row}")));
  EXPECT_FALSE(RTFIsEmpty(StringT<char>("{\\rtf1 x}")));
  EXPECT_FALSE(RTFIsEmpty(StringT<char>("{\\rtf1 \\emdash}")));
  EXPECT_FALSE(RTFIsEmpty(StringT<char>("plain text")));
  EXPECT_FALSE(RTFIsEmpty(StringT<char>("{\\rtf1 \\'zz}")));
  EXPECT_TRUE(RTFIsEmpty(StringT<wchar_t>(L"{\\rtf1 \\~}")));
  EXPECT_FALSE(RTFIsEmpty(StringT<wchar_t>(L"{\\rtf1 \\'e9}")));
}

// ---------------------------------------------------------------------------
// Robustness.

TEST(RTFReader, TokenSoupNeverFailsAnAssertion) {
  // Pieces of real documents in random order and nesting: whatever the
  // reader makes of them, it ends with true or false and never asserts.
  const char* pieces[] = {
      "{",          "}",          "\\par ",    "\\'e9",         "\\'82",    "\\'a0",        "\\u8364",
      "\\u-4064 ",  "\\uc0 ",     "\\uc2",     "abc",           "\r\n",     "\n",           "\\\\",
      "\\{",        "\\}",        "\\*\\foo ", "{\\upr",        "{\\*\\ud", "\\ansicpg932", "\\ansicpg1251",
      "\\lang1049", "{\\fonttbl", "\\f1 ",     "\\fcharset128", "\\cell ",  "\\row ",       "\\nestcell",
      "\\emdash ",  "\\~",        "\\\n",      "\\pict ",       "\xe9",     "\x82\xa0",     "\\*",
      " ",          "{\\header ", "\\plain ",  "\\pc ",         "\\tab ",   "\\_",          "}"};
  const int nPieces = static_cast<int>(sizeof(pieces) / sizeof(pieces[0]));
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int doc = 0; doc < 3000; ++doc) {
    std::string rtf = "{\\rtf1 ";
    const int n = 1 + static_cast<int>(next() % 40);
    for (int k = 0; k < n; ++k) rtf += pieces[next() % nPieces];
    if (next() % 2) rtf += "}";
    StringT<wchar_t> plain;
    try {
      RTFToPlain(StringT<char>(rtf.data(), static_cast<int>(rtf.size())), plain, eolCRLF);
      RTFIsEmpty(StringT<char>(rtf.data(), static_cast<int>(rtf.size())));
      ReadEvents(rtf, true);
    } catch (const AssertException& e) {
      ADD_FAILURE() << e.GetExpression() << " on " << rtf;
    }
  }
}
