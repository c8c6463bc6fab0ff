// RTFToPlain and RTFIsEmpty read most documents directly, without the event
// chain of reader, pipe and sink. The direct read must give the chain's
// results exactly: every document of tests/data/rtf and many generated ones
// are read both ways and compared.
#include "quarn/quarn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quarn;

namespace {

// The plain text as the event chain makes it: a sink of the reader's
// plain-text events, writing what the library's writer writes.
// It also lists the pieces as the replacement sees them: each piece's
// source and plain range, and whether the stack's names put it in a
// destination.
class CoPlainCollector final : public IRTFPlainTextEvents {
  QUARN_UNKNOWN_IMPL(CoPlainCollector)
 public:
  // Keeps the line break of the chosen format, so each OnLineBreak can add it without asking for
  // the format again.
  explicit CoPlainCollector(EolFormat eol) : m_Eol(GetEOL<wchar_t>(eol)) {}
  std::wstring m_Text;
  std::vector<std::string> m_Pieces;

  bool OnLineBreak(const CharRange& source, const CoPtrC<IRTFStack>& stack) override {
    // Note has to run before the append, because it takes the current length of m_Text as the
    // start of the piece. With "ab" collected, a one-character break is noted at 2+1 and only then
    // does m_Text grow to 3.
    Note(source, m_Eol.GetLength(), InDestination(stack), true);
    m_Text.append(m_Eol.GetBuffer(), static_cast<size_t>(m_Eol.GetLength()));
    return true;
  }
  bool OnText(const CharRange& source, const CoPtrC<IRTFStack>& stack, const LightStringT<wchar_t>& text) override {
    Note(source, text.GetLength(), InDestination(stack), false);
    m_Text.append(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
    return true;
  }
  void Note(const CharRange& source, int nLength, bool bInDestination, bool bLineBreak) {
    m_Pieces.push_back(Piece(source, CharRange{static_cast<int>(m_Text.size()), nLength}, bInDestination, bLineBreak));
  }
  // Pieces are turned into strings so that two lists compare with one assertion and a mismatch
  // prints readably. Source {7,5} and plain {0,5} inside a destination give "7+5>0+5 dest".
  static std::string Piece(const CharRange& source, const CharRange& plain, bool bInDestination, bool bLineBreak) {
    return std::to_string(source.Pos) + "+" + std::to_string(source.Len) + ">" + std::to_string(plain.Pos) + "+" +
           std::to_string(plain.Len) + (bInDestination ? " dest" : "") + (bLineBreak ? " break" : "");
  }
  // One qualifying name at any depth is enough, so text in an unnamed group nested in a header
  // still counts. Levels without a name are passed over, as are ud, upr and nesttableprops, whose
  // text is not treated as a destination's.
  static bool InDestination(const CoPtrC<IRTFStack>& stack) {
    for (int i = 0; i < stack->GetDepth(); ++i) {
      const StringT<char> name = stack->GetName(i);
      if (!name.IsEmpty() && name != StringT<char>("ud") && name != StringT<char>("upr") &&
          name != StringT<char>("nesttableprops"))
        return true;
    }
    return false;
  }
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFPlainTextEvents>(this, riid, ppv);
  }

 private:
  // Private, so a collector can't be put on the stack or deleted from outside; the tests create it
  // with new and hand it straight to a CoPtr.
  ~CoPlainCollector() = default;
  LightStringT<wchar_t> m_Eol;
};

// The emptiness test as the event chain makes it.
class CoEmptinessCheck final : public IRTFPlainTextEvents {
  QUARN_UNKNOWN_IMPL(CoEmptinessCheck)
 public:
  CoEmptinessCheck() = default;
  // Line breaks are not content: a document holding nothing but breaks is still empty.
  bool OnLineBreak(const CharRange&, const CoPtrC<IRTFStack>&) override { return true; }
  bool OnText(const CharRange&, const CoPtrC<IRTFStack>&, const LightStringT<wchar_t>& text) override {
    // False at the first text that is more than spaces makes Read return false, and that result is
    // the answer "not empty".
    return ContainsOnlySpaces(text.GetBuffer(), text.GetLength());
  }
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IRTFPlainTextEvents>(this, riid, ppv);
  }

