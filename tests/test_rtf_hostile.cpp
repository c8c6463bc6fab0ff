// Hostile RTF: inputs made to break parsers, truncated downloads and files
// that are not RTF at all. Each gets its defined result (a reader's false,
// the input copied as the plain text) and nothing else: no crash, no hang,
// no runaway memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

StringT<char> Narrow(const std::string& s) { return StringT<char>(s.data(), static_cast<int>(s.size())); }
std::wstring Std(const StringT<wchar_t>& s) { return std::wstring(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }

struct Plain {
  bool bRead;
  std::wstring text;
  bool bEmpty;
};

Plain ToPlain(const std::string& rtf) {
  StringT<wchar_t> plain;
  const bool b = RTFToPlain(Narrow(rtf), plain, eolLF);
  return Plain{b, Std(plain), RTFIsEmpty(Narrow(rtf))};
}

// What a reader does with the text: its result, and the text it reported.
struct Read {
  bool bRead;
  std::wstring text;
  std::vector<std::string> words;
};

class Recorder final : public IRTFContentEvents {
  QUARN_UNKNOWN_IMPL(Recorder)
 public:
  Recorder() = default;
  std::wstring m_Text;
  std::vector<std::string> m_Words;
  bool STDMETHODCALLTYPE OnText(const CharRange&, const CoPtrC<IRTFStack>&, const LightStringT<wchar_t>& text) override {
    m_Text.append(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
    return true;
  }
  bool STDMETHODCALLTYPE OnControlSymbol(const CharRange&, const CoPtrC<IRTFStack>&, char) override { return true; }
  bool STDMETHODCALLTYPE OnControlWord(const CharRange&, const CoPtrC<IRTFStack>&, const LightStringT<char>& word,
                                       int nParameter) override {
    m_Words.push_back(std::string(word.GetBuffer(), static_cast<size_t>(word.GetLength())) + ":" +
                      std::to_string(nParameter));
    return true;
  }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFContentEvents>(this, riid, ppv);
  }

 private:
  ~Recorder() = default;
};

Read ReadWith(const std::string& rtf) {
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<Recorder> pRecorder(new Recorder, false);
  CoPtr<IEventSource> pSource(pReader);
  CoPtr<IUnknown> pSink(static_cast<IRTFContentEvents*>(pRecorder.Get()), true);
  pSource->AttachSink(pSink);
  const bool b = pReader->Read(Narrow(rtf));
  pSource->DetachSink(pSink);
  return Read{b, pRecorder->m_Text, pRecorder->m_Words};
}

std::wstring Widened(const std::string& s) { return std::wstring(s.begin(), s.end()); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(RTFHostile, AMillionNestedGroupsAreBrokenText) {
  // Each open group holds a state: nesting deeper than 100,000 groups ends
  // the read as broken text, so that memory stays bounded.
  const std::string open(1000000, '{'), close(1000000, '}');
  for (const std::string& rtf : {"{\\rtf1 " + open + "x", "{\\rtf1 " + open + "x" + close + "}"}) {
    Plain p = ToPlain(rtf);
    EXPECT_FALSE(p.bRead);
    EXPECT_TRUE(Widened(rtf) == p.text);
    EXPECT_FALSE(p.bEmpty);
  }
  // Up to the limit the text comes out.
  const std::string deepest = "{\\rtf1 " + std::string(99999, '{') + "x" + std::string(99999, '}') + "}";
  Plain p = ToPlain(deepest);
  EXPECT_TRUE(p.bRead);
  EXPECT_EQ(L"x", p.text);
  p = ToPlain("{" + deepest + "}");
  EXPECT_FALSE(p.bRead);
}

TEST(RTFHostile, AMillionClosingBracesWithNothingOpen) {
  const std::string close(1000000, '}');
  // Not RTF: the text itself is the plain text.
  Plain p = ToPlain(close);
  EXPECT_FALSE(p.bRead);
  EXPECT_TRUE(Widened(close) == p.text);
  EXPECT_FALSE(p.bEmpty);
  // The reader stops at the first of them.
  EXPECT_FALSE(ReadWith(close).bRead);
  // After a document, more text follows each brace but the last: they are
  // text of the outermost group, which the last one closes.
  Read r = ReadWith("{\\rtf1 a}" + close);
  EXPECT_TRUE(r.bRead);
  EXPECT_TRUE(L"a" + std::wstring(1000000, L'}') == r.text) << r.text.size();
}

TEST(RTFHostile, AHundredMegabyteRunOfOneLetter) {
  // Under the sanitizers a tenth of it: the shadow memory of the copies
  // would take gigabytes. The benchmark reads the full size.
  const size_t n = kSanitized ? 10u << 20 : 100u << 20;
  std::string rtf = "{\\rtf1 ";
  rtf.append(n, 'a');
  rtf += "}";
  StringT<wchar_t> plain;
  ASSERT_TRUE(RTFToPlain(Narrow(rtf), plain, eolLF));
  ASSERT_EQ(static_cast<int>(n), plain.GetLength());
  EXPECT_EQ(L'a', plain.GetBuffer()[0]);
  EXPECT_EQ(L'a', plain.GetBuffer()[n - 1]);
  EXPECT_FALSE(RTFIsEmpty(Narrow(rtf)));
}

TEST(RTFHostile, EscapesAndWordsOfAnySize) {
  const struct {
    const char* name;
    std::string rtf;
    bool bRead;
    std::wstring plain;  // for a failed read: the input itself
  } cases[] = {
      // The parameter is read as strtol reads it and held as an int; the
      // character is its low 16 bits, so a huge one gives U+FFFF.
      {"\\u beyond 32 bits", "{\\rtf1 \\u99999999999 b}", true, L"\xffff"},
      {"\\u below -2^32", "{\\rtf1 \\u-99999999999 b}", true, std::wstring(1, L'\0')},
      {"\\u with 1,000 digits", "{\\rtf1 \\u" + std::string(1000, '9') + " b}", true, L"\xffff"},
      {"\\' at the end", "{\\rtf1 a\\'", false, L"{\\rtf1 a\\'"},
      {"\\' and one digit at the end", "{\\rtf1 a\\'4", false, L"{\\rtf1 a\\'4"},
      {"\\'zz", "{\\rtf1 a\\'zz b}", false, L"{\\rtf1 a\\'zz b}"},
      {"a control word of 10,000 letters", "{\\rtf1 \\" + std::string(10000, 'x') + " a}", true, L"a"},
      {"a parameter of 1,000 digits", "{\\rtf1 \\fs" + std::string(1000, '9') + " a}", true, L"a"},
      {"a parameter of 1,000 digits and a sign", "{\\rtf1 \\fs-" + std::string(1000, '9') + " a}", true, L"a"},
      // The reader knows no binary data: \bin is a word like any other.
      {"\\bin with a huge count", "{\\rtf1 {\\pict\\bin99999999999999 \x01\x02}a}", true, L" a"},
      {"\\bin with a huge count in text", "{\\rtf1 \\bin99999999999999 ab}", true, L"ab"},
      // Skipping stops at the end of the text, and at a brace.
      {"a skip count past the end, unclosed", "{\\rtf1\\uc9 \\u8364 ab", true, L""},
      {"a skip count past the end", "{\\rtf1\\uc9 \\u8364 ab}", true, L"\x20ac"},
      {"a huge skip count", "{\\rtf1\\uc99999999999 \\u8364 ab}", true, L"\x20ac"},
      {"a skipped \\' cut off", "{\\rtf1\\uc2 \\u8364\\'8", false, L"{\\rtf1\\uc2 \\u8364\\'8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plain p = ToPlain(c.rtf);
    EXPECT_EQ(c.bRead, p.bRead);
    EXPECT_EQ(c.plain, p.text);
    EXPECT_EQ(c.bRead && c.plain.find_first_not_of(L" ") == std::wstring::npos, p.bEmpty);
  }
  Read r = ReadWith("{\\rtf1 \\" + std::string(10000, 'x') + " \\fs" + std::string(1000, '9') + " a}");
  ASSERT_EQ(3u, r.words.size());
  EXPECT_EQ(std::string(10000, 'x') + ":-1", r.words[1]);
  // strtol's LONG_MAX does not fit an int; the reader keeps INT_MAX.
  EXPECT_EQ("fs:2147483647", r.words[2]);
}

TEST(RTFHostile, NulBytesInTextAreText) {
  Plain p = ToPlain(std::string("{\\rtf1 a\0b\0\0c}", 14));
  EXPECT_TRUE(p.bRead);
  EXPECT_EQ(std::wstring(L"a\0b\0\0c", 6), p.text);
  EXPECT_FALSE(p.bEmpty);
}

TEST(RTFHostile, AnEmptyFileAndTextThatIsNotRTF) {
  for (const std::string& s : {std::string(), std::string("just some text\r\n"), std::string("\x7f" "ELF\x02\x01\x01\0\0", 9),
                               std::string(" {\\rt"), std::string("{\\RTF1 a}")}) {
    Plain p = ToPlain(s);
    EXPECT_FALSE(p.bRead) << s;
    EXPECT_EQ(Widened(s), p.text);
    EXPECT_FALSE(p.bEmpty);
    StringT<char> rtf = Narrow(s);
    EXPECT_EQ(0, RTFReplace(rtf, StringT<wchar_t>(L"t"), StringT<wchar_t>(L"x"), false, eolLF));
    EXPECT_EQ(s, std::string(rtf.GetBuffer(), static_cast<size_t>(rtf.GetLength())));
  }
}

// Found by fuzzing: the text for a line break inside a header group goes
// before the group, where at the outermost level the reader drops a text
// run, and the replacement text was lost.
TEST(RTFHostile, TextForABreakInsideAHeaderGroupIsKept) {
  const struct {
    std::string rtf;
    std::wstring before;
    std::wstring after;
  } cases[] = {
      {"{\\rtf1{\\fonttbl\\par}b}", L"\nb", L"Xb"},
      {"{\\rtf1{\\stylesheet{\\par}}b}", L"\nb", L"Xb"},
      {"{\\rtf1 a{\\header x\\par}b}", L"a\nb", L"aXb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(c.before, ToPlain(c.rtf).text);
    StringT<char> rtf = Narrow(c.rtf);
    EXPECT_EQ(1, RTFReplace(rtf, StringT<wchar_t>(L"\n"), StringT<wchar_t>(L"X"), false, eolLF));
    Plain p = ToPlain(std::string(rtf.GetBuffer(), static_cast<size_t>(rtf.GetLength())));
    EXPECT_TRUE(p.bRead);
    EXPECT_EQ(c.after, p.text) << rtf.GetBuffer();
  }
}

// Found by fuzzing: text still pending in a group when a word made the
// group a destination was hidden with what followed; with a word that
// reported it before removed, text that had been shown was lost.
TEST(RTFHostile, TextBeforeAWordThatNamesItsGroupIsShown) {
  const struct {
    std::string rtf;
    std::wstring plain;
  } cases[] = {
      {"{\\rtf1 a\\colortbl x}", L"a"},
      {"{\\rtf1 ab\\*\\foo cd}", L"ab"},
      {"{\\rtf1 a\\endash b\\colortbl x}", L"a\x2013" L"b"},
      {"{\\rtf1 {x\\par y\\footnote w\\par}z}", L"x\ny\nz"},
      // A destination stays one when \\ud renames it.
      {"{\\rtf1 {\\*\\foo abc\\ud def}g}", L"g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(c.plain, ToPlain(c.rtf).text);
  }
  StringT<char> rtf = Narrow("{\\rtf1 \\u?\\endash\\u-99\n\\ansi\n\\colortbl\nJ}");
  EXPECT_EQ(L"\xFFFF\x2013\xFF9D", ToPlain(std::string(rtf.GetBuffer(), static_cast<size_t>(rtf.GetLength()))).text);
  EXPECT_EQ(1, RTFReplace(rtf, StringT<wchar_t>(L"\x2013"), StringT<wchar_t>(L""), false, eolLF));
  EXPECT_EQ(L"\xFFFF\xFF9D", ToPlain(std::string(rtf.GetBuffer(), static_cast<size_t>(rtf.GetLength()))).text);
}

// Found by fuzzing: a NUL after a double-byte character of code page 932
// was placed on the character's trail byte, which the replacement then
// took away.
TEST(RTFHostile, TextAfterADoubleByteCharacterKeepsItsTrailByte) {
  for (int nNuls : {1, 4}) {
    const std::string doc = "{\\rtf1{\\lang1041 \x82\xa0" + std::string(static_cast<size_t>(nNuls), '\0') + "}}";
    SCOPED_TRACE(nNuls);
    EXPECT_EQ(L"\x3042" + std::wstring(static_cast<size_t>(nNuls), L'\0'), ToPlain(doc).text);
    StringT<char> rtf = Narrow(doc);
    EXPECT_EQ(nNuls, RTFReplace(rtf, StringT<wchar_t>(L"\0", 1), StringT<wchar_t>(L"Z"), false, eolLF));
    EXPECT_EQ(L"\x3042" + std::wstring(static_cast<size_t>(nNuls), L'Z'),
              ToPlain(std::string(rtf.GetBuffer(), static_cast<size_t>(rtf.GetLength()))).text);
  }
}

// Found by fuzzing: a \pict in the middle of its group (the outermost
// one included) hides the rest of the group; replacing its space took the
// word, so that the picture's data became text, and text replaced before
// it was held until the group was a picture.
TEST(RTFHostile, APictureWordInTheMiddleOfAGroupKeepsHidingItsData) {
  const struct {
    std::string rtf;
    std::wstring find;
    std::wstring replace;
  } cases[] = {
      {"{\\rtf1{a}{\\_41 x\\pict 99 00\\header 99}}", L"a-41 x ", L"Z"},
      {"{\\rtf1 a\\s b\\pict 0\\pict 0}", L"ab  ", L""},
      {"{\\rtf1{\\lang1049 \\'e0\\'e1}{\\lang10\\_41 \\'829\\pict999999 \\'00 99\\header 9}}", L"\x0431-41 \x201a" L"9 ",
       L"Z\x20ac?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    std::wstring expected = ToPlain(c.rtf).text;
    ASSERT_NE(std::wstring::npos, expected.find(c.find));
    expected.replace(expected.find(c.find), c.find.size(), c.replace);
    StringT<char> rtf = Narrow(c.rtf);
    EXPECT_EQ(1, RTFReplace(rtf, StringT<wchar_t>(c.find.data(), static_cast<int>(c.find.size())),
                            StringT<wchar_t>(c.replace.data(), static_cast<int>(c.replace.size())), false, eolLF));
    const Plain p = ToPlain(std::string(rtf.GetBuffer(), static_cast<size_t>(rtf.GetLength())));
    EXPECT_TRUE(p.bRead);
    EXPECT_EQ(expected, p.text) << rtf.GetBuffer();
  }
}

// A long double-byte run is decoded in slices: the text is that of the
// whole run decoded at once, also where pairs, lone lead bytes, invalid
// trail bytes and ASCII meet around the slices' ends.
TEST(RTFHostile, ALongDoubleByteRunReadsAsOneDecoding) {
  static const char* const kPieces[] = {"\x82\xa0", "\x93\xfa", "ab", "a", " ", "\x81\x7f", "\x81", "\xe0", "7", "\x82"};
  for (int nSeed : {1, 2, 3}) {
    unsigned nState = static_cast<unsigned>(nSeed);
    std::string body;
    while (body.size() < 600000) {
      nState = nState * 1103515245u + 12345u;
      body += kPieces[(nState >> 16) % 10];
    }
    body += "ab";  // no lead byte left open at the end
    StringT<wchar_t> expected;
    expected.CopyCP(932, body.data(), static_cast<int>(body.size()));
    SCOPED_TRACE(nSeed);
    const Plain plain = ToPlain("{\\rtf1\\ansi\\ansicpg932 " + body + "}");
    ASSERT_TRUE(plain.bRead);
    EXPECT_TRUE(plain.text == Std(expected));
  }
}

// Found by fuzzing: a lead byte of a double-byte code page that stands
// alone reads as U+FFFD; text the replacement wrote right after it became
// its trail byte, and the two one character. Nor may a replacement take a
// lead byte from the trail byte after it.
TEST(RTFHostile, LeadBytesKeepApartFromTheTextAroundThem) {
  const struct {
    std::string rtf;
    const wchar_t* find;
    const wchar_t* replace;
    std::wstring after;
  } cases[] = {
      {"{\\rtf1\\ansicpg932 a\x81 bc}", L" ", L"X", L"a\xFFFDXbc"},
      {"{\\rtf1\\ansicpg932 a\\'81 bc}", L" b", L"X", L"a\xFFFDXc"},
      {"{\\rtf1\\ansicpg932 a\\'81 bc}", L" ", L"", L"a\xFFFD\x62\x63"},
      {"{\\rtf1\\ansicpg936 a\x81\\tab bc}", L"\t", L"", L"a\xFFFD\x62\x63"},
      {"{\\rtf1{\\lang1041 a\x81\r\n bc}}", L" b", L"Q", L"a\xFFFDQc"},
      // A byte that is no trail byte is a character of its own after the lead.
      {"{\\rtf1\\ansicpg932 a\\'83?b}", L"?b", L"Z", L"a\xFFFDZ"},
      {"{\\rtf1\\ansicpg932 a\\'83\xff\xff b}", L"\xF8F3\xF8F3 ", L"Z", L"a\xFFFDZb"},
      // The lead byte before raw line breaks is the character's source.
      {"{\\rtf1\\ansicpg932 e\xed\r\n}", L"\xFFFD", L"Z", L"eZ"},
      // A lead byte after the fallback of a \\u is no fallback of its own.
      {"{\\rtf1\\ansicpg932 ng10\\u\\deb\\'8e\\'9a\\f1 x}", L"g10\xFFFF", L"Z", L"nZ\x5B57x"},
      // Behind a carriage return that is text it stands alone already.
      {"{\\rtf1 \\lang1041\xf1\r\r\n\xff\x04}", L"\xF8F3", L"", L"\xFFFD\r\x04"},
      // Nor does it take an escaped byte that a removal brings next to it.
      {"{\\rtf1\\ansicpg932 a\\'82\\\\x\\'95\\'5c}", L"\\x", L"", L"a\xFFFD\x8868"},
      // A lone carriage return the reader keeps is text, not a trail byte.
      {"{\\rtf1\\ansicpg932 a\\u\\b \xef\xef\xef\rx}", L"\xFFFF", L"", L"a\xFFFD\xFFFD\rx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    StringT<char> rtf = Narrow(c.rtf);
    EXPECT_EQ(1, RTFReplace(rtf, StringT<wchar_t>(c.find), StringT<wchar_t>(c.replace), false, eolLF));
    Plain p = ToPlain(std::string(rtf.GetBuffer(), static_cast<size_t>(rtf.GetLength())));
    EXPECT_TRUE(p.bRead);
    EXPECT_EQ(c.after, p.text) << rtf.GetBuffer();
  }
}

}  // namespace