 private:
  ~CoEmptinessCheck() = default;
};

// Reads rtf through a new reader with one sink attached.
template <class Sink>
bool ReadThroughEvents(const StringT<char>& rtf, Sink* pSink) {
  // A new reader for each call keeps fonts, code pages or group state of one document from
  // reaching the next comparison.
  CoPtr<IRTFReader> pReader = CreateRTFReader();
  CoPtr<IEventSource> pEvents(pReader);
  CoPtr<IUnknown> pUnknown(static_cast<IRTFPlainTextEvents*>(pSink), true);
  pEvents->AttachSink(pUnknown);
  const bool bRead = pReader->Read(rtf);
  // Detached whether or not the read succeeded. The caller still holds the sink and reads what it
  // collected after this returns.
  pEvents->DetachSink(pUnknown);
  return bRead;
}

// Bytes outside 0x20 to 0x7E become hex in angle brackets, so 0xE9 prints as <e9> and a line feed
// as <0a>. A literal "<" is not escaped, so the output is for reading, not for converting back.
std::string Printable(const std::string& s) {
  std::string out;
  // The unsigned type matters: as a signed char, 0xE9 would be negative, and c >> 4 would index
  // before the start of kHex.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "<";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      out += ">";
    }
  }
  return out;
}

// How many documents the direct read took (the others went to the chain).
struct Tally {
  // Counted once per line-break format, so a document that passes adds four to the tally, not one.
  int m_nDirect = 0;
  int m_nChain = 0;
};

// Compares the direct reads with the chain on one document, in every
// line-break format.
void ExpectSameAsTheChain(const std::string& text, const std::string& what, Tally& tally) {
  // The length is passed explicitly so that zero bytes inside the document stay part of it.
  const StringT<char> rtf(text.data(), static_cast<int>(text.size()));
  // Needed only for the public functions, which refuse input that is not rich text. The reader and
  // the detail functions are compared without this condition.
  const bool bRich = IsRichText(rtf.GetLightString());
  for (EolFormat eol : {eolCRLF, eolCR, eolLF, eolSpace}) {
    CoPtr<CoPlainCollector> pCollector(new CoPlainCollector(eol), false);
    const bool bChain = ReadThroughEvents(rtf, pCollector.Get());

    // The string starts with some text so that the test also sees whether the direct read appends
    // after it, and whether it leaves it alone when it declines.
    StringT<wchar_t> direct(L"kept:");
    const int nDirect = detail::RTFToPlainDirect_(rtf, direct, eol);
    // A negative result means the direct read declined the document, 0 that the read stopped, and
    // 1 that it went through. Only the last two can be compared with the chain's bool.
    if (nDirect < 0) {
      ++tally.m_nChain;
      EXPECT_EQ(std::wstring(L"kept:"), std::wstring(direct.GetBuffer())) << what;
    } else {
      ++tally.m_nDirect;
      // A failed ASSERT leaves only this function, not the test that called it, so a caller that
      // wants to stop has to check for the failure itself.
      ASSERT_EQ(bChain, nDirect == 1) << what << ": " << Printable(text);
      if (bChain) {
        ASSERT_EQ(L"kept:" + pCollector->m_Text,
                  std::wstring(direct.GetBuffer(), static_cast<size_t>(direct.GetLength())))
            << what << " (eol " << static_cast<int>(eol) << "): " << Printable(text);
      }
    }
    // The pieces, for the replacement.
    StringT<wchar_t> piecesPlain;
    ArrayT<detail::RTFPlainPiece_> pieces;
    const int nPieces = detail::RTFToPlainPiecesDirect_(rtf, eol, piecesPlain, pieces);
    // Both direct functions must agree on all three outcomes, including which documents they
    // decline.
    ASSERT_EQ(nDirect, nPieces) << what;
    // Pieces are compared only after a full read; after a stopped one the collector holds just
    // those reported up to that point.
    if (nPieces == 1) {
      std::vector<std::string> got;
      for (int k = 0; k < pieces.GetCount(); ++k)
        got.push_back(
            CoPlainCollector::Piece(pieces[k].Source, pieces[k].Plain, pieces[k].InDestination, pieces[k].LineBreak));
      ASSERT_EQ(pCollector->m_Pieces, got) << what << ": " << Printable(text);
      ASSERT_EQ(pCollector->m_Text,
                std::wstring(piecesPlain.GetBuffer(), static_cast<size_t>(piecesPlain.GetLength())));
    }
    // And the public function, whichever way it reads.
    StringT<wchar_t> plain;
    const bool bPlain = RTFToPlain(rtf, plain, eol);
    ASSERT_EQ(bRich && bChain, bPlain) << what << ": " << Printable(text);
    if (bPlain) {
      ASSERT_EQ(pCollector->m_Text, std::wstring(plain.GetBuffer(), static_cast<size_t>(plain.GetLength())))
          << what << ": " << Printable(text);
    }
    // Over characters that do not end in a zero: what follows the text
    // (letters, digits, an escape) must not be read.
    const std::string padded = text + "x12 \\'";
    StringT<wchar_t> viewed;
    // Only text.size() characters are passed, so the padding lies just beyond the end. If the text
    // ends in "\b", reading too far would turn the word into "\bx12".
    ASSERT_EQ(bPlain, detail::RTFToPlainView_(padded.data(), static_cast<int>(text.size()), viewed, eol)) << what;
    // Checked after failed reads too: both ways must then leave the same contents in their
    // strings.
    ASSERT_EQ(std::wstring(plain.GetBuffer(), static_cast<size_t>(plain.GetLength())),
              std::wstring(viewed.GetBuffer(), static_cast<size_t>(viewed.GetLength())))
        << what << ": " << Printable(text);
  }

  // Outside the loop, since line breaks don't affect emptiness and the format therefore plays no
  // part.
  CoPtr<CoEmptinessCheck> pCheck(new CoEmptinessCheck, false);
  const bool bEmpty = ReadThroughEvents(rtf, pCheck.Get());
  const int nDirectEmpty = detail::RTFIsEmptyDirect_(rtf);
  if (nDirectEmpty >= 0) {
    ASSERT_EQ(bEmpty, nDirectEmpty == 1) << what << ": " << Printable(text);
  }
  // Input that is not rich text must give false here, even when the chain finds no visible text in
  // it.
  ASSERT_EQ(bRich && bEmpty, RTFIsEmpty(rtf)) << what << ": " << Printable(text);
}

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps carriage returns and line feeds as they are in the file, since the source
  // positions of the pieces depend on them. A file that can't be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RTFDirectRead, GivesTheResultsOfTheEventChainOnEveryDocument) {
  Tally tally;
  int nDocuments = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QUARN_TEST_DATA_DIR "/rtf")) {
    if (entry.path().extension() != ".rtf") continue;
    ++nDocuments;
    const std::string text = ReadFile(entry.path());
    ExpectSameAsTheChain(text, entry.path().filename().string(), tally);
    // Cut short: the read stops in the middle of whatever it is in.
    for (size_t cut : {text.size() / 3, text.size() / 2, text.size() - 2})
      ExpectSameAsTheChain(text.substr(0, cut), entry.path().filename().string() + " cut", tally);
  }
  // Without this, a data directory with hardly any documents would let the test pass while
  // comparing almost nothing.
  EXPECT_GT(nDocuments, 10);
  // Documents of the common producers go the direct way.
  Tally lo;
  // Uses its own tally, so the zero below means that this one document went the direct way in all
  // four formats.
  ExpectSameAsTheChain(ReadFile(QUARN_TEST_DATA_DIR "/rtf/lo_mixed.rtf"), "lo_mixed.rtf", lo);
  EXPECT_EQ(0, lo.m_nChain);
  EXPECT_GT(tally.m_nDirect, tally.m_nChain);
}

TEST(RTFDirectRead, GivesTheResultsOfTheEventChainOnTheEdgesOfTheFormat) {
  const char* cases[] = {
      "{\\rtf1 Hello}",
      "{\\rtf1 Hello",
      "{\\rtf1 a} b",
      "{\\rtf1 a}\r\n  \n",
      "a{\\rtf1 b}",
      "{\\rtf1 x}}",
      "{\\rtf1 \\'zz}",
      "{\\rtf1 \\'e",
      "{\\rtf1 a\\",
      "{\\rtf1 \\*\\'e9}",
      "{\\rtf1 \\* x}",
      "{\\rtf1 \\u8364\\'80 \\uc0\\u8364\\'80}",
      "{\\rtf1 \\uc2\\u8364\\'80\\'81x {\\uc0\\u66 y}\\u67 zz}",
      "{\\rtf1 \\uc3\\u68 \\par\\tab{}x}",
      "{\\rtf1 \\u-4064 \\u \\u-x}",
      "{\\rtf1 \\uc1\\u65\\'zz}",
      "{\\rtf1 \\b-x \\b-}",
      "{\\rtf1 \\fs99999999999999 x\\fs-99999999999 y}",
      "{\\rtf1 ab\\par cd\\line ef\\tab gh\\~ij\\-kl\\_mn}",
      "{\\rtf1 a\\\nb\\\rc}",
      "{\\rtf1 abc\\pict 0102 {\\*\\x y}z}",
      "{\\rtf1 {abc\\*\\foo def}ghi}",
      "{\\rtf1 {\\*\\foo abc\\*\\nesttableprops def}g}",
      "{\\rtf1 {\\*\\foo abc\\ud def}g}",
      // Text that stops continuing the pending text is reported at once,
      // before its group turns out to be a destination.
      "{\\rtf1 {a\\* b\\*\\foo c}d}",
      "{\\rtf1 {a\\*b\\pict c}d}",
      "{\\rtf1 \\trowd x\\cell {a\\*b\\*\\foo c}d}",
      "{\\rtf1 {\\*\\foo a\\*b\\*\\nesttableprops c}d}",
      "{\\rtf1 a {\\fonttbl x}\\*b {\\*\\generator y}c\\*}",
      "{\\rtf1 {\\header a\\par b}{\\footerf c\\tab}d}",
      "{\\rtf1 {\\fonttbl{\\f0\\fcharset204 A;}{\\f1\\fcharset128 B;}}\\f0 \\'e9\\'ea {\\f1 \\'82\\'a0}}",
      "{\\rtf1 {\\fonttbl{\\f0\\fcharset238 A;}}\\deff0 \\'e9{\\f5 \\'e9}\\plain \\'e9}",
      "{\\rtf1\\ansi\\ansicpg1251 \\'e9{\\ansicpg0 \\'e9}{\\lang1032 \\'e9}{\\pc \\'e9}{\\ansicpg1252\\mac \\'e9}}",
      "{\\rtf1\\ansicpg65001 \\'c3\\'a9 x}",
      "{\\rtf1 {\\upr{a}{\\*\\ud{b}}} c}",
      "{\\rtf1 \\trowd a\\cell b\\cell\\row c\\par\\cell d\\par}\\cell\\row}",
      "{\\rtf1 \\intbl a\\nestcell b\\nestcell{\\*\\nesttableprops\\nestrow}\\cell\\row}",
      "{\\rtf1 {\\*\\foo a\\cell b\\row}\\cell x\\row}",
      "{\\rtf1 \\emdash\\endash\\lquote\\rquote\\ldblquote\\rdblquote\\bullet\\emspace\\enspace\\qmspace\\zwj\\zwnj}",
      "{\\rtf1 {\\listtext\\bullet\\tab}item}",
      "{\\rtf1 \\{\\}\\\\ }",
      "{\\rtf1 text\r\nmore\r\n\r\n}",
      "{\\rtf1 text\r\n\r\n{x}\n\ry\rz\n}",
      "{\\rtf1 {\\fonttbl x}abc}",
      "{\\rtf1 abc {\\*\\generator x;}def}",
      "{\\rtf1 abc\n {\\colortbl;}def}",
      "{\\rtf1 \\'e9\r\n\\'ea}",
      "{\\rtf1 \x00 x\x00}",
      "\\par{\\rtf1 x}",
      "{\\rtf1 \\par \\par }",
      "{\\rtf1 \\~\\tab\\pict}",
      "{\\rtf1 \\bin4 {}\\}}",
      "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}}",
  };
  Tally tally;
  for (const char* c : cases) ExpectSameAsTheChain(std::string(c), "case", tally);
  // Embedded zero bytes.
  ExpectSameAsTheChain(std::string("{\\rtf1 a\0b\\par\0}", 16), "zeros", tally);
}

TEST(RTFDirectRead, AppendsToItsStringAlone) {
  // The plain text goes after what the string held, and a copy that
  // shared its buffer keeps its own text.
  StringT<wchar_t> before(L"held ");
  StringT<wchar_t> plain = before;
  ASSERT_TRUE(RTFToPlain(StringT<char>("{\\rtf1 a\\par b}"), plain, eolLF));
  EXPECT_EQ(std::wstring(L"held a\nb"), std::wstring(plain.GetBuffer()));
  EXPECT_EQ(std::wstring(L"held "), std::wstring(before.GetBuffer()));
  // A read that stops leaves it as it was before RTFToPlain copies the input.
  StringT<wchar_t> kept = before;
  // \'zz is not a hex escape, so the read stops after "a", the break and "b" have already been
  // read. None of that may remain in the string.
  EXPECT_EQ(0, detail::RTFToPlainDirect_(StringT<char>("{\\rtf1 a\\par b\\'zz}"), kept, eolLF));
  EXPECT_EQ(std::wstring(L"held "), std::wstring(kept.GetBuffer()));
  // The comparison above stops at the first zero character, so the length is checked too, to catch
  // a string that was cut visibly but not in its count.
  EXPECT_EQ(5, kept.GetLength());
}

// Random RTF from a small grammar: groups, control words with and without
// parameters, \u with \uc, \'hh, \bin, \upr and \ud, font tables with
// character sets, destinations, tables, fields, raw and escaped line
// breaks, and text in several code pages.
class RandomRTF {
 public:
  // The same seed always gives the same document, so the seed in a failure message is enough to
  // reproduce it.
  explicit RandomRTF(unsigned seed) : m_Random(seed) {}

  std::string Document() {
    // Text and depth start over but the random sequence runs on, so a second call gives a
    // different document.
    m_s.clear();
    m_nDepth = 0;
    m_s += Pick({"{\\rtf1", "{\\rtf1\\ansi", "{\\rtf1\\ansi\\ansicpg1251", "{\\rtf1\\pc", "{\\rtf1\\mac",
                 "{\\rtf1\\ansi\\ansicpg1252\\uc1", "{\\rtf1\\ansi\\ansicpg932", "  {\\rtf1\\ansi\\deff0"});
    if (Chance(60)) FontTable();
    if (Chance(30)) m_s += "{\\colortbl;\\red0\\green0\\blue0;}";
    if (Chance(20)) m_s += "{\\*\\generator Gen;}";
    Content(0);
    // About one document in ten is left without its closing brace, and some then get text, a brace
    // or a lone backslash after the end.
    if (Chance(90)) m_s += "}";
    if (Chance(10)) m_s += Pick({"\r\n", " x", "}", "\\"});
    return m_s;
  }

 private:
  bool Chance(int nPercent) { return static_cast<int>(m_Random() % 100) < nPercent; }
  // Gives 0 to nMax - 1; nMax must be positive, as the remainder by zero is undefined.
  int Number(int nMax) { return static_cast<int>(m_Random() % static_cast<unsigned>(nMax)); }
  // Returns a pointer to a string literal, which outlives the list. An entry listed twice is twice
  // as likely.
  const char* Pick(std::initializer_list<const char*> items) {
    return items.begin()[Number(static_cast<int>(items.size()))];
  }

  void FontTable() {
    m_s += "{\\fonttbl";
    // Declares one to four fonts, numbered from 0, while Word picks \f0, \f1 and \f3. Some
    // documents thus select a font that their table lacks.
    const int n = 1 + Number(4);
    for (int f = 0; f < n; ++f) {
      m_s += "{\\f" + std::to_string(f) + "\\fnil\\fcharset";
      m_s += Pick({"0", "1", "2", "128", "204", "238", "161", "177", "222", "77"});
      m_s += Pick({" Arial;}", " \xcf\xd0;}", " \\'82\\'a0;}", "{\\*\\panose 0000}Font;}"});
    }
    m_s += "}";
  }

  void Text() {
    switch (Number(8)) {
      case 0:
        m_s += Pick({"Hello", "world ", "a", " ", "  x  ", "\t", "end."});
        break;
      case 1:
        m_s += Pick({"\xe9t\xe9", "\xc0\xc1", "\x82\xa0", "\x93q\x94", "\xff", "\x81"});
        break;
      case 2:
        // Mixes complete pairs with halves of double-byte characters, so the meaning depends on
        // the character set in force; "\'g0" is not valid hex.
        m_s += Pick({"\\'e9", "\\'93", "\\'82\\'a0", "\\'82", "\\'a0", "\\'80", "\\'00", "\\'fF", "\\'g0"});
        break;
      case 3:
        m_s += Pick({"\\u1078\\'e8", "\\u8364?", "\\u-4064 ", "\\u233 e", "\\u12354\\'82\\'a0", "\\u66\\par",
                     "\\u67{x}", "\\u68"});
        break;
      case 4:
        m_s += Pick({"\\uc0 ", "\\uc1 ", "\\uc2 ", "\\uc"});
        break;
      case 5:
        // In RTF a raw line break is ignored, while one after a backslash means \par.
        m_s += Pick({"\r\n", "\n", "\r", "\\\n", "\\\r\n", "\n\n", " \n"});
        break;
      case 6:
        m_s += Pick({"\\\\", "\\{", "\\}", "\\~", "\\-", "\\_", "\\|", "\\:", "\\*", "\\* x", "\\*"});
        break;
      default:
        m_s += Pick({"\\emdash ", "\\bullet ", "\\lquote", "\\zwj ", "\\tab ", "\\line ", "\\par ", "\\par\r\n"});
        break;
    }
  }

  void Word() {
    // Several words have no closing space, so following text can run into them: "\ql" and then
    // "world " becomes the unknown word "\qlworld". After \bin3 the next three bytes are raw data,
    // even if they are braces.
    m_s += Pick({"\\b ", "\\b0 ", "\\i", "\\fs24 ", "\\f0 ", "\\f1 ", "\\f3 ", "\\plain ", "\\pard ", "\\lang1049 ",
                 "\\lang1041 ", "\\lang1033", "\\langfe2052 ", "\\deflang1032 ", "\\ansicpg1250 ", "\\ansicpg0 ",
                 "\\pca ", "\\cf1 ", "\\sa120\\sl276\\slmult1 ", "\\deff1 ", "\\bin3 ", "\\ql", "\\hich\\af3\\loch",
                 // Names given in the middle of a group, after its first text.
                 "\\*\\bkmkend x ", "\\ud ", "\\*\\nesttableprops ", "\\pict "});
  }

  void Group(int nLevel) {
    // Raised for each group and lowered only if its brace is written, so groups left open go on
    // counting.
    ++m_nDepth;
    m_s += "{";
    switch (Number(14)) {
      case 0:
        m_s += Pick({"\\*\\foo ", "\\*\\bkmkstart x", "\\*\\shppict", "\\*\\nesttableprops"});
        break;
      case 1:
        m_s += Pick({"\\pict\\pngblip ", "\\pict\\wmetafile8 "});
        m_s += Pick({"0102ab\r\nffee", "89504e47\n0d0a", "{\\*\\picprop x}00"});
        break;
      case 2:
        m_s += Pick({"\\header ", "\\footer ", "\\headerl ", "\\footerf ", "\\footnote ", "\\info ", "\\listtext "});
        break;
      case 3:
        m_s += "\\upr";
        break;
      case 4:
        m_s += Pick({"\\*\\ud", "\\ud"});
        break;
      case 5:
        // The brace added after Content closes only the result group; the field group itself is
        // closed at the end like the others.
        m_s += "\\field{\\*\\fldinst HYPERLINK \"http://a.b/\"}{\\fldrslt ";
        Content(nLevel + 1);
        m_s += "}";
        break;
      case 6:
        m_s += "\\trowd\\cellx100 ";
        for (int c = 0, n = 1 + Number(3); c < n; ++c) {
          // Opening and closing of a cell are picked independently, so braces may fail to match
          // within a row. m_nDepth does not count these braces.
          m_s += Pick({"\\pard\\intbl ", "{\\pard\\intbl ", "\\intbl "});
          Text();
          m_s += Pick({"\\cell ", "\\par}\\cell ", "\\par\\cell", "\\nestcell ", "}\\cell "});
        }
        m_s += Pick({"\\row ", "\\nestrow ", "{\\*\\nesttableprops\\nestrow}", ""});
        break;
      case 7:
        m_s += Pick({"\\fonttbl", "\\stylesheet", "\\colortbl"});
        break;
      default:
        break;
    }
    // Limits size together with the level check in Content. The level bounds the recursion, while
    // this also counts groups left open: with five of them open, a new group reaches 6 and gets no
    // further content here.
    if (m_nDepth < 6) Content(nLevel + 1);
    if (Chance(95)) {
      m_s += "}";
      --m_nDepth;
    }
  }

  void Content(int nLevel) {
    // Zero items are possible, which gives empty groups and nearly empty documents.
    const int n = Number(nLevel == 0 ? 24 : 8);
    for (int k = 0; k < n; ++k) {
      // Of ten values, four give text, three a control word and three a group. From level 5 on,
      // the last three add nothing, which ends the recursion.
      const int r = Number(10);
      if (r < 4) {
        Text();
      } else if (r < 7) {
        Word();
      } else if (nLevel < 5) {
        Group(nLevel);
      }
    }
  }

  std::mt19937 m_Random;
  std::string m_s;
  int m_nDepth = 0;
};

TEST(RTFDirectRead, GivesTheResultsOfTheEventChainOnGeneratedDocuments) {
  Tally tally;
  for (unsigned seed = 1; seed <= 4000; ++seed) {
    RandomRTF random(seed);
    const std::string doc = random.Document();
    ExpectSameAsTheChain(doc, "seed " + std::to_string(seed), tally);
    // Stops at the first differing document, so the report isn't flooded by thousands of further
    // seeds.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Both ways are taken often enough to be compared.
  EXPECT_GT(tally.m_nDirect, 4 * 4000 / 3);
  // 4000 seeds in four formats make 16000 comparisons; more than 5333 must go the direct way and
  // more than 400 through the chain. A change to the grammar or the direct read that starves
  // either way fails here.
  EXPECT_GT(tally.m_nChain, 4 * 100);
}

}  // namespace
