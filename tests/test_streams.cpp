/*
 * Checks the text streams through what a caller can observe: the text written, the values read,
 * positions, reference counts and the errors raised. Write tests set up a
 * DynamicMemTextWriteStreamT, send output through it and compare GetText() by way of Str. Read
 * tests run a MemTextReadStreamT over a fixed text and check result, value and position together.
 * Settings and the pending line start live in the stream between calls, so the order of calls
 * inside a test is part of what it checks. Larger groups are tables of cases run by one body, with
 * a fresh stream for each case.
 */
#include "quarn/platform/streams.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"

using namespace quarn;

namespace {

// Copies by length, not up to the first zero, so texts with embedded zeros compare in full.
std::string Str(const StringA& s) { return std::string(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }
std::wstring Str(const StringW& s) { return std::wstring(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }

// Runs f and expects the stream library's assertion with the given text.
template <class F>
void ExpectAssert(F f, const char* expression) {
  quarn_test::ExpectAssert(f, expression, "source\\quarn_streams");
}

// Runs f and expects the read-past-end error with the given count.
template <class F>
void ExpectReadBeyondEnd(F f, const char* where, int count) {
  try {
    f();
    // Reached only when f returns normally. An exception of another type is not caught here and
    // fails the test by itself.
    ADD_FAILURE() << "no read-past-end error";
  } catch (const ReadBeyondEndOfStreamException& e) {
    EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
    EXPECT_EQ(e.GetCount(), count);
  }
}

// ---------------------------------------------------------------------------
// Line ends and indentation of text output.

struct LineEndCase {
  const char* name;
  // Set once before the first piece. May be negative, which writes no spaces.
  int indentation;
  bool suppress;
  std::vector<std::string> pieces;  // one PutChars call each
  std::string expected;
  bool pending;  // line-start-pending flag afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineEndCase. It shows the case name in failure messages.
void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class LineEnds : public testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnds, ConvertsToCrLfAndIndents) {
  const LineEndCase& c = GetParam();
  DynamicMemTextWriteStreamT<char> stream;
  stream.SetIndentation(c.indentation);
  stream.SetSuppressIndentation(c.suppress);
  // One call for each piece, so a case can place a call boundary inside a CR LF or directly after
  // a line end. Passing the size lets an empty piece reach the stream as a call of length 0.
  for (const std::string& piece : c.pieces) stream.PutChars(piece.data(), static_cast<int>(piece.size()));
  EXPECT_EQ(Str(stream.GetText()), c.expected);
  EXPECT_EQ(stream.IsLineStartPending(), c.pending);
}

// The first line is never indented, as a new stream has no line start pending. In
// CrLfSplitAcrossCalls, "a\r" already writes "a\r\n" and leaves the line start pending. The LF
// that opens the next call belongs to that CR and writes nothing, then two spaces and "b" follow.
// A second CR in that place is a line end of its own. The last argument makes the test names, so
// each case name must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, LineEnds,
    testing::Values(LineEndCase{"LfBecomesCrLf", 0, false, {"a\nb"}, "a\r\nb", false},
                    LineEndCase{"TrailingCrLeavesLineStartPending", 0, false, {"a\r"}, "a\r\n", true},
                    LineEndCase{"MixedLineEnds", 0, false, {"a\r\nb\rc\nd"}, "a\r\nb\r\nc\r\nd", false},
                    // LF CR is two line ends, CR LF one.
                    LineEndCase{"LfCrIsTwoLineEnds", 0, false, {"a\n\rb"}, "a\r\n\r\nb", false},
                    LineEndCase{"IndentsLinesInsideTheText", 2, false, {"x\ny\nz"}, "x\r\n  y\r\n  z", false},
                    // The indentation of a pending line start goes before the next output, not at once.
                    LineEndCase{"PendingIndentationBeforeNextOutput", 3, false, {"x\n", "y"}, "x\r\n   y", false},
                    LineEndCase{"PendingIndentationNotWrittenEarly", 3, false, {"x\n"}, "x\r\n", true},
                    LineEndCase{"SuppressedIndentation", 2, true, {"x\ny\n", "z"}, "x\r\ny\r\nz", false},
                    LineEndCase{"NegativeIndentationWritesNothing", -2, false, {"x\ny"}, "x\r\ny", false},
                    LineEndCase{"EmptyTextKeepsThePendingLineStart", 2, false, {"x\n", ""}, "x\r\n", true},
                    // A CR LF split between two calls was written as two line ends.
                    LineEndCase{"CrLfSplitAcrossCalls", 2, false, {"a\r", "\nb"}, "a\r\n  b", false},
                    LineEndCase{"CrLfSplitAcrossCallsOneCharEach", 0, false, {"a", "\r", "\n", "b"}, "a\r\nb", false},
                    LineEndCase{"CrThenLfOnlyKeepsPending", 2, false, {"a\r", "\n"}, "a\r\n", true},
                    LineEndCase{"CrThenCrIsTwoLineEnds", 0, false, {"a\r", "\rb"}, "a\r\n\r\nb", false}),
    [](const testing::TestParamInfo<LineEndCase>& info) { return std::string(info.param.name); });

TEST(Streams, NewLineIndentUnindentLayOutNestedText) {
  DynamicMemTextWriteStreamT<char> stream;
  stream.PutCString("<a>");
  // The level changes before NewLine, so the new line starts at the new level. With the default
  // step of 2 the lines start at columns 0, 2, 4 and, after two Unindent calls, 0 again.
  stream.Indent();
  stream.NewLine();
  stream.PutCString("<b/>");
  stream.Indent();
  stream.NewLine();
  stream.PutChar('c');
  stream.Unindent();
  stream.Unindent();
  stream.NewLine();
  stream.PutCString("</a>");
  EXPECT_EQ(Str(stream.GetText()), "<a>\r\n  <b/>\r\n    c\r\n</a>");
}

// A step near the int range saturates the indentation instead of wrapping.
TEST(Streams, IndentAndUnindentSaturate) {
  DynamicMemTextWriteStreamT<char> stream;
  stream.SetIndentStep(INT_MAX);
  stream.Indent();
  stream.Indent();
  EXPECT_EQ(stream.GetIndentation(), INT_MAX);
  // The part cut off by saturation is not remembered: two Indent calls stopped at INT_MAX, and one
  // Unindent already returns to 0.
  stream.Unindent();
  EXPECT_EQ(stream.GetIndentation(), 0);
  // The first call gives -INT_MAX, which is INT_MIN + 1 and still fits. The second would go below
  // the range and stops at INT_MIN.
  stream.Unindent();
  stream.Unindent();
  EXPECT_EQ(stream.GetIndentation(), INT_MIN);
  stream.SetIndentStep(INT_MIN);
  stream.Indent();
  EXPECT_EQ(stream.GetIndentation(), INT_MIN);
  stream.SetIndentation(0);
  // Subtracting INT_MIN from 0 gives 2147483648, one more than an int holds. An implementation
  // that negates the step and adds it would overflow here.
  stream.Unindent();
  EXPECT_EQ(stream.GetIndentation(), INT_MAX);
}

TEST(Streams, PutCharAndPutRepeatedAfterPendingLineStart) {
  DynamicMemTextWriteStreamT<char> stream;
  stream.SetIndentation(2);
  stream.PutCString("a\n");
  stream.PutRepeated('-', 3);   // unchanged, but after the pending indentation
  stream.PutChar('\n');         // a single LF is a line end as well
  // The LF before left a line start pending, so two spaces come first and then the two bare LFs.
  stream.PutRepeated('\n', 2);  // written unchanged: no conversion
  EXPECT_EQ(Str(stream.GetText()), "a\r\n  ---\r\n  \n\n");
}

TEST(Streams, WideTextOutput) {
  DynamicMemTextWriteStreamT<wchar_t> stream;
  stream.SetIndentation(1);
  stream.PutString(LightStringW(L"\u00e9\n\xD83D\xDE00"));  // a surrogate pair
  stream.PutInt(-12);
  EXPECT_EQ(Str(stream.GetText()), std::wstring(L"\u00e9\r\n \xD83D\xDE00-12"));
  // Positions count wchar_t units: 1 for the first letter, 2 for CR LF, 1 space, 2 for the
  // surrogate pair and 3 for "-12", so 9.
  EXPECT_EQ(stream.GetCharPosition(), stream.GetText().GetLength());
}

// ---------------------------------------------------------------------------
// Number output.

struct NumberCase {
  const char* name;
  int radix;
  bool prefix;
  // The minimum width counts digits and the minus sign but not the radix prefix: -42 at width 5
  // gets two spaces, while 10 in hex at width 4 becomes "0x" and then "000a".
  int width;
  char fill;
  // Takes the abstract interface, so the cases go through the calls that a user of the interface
  // makes.
  std::function<void(ITextWriteStreamA&)> put;
  std::string expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberOutput : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberOutput, FormatsWithRadixPrefixWidthAndFill) {
  const NumberCase& c = GetParam();
  DynamicMemTextWriteStreamT<char> stream;
  // All four settings must be in place before put runs, as they apply to output written after
  // them.
  stream.SetRadix(c.radix);
  stream.SetRadixPrefix(c.prefix);
  stream.SetMinWidth(c.width);
  stream.SetFillChar(c.fill);
  c.put(stream);
  EXPECT_EQ(Str(stream.GetText()), c.expected);
}

// The 64 ones of UInt64MaxBinary are the longest digit string an integer can give, as radix 2 is
// the smallest allowed. The capped width shows as 127 fill characters plus the digit 7. Digits
// above 9 come out as lower-case letters, up to "z" for 35 in radix 36.
INSTANTIATE_TEST_SUITE_P(
    Streams, NumberOutput,
    testing::Values(
        NumberCase{"Decimal", 10, false, 0, ' ', [](ITextWriteStreamA& s) { s.PutInt(42); }, "42"},
        NumberCase{"HexWithPrefix", 16, true, 0, ' ', [](ITextWriteStreamA& s) { s.PutUInt(255); }, "0xff"},
        // What the XML escaper asks for: two zero-filled hex digits, no prefix.
        NumberCase{"ZeroFilledHex", 16, false, 2, '0', [](ITextWriteStreamA& s) { s.PutInt(9); }, "09"},
        NumberCase{"WidthReachedNoFill", 16, false, 4, '0', [](ITextWriteStreamA& s) { s.PutInt(0xe001); }, "e001"},
        NumberCase{"PrefixThenFillThenDigits", 16, true, 4, '0', [](ITextWriteStreamA& s) { s.PutInt(10); }, "0x000a"},
        NumberCase{"NegativeRightAligned", 10, false, 5, ' ', [](ITextWriteStreamA& s) { s.PutShort(-42); }, "  -42"},
        NumberCase{"Binary", 2, true, 0, ' ', [](ITextWriteStreamA& s) { s.PutUShort(5); }, "0b101"},
        NumberCase{"Radix36", 36, false, 0, ' ', [](ITextWriteStreamA& s) { s.PutULong(35); }, "z"},
        NumberCase{"Int64Min", 10, false, 0, ' ', [](ITextWriteStreamA& s) { s.PutInt64(INT64_MIN); },
                   "-9223372036854775808"},
        NumberCase{"UInt64MaxBinary", 2, false, 0, ' ', [](ITextWriteStreamA& s) { s.PutUInt64(UINT64_MAX); },
                   std::string(64, '1')},
        // A width above 128 counts as 128.
        NumberCase{"WidthCappedAt128", 10, false, 500, '.', [](ITextWriteStreamA& s) { s.PutInt(7); },
                   std::string(127, '.') + "7"},
        // Floating-point numbers are decimal and get no prefix: "0x1.5" would read as another value.
        NumberCase{"DoubleIgnoresRadixAndPrefix", 16, true, 0, ' ', [](ITextWriteStreamA& s) { s.PutDouble(1.5); },
                   "1.5"},
        NumberCase{"FloatFilled", 10, false, 6, ' ', [](ITextWriteStreamA& s) { s.PutFloat(0.25f); }, "  0.25"},
        NumberCase{"Bool", 10, false, 0, ' ',
                   [](ITextWriteStreamA& s) {
                     s.PutBool(true);
                     s.PutBool(false);
                   },
                   "truefalse"}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

TEST(Streams, NumberAfterPendingLineStartIsIndentedBeforeFill) {
  DynamicMemTextWriteStreamT<char> stream;
  stream.SetIndentation(2);
  stream.SetMinWidth(3);
  stream.SetFillChar('0');
  stream.PutCString("x\n");
  // Indentation does not count towards the width of 3: two spaces first, then two fill zeros and
  // the 5.
  stream.PutInt(5);
  EXPECT_EQ(Str(stream.GetText()), "x\r\n  005");
}

TEST(Streams, DefaultsAndSettersReturnPreviousValues) {
  DynamicMemTextWriteStreamT<char> stream;
  EXPECT_EQ(stream.GetRadix(), 10);
  EXPECT_FALSE(stream.GetRadixPrefix());
  EXPECT_EQ(stream.GetMinWidth(), 0);
  EXPECT_EQ(stream.GetFillChar(), ' ');
  EXPECT_EQ(stream.GetIndentStep(), 2);
  EXPECT_EQ(stream.GetIndentation(), 0);
  EXPECT_FALSE(stream.GetSuppressIndentation());
  EXPECT_FALSE(stream.IsLineStartPending());

  // Each setter returns the value it replaces, so a caller can change a setting and put the old
  // one back. The second call must therefore return the 16 set by the first.
  EXPECT_EQ(stream.SetRadix(16), 10);
  EXPECT_EQ(stream.SetRadix(2), 16);
  EXPECT_FALSE(stream.SetRadixPrefix(true));
  EXPECT_TRUE(stream.SetRadixPrefix(false));
  EXPECT_EQ(stream.SetMinWidth(4), 0);
  EXPECT_EQ(stream.SetFillChar('0'), ' ');
  EXPECT_EQ(stream.SetIndentStep(4), 2);
  // Uses the step of 4 set just above, which is why the next call returns 4 as the old
  // indentation.
  stream.Indent();
  EXPECT_EQ(stream.SetIndentation(1), 4);
  EXPECT_FALSE(stream.SetSuppressIndentation(true));
  EXPECT_EQ(stream.GetRadix(), 2);
  EXPECT_EQ(stream.GetMinWidth(), 4);
  EXPECT_EQ(stream.GetFillChar(), '0');
  EXPECT_EQ(stream.GetIndentation(), 1);
  EXPECT_TRUE(stream.GetSuppressIndentation());
}

TEST(Streams, RadixOutsideTwoTo36FailsAndKeepsTheRadix) {
  DynamicMemTextWriteStreamT<wchar_t> stream;
  ExpectAssert([&] { stream.SetRadix(1); }, "2 <= val");
  ExpectAssert([&] { stream.SetRadix(37); }, "val <= 36");
  // Returns 10, the default, so neither refused value was stored. 36 itself is allowed.
  EXPECT_EQ(stream.SetRadix(36), 10);
}

// ---------------------------------------------------------------------------
// The dynamic write stream's buffer and position.

TEST(Streams, SeekPastTheLengthAndWriteGrowsTheText) {
  DynamicMemTextWriteStreamT<char> stream;
  stream.PutCString("ab");
  EXPECT_TRUE(stream.IsEof());
  // Starts at position 2, the end of "ab", so 3 further is 5. The seek alone already lengthens the
  // text, before anything is written.
  EXPECT_EQ(stream.Seek(3, dirCur), 5);
  EXPECT_EQ(stream.GetText().GetLength(), 5);  // the gap is zeros
  stream.Write("xy", 2);
  // The explicit length of 7 is needed, as a string built from the literal alone would end at the
  // first zero.
  EXPECT_EQ(Str(stream.GetText()), std::string("ab\0\0\0xy", 7));
  EXPECT_EQ(stream.GetPosition64(), 7);

  // Overwrites in the middle, keeps the length.
  EXPECT_EQ(stream.Seek(-6, dirEnd), 1);
  // The seek went to 7 - 6 = 1, so six bytes follow the position.
  EXPECT_FALSE(stream.IsEof());
  // Replaces bytes 1 to 3, the "b" and two of the gap's zeros. The third zero and "xy" stay.
  EXPECT_EQ(stream.WriteSome("BCD", 3), 3);
  EXPECT_EQ(Str(stream.GetText()), std::string("aBCD\0xy", 7));
  EXPECT_EQ(stream.Seek64(0, dirBegin), 0);
}

TEST(Streams, WriteStreamPreconditions) {
  DynamicMemTextWriteStreamT<char> stream;
  stream.PutCString("abc");
  // The text is 3 bytes long, so this would be position -1.
  ExpectAssert([&] { stream.Seek(-4, dirEnd); }, "newPos >= 0");
  ExpectAssert([&] { stream.Seek64(INT64_MIN, dirCur); }, "newPos >= 0");
  // 3 is none of dirBegin, dirCur and dirEnd.
  ExpectAssert([&] { stream.Seek(0, 3); }, "Dir == dirCur");
  // Still at the end of "abc": a refused seek does not move the position.
  EXPECT_EQ(stream.GetPosition(), 3);
  ExpectAssert([&] { stream.Write("x", -1); }, "nByteCount >= 0");
  ExpectAssert([&] { stream.Write(nullptr, 1); }, "!(pBytes == NULL && nByteCount != 0)");
  ExpectAssert([&] { stream.PutChars("x", -1); }, "srcLen >= 0");
  ExpectAssert([&] { stream.PutChars(nullptr, 2); }, "src != NULL || srcLen == 0");
  ExpectAssert([&] { stream.PutRepeated('x', -1); }, "count >= 0");
  // Called on the core directly, because PutChars checks its own arguments and would stop a null
  // pointer first, with another text.
  ExpectAssert([&] { stream.GetCore_().WriteChars(nullptr, 1); }, "src != NULL || count == 0");
  // A null pointer is allowed together with a count of 0, and nothing is written.
  stream.Write(nullptr, 0);
  stream.PutChars(nullptr, 0);
  EXPECT_EQ(Str(stream.GetText()), "abc");
  // Seeking or writing beyond what an int position can hold is refused.
  EXPECT_THROW(stream.Seek64(INT64_MAX, dirBegin), Exception);
}

TEST(Streams, GetTextIsACopyThatLaterWritesDoNotChange) {
  DynamicMemTextWriteStreamT<char> stream;
  stream.PutCString("abc");
  StringA before = stream.GetText();
  // Going back to the start makes the next PutChar overwrite the "a" in place. If GetText shared
  // the live buffer, the earlier copy would turn into "Xbc" as well.
  stream.Seek(0, dirBegin);
  stream.PutChar('X');
  stream.Seek(0, dirEnd);
  stream.PutChar('d');
  EXPECT_EQ(Str(before), "abc");
  EXPECT_EQ(Str(stream.GetText()), "Xbcd");
}

TEST(Streams, CharacterByCharacterOutputOfALargeText) {
  DynamicMemTextWriteStreamT<wchar_t> stream;
  std::wstring expected;
  // Single characters make the text grow in the smallest steps. The repeating alphabet makes a
  // character lost, doubled or moved during growth show up in the comparison.
  for (int i = 0; i < 200000; ++i) {
    wchar_t c = static_cast<wchar_t>(L'a' + i % 26);
    stream.PutChar(c);
    expected += c;
  }
  EXPECT_EQ(Str(stream.GetText()), expected);
  // GetPosition counts bytes, so it is the number of characters times the size of wchar_t.
  EXPECT_EQ(stream.GetPosition(), 200000 * static_cast<int>(sizeof(wchar_t)));
}

TEST(Streams, WideCharacterUnitsAndBytePositions) {
  DynamicMemTextWriteStreamT<wchar_t> stream;
  stream.PutCString(L"abcd");
  // SeekChars takes and returns characters while GetPosition gives bytes, so the same place reads
  // as 3 here and as 3 * sizeof(wchar_t) on the next line.
  EXPECT_EQ(stream.SeekChars(-1, dirEnd), 3);
  EXPECT_EQ(stream.GetPosition(), 3 * static_cast<int>(sizeof(wchar_t)));
  stream.PutChar(L'D');
  // From position 4 to 6, past the end, so two zero characters are added rather than two zero
  // bytes.
  EXPECT_EQ(stream.SeekChars(2, dirCur), 6);
  EXPECT_EQ(Str(stream.GetText()), std::wstring(L"abcD\0\0", 6));
}

// ---------------------------------------------------------------------------
// The memory read stream: bytes, positions and its errors.

TEST(Streams, ReadSomeGivesWhatIsLeftThenTheSoftReadError) {
  MemTextReadStreamT<char> stream(StringA("abcdefg"));
  char buffer[10] = {};
  stream.Read(buffer, 4);
  // Asks for 10 with only 3 left. A short read is a normal result as long as at least one byte can
  // be given.
  EXPECT_EQ(stream.ReadSome(buffer, 10), 3);
  EXPECT_EQ(std::string(buffer, 3), "efg");
  EXPECT_TRUE(stream.IsEof());
  // Asking for nothing at the end is not an error. Only a request for bytes when none are left
  // raises one.
  EXPECT_EQ(stream.ReadSome(buffer, 0), 0);
  ExpectReadBeyondEnd([&] { stream.ReadSome(buffer, 10); }, "MemStreamCore::CheckCanSoftReadBytes", 10);
  EXPECT_EQ(stream.GetPosition(), 7);
}

TEST(Streams, ReadPastTheEndReadsNothing) {
  MemTextReadStreamT<char> stream(StringA("abc"));
  char buffer[8] = {};
  stream.Read(buffer, 1);
  // The error carries the number of bytes missing, not the number asked for: 5 wanted with 2 left
  // gives 3. The call below wants 3 and lacks 1.
  ExpectReadBeyondEnd([&] { stream.Read(buffer, 5); }, "MemStreamCore::CheckCanReadBytes", 3);
  EXPECT_EQ(stream.GetPosition(), 1);
  ExpectReadBeyondEnd([&] { stream.ReadChars(buffer, 3); }, "MemStreamCore::CheckCanReadBytes", 1);
  // A failed read takes nothing, so the two remaining bytes can still be read in the next call.
  EXPECT_EQ(stream.GetPosition(), 1);
  stream.ReadChars(buffer, 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
}

TEST(Streams, ReadStreamPreconditions) {
  MemTextReadStreamT<char> stream(StringA("abc"));
  char c = 0;
  ExpectAssert([&] { stream.Read(&c, -1); }, "nByteCount >= 0");
  ExpectAssert([&] { stream.Read(nullptr, 1); }, "pBytes != NULL || nByteCount == 0");
  ExpectAssert([&] { stream.ReadSome(nullptr, 1); }, "pBytes != NULL || nByteCount == 0");
  ExpectAssert([&] { stream.ReadChars(&c, -1); }, "count >= 0");
  ExpectAssert([&] { stream.ReadChars(nullptr, 1); }, "dst != NULL || count == 0");
  // Starting from 1 keeps offsets from the start and from the current position apart: 3 further is
  // 4 and beyond the end, 2 back is -1.
  stream.Seek(1, dirBegin);
  // Unlike the write stream, which grows when a seek goes past its length, the read stream refuses
  // such a position.
  ExpectAssert([&] { stream.Seek(3, dirCur); }, "pNewPtr <= m_pEnd");
  ExpectAssert([&] { stream.Seek(1, dirEnd); }, "pNewPtr <= m_pEnd");
  ExpectAssert([&] { stream.Seek(-2, dirCur); }, "pNewPtr >= m_pStart");
  // Offsets far outside the text are refused without overflowing a pointer.
  ExpectAssert([&] { stream.Seek64(INT64_MAX, dirCur); }, "pNewPtr <= m_pEnd");
  ExpectAssert([&] { stream.Seek64(INT64_MIN, dirEnd); }, "pNewPtr >= m_pStart");
  ExpectAssert([&] { stream.Seek(0, -1); }, "Dir == dirCur");
  EXPECT_EQ(stream.GetPosition(), 1);
  // The end itself is a valid position. Only places beyond it are refused.
  EXPECT_EQ(stream.Seek(0, dirEnd), 3);
  EXPECT_EQ(stream.Seek(-3, dirCur), 0);
}

TEST(Streams, GetCharAtTheEndGivesEofCharAndDoesNotMove) {
  MemTextReadStreamT<char> narrow(StringA("a"));
  char c = 'x';
  EXPECT_EQ(narrow.GetChar(), 'a');
  EXPECT_EQ(narrow.GetChar(), TextLiterals<char>::EofChar());
  // This overload reports the end through its result and leaves c alone, so c keeps the 'x' it
  // started with.
  EXPECT_FALSE(narrow.GetChar(c));
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(narrow.GetPosition(), 1);

  MemTextReadStreamT<wchar_t> wide(StringW(L"\u00e9"));
  EXPECT_EQ(wide.GetChar(), L'\u00e9');
  EXPECT_EQ(wide.GetChar(), wchar_t(0xFFFF));
  EXPECT_EQ(wide.GetCharPosition(), 1);
}

TEST(Streams, WideReadInCharacterUnits) {
  MemTextReadStreamT<wchar_t> stream(LightStringW(L"abcd"));
  EXPECT_EQ(stream.SeekChars(-1, dirEnd), 3);
  EXPECT_EQ(stream.GetChar(), L'd');
  EXPECT_EQ(stream.SeekChars(1, dirBegin), 1);
  wchar_t two[2];
  // The count is in characters: from position 1 it takes "b" and "c" and stops at 3.
  stream.ReadChars(two, 2);
  EXPECT_EQ(std::wstring(two, 2), L"bc");
  EXPECT_EQ(stream.GetPosition(), 3 * static_cast<int>(sizeof(wchar_t)));
  ExpectAssert([&] { stream.SeekChars(2, dirCur); }, "pNewPtr <= m_pEnd");
}

TEST(Streams, ReadStreamKeepsItsOwnCopyOfTheText) {
  // Declared outside the block so that the stream outlives the string it was made from.
  CoPtr<MemTextReadStreamT<char>> stream;
  {
    StringA text("temporary");
    stream = MemTextReadStreamT<char>::Create(text);
    text.GetMutableBuffer()[0] = 'X';  // a change of the argument is not seen
  }
  StringA s;
  // There is no '!' in the text, so the result is false, yet s still receives everything up to the
  // end.
  EXPECT_FALSE(stream->GetStringUntil(s, '!'));
  EXPECT_EQ(Str(s), "temporary");
}

// ---------------------------------------------------------------------------
// Text readers. Every failed read leaves the position where it was.

template <class T>
struct ReadCase {
  const char* input;
  bool ok;
  // Compared only when ok is true, so rows for failing reads may hold any value here.
  T value;
  int position;  // after the read
};

template <class T, class Read>
void CheckReads(const std::vector<ReadCase<T>>& cases, Read read) {
  for (const ReadCase<T>& c : cases) {
    // Adds the input to each failure message from this pass of the loop, since all rows share the
    // same checks.
    SCOPED_TRACE(c.input);
    MemTextReadStreamT<char> stream(c.input);
    T value = T(77);  // a read must write the value on success and leave it on failure
    EXPECT_EQ(read(stream, value), c.ok);
    // For bool, T(77) is true, so a row that reads false shows that the value was written, and a
    // failing row must leave true in place.
    EXPECT_EQ(value, c.ok ? c.value : T(77));
    EXPECT_EQ(stream.GetPosition(), c.position);
  }
}

TEST(Streams, IntegerReaders) {
  // A read stops at the first character that cannot belong to the number, so "42x" ends at 2.
  // Leading spaces are not skipped, and a value outside the type's range fails as a whole instead
  // of being cut: 2147483648 is one above INT32_MAX and leaves the position at 0.
  CheckReads<int>({{"42x", true, 42, 2},
                   {"-0x1F;", true, -31, 5},
                   {"+7", true, 7, 2},
                   {"0x", true, 0, 1},  // a prefix without digits is a 0 before an x
                   {"0xg", true, 0, 1},
                   {"-2147483648", true, INT32_MIN, 11},
                   {"2147483648", false, 0, 0},
                   {"abc", false, 0, 0},
                   {"-", false, 0, 0},
                   {" 1", false, 0, 0},
                   {"", false, 0, 0}},
                  [](ITextReadStreamA& s, int& v) { return s.GetInt(v); });
  // Unsigned readers do accept a minus sign, but the value must fit: "-1" fails, while "-0"
  // further down reads as 0 and takes both characters.
  CheckReads<unsigned short>({{"65535", true, 65535, 5}, {"65536", false, 0, 0}, {"-1", false, 0, 0}},
                             [](ITextReadStreamA& s, unsigned short& v) { return s.GetUShort(v); });
  CheckReads<short>({{"-32768", true, -32768, 6}, {"32768", false, 0, 0}},
                    [](ITextReadStreamA& s, short& v) { return s.GetShort(v); });
  CheckReads<std::uint64_t>({{"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX, 18}, {"18446744073709551616", false, 0, 0}},
                            [](ITextReadStreamA& s, std::uint64_t& v) { return s.GetUInt64(v); });
  CheckReads<std::int64_t>({{"-9223372036854775808", true, INT64_MIN, 20}},
                           [](ITextReadStreamA& s, std::int64_t& v) { return s.GetInt64(v); });
  CheckReads<ULONG>({{"4294967295", true, 4294967295u, 10}, {"4294967296", false, 0, 0}},
                    [](ITextReadStreamA& s, ULONG& v) { return s.GetULong(v); });
  CheckReads<unsigned int>({{"-0", true, 0, 2}}, [](ITextReadStreamA& s, unsigned int& v) { return s.GetUInt(v); });
}

TEST(Streams, FloatingPointReaders) {
  // "2e+2e" takes "2e+2" and leaves the last "e". "0x1.8p1" is 1.5 times 2, so 3. A number too
  // large for the type, such as 1e999, is a failed read and not an infinity.
  CheckReads<double>({{"1.5e3x", true, 1500.0, 5},
                      {"-0.25", true, -0.25, 5},
                      {"+.5", true, 0.5, 3},
                      {"1e", true, 1.0, 1},  // an exponent without digits is not part of it
                      {"2e+2e", true, 200.0, 4},
                      {"0x1.8p1", true, 3.0, 7},
                      {"1e999", false, 0, 0},
                      {"e5", false, 0, 0},
                      {".", false, 0, 0},
                      {"-x", false, 0, 0}},
                     [](ITextReadStreamA& s, double& v) { return s.GetDouble(v); });
  // The "f" suffix of C++ literals is not part of the number and stays unread.
  CheckReads<float>({{"0.1f", true, 0.1f, 3}}, [](ITextReadStreamA& s, float& v) { return s.GetFloat(v); });

  MemTextReadStreamT<wchar_t> special(L"-inf,nan");
  double v = 0;
  ASSERT_TRUE(special.GetDouble(v));
  // HUGE_VAL is positive infinity in IEEE arithmetic, so "-inf" must give its negative.
  EXPECT_EQ(v, -HUGE_VAL);
  EXPECT_TRUE(special.GetIf(L','));
  ASSERT_TRUE(special.GetDouble(v));
  // NaN is the only value that differs from itself, so this is the test for it.
  EXPECT_NE(v, v);
  EXPECT_EQ(special.GetCharPosition(), 8);
}

TEST(Streams, WrittenNumbersReadBack) {
  DynamicMemTextWriteStreamT<wchar_t> out;
  out.PutDouble(0.1);
  out.PutChar(L' ');
  out.PutInt64(INT64_MIN);
  out.PutChar(L' ');
  out.SetRadix(16);
  // The prefix lets GetUInt recognise the radix. The reader is never told about the 16, and plain
  // "beef" does not start with a decimal digit.
  out.SetRadixPrefix(true);
  out.PutUInt(0xBEEF);
  MemTextReadStreamT<wchar_t> in(out.GetText());
  double d = 0;
  std::int64_t n = 0;
  unsigned int u = 0;
  // && runs the reads from left to right, in the order in which the values were written, and stops
  // at the first failure.
  EXPECT_TRUE(in.GetDouble(d) && in.GetIf(L' ') && in.GetInt64(n) && in.GetIf(L' ') && in.GetUInt(u));
  // Compared exactly, as the written digits must lead back to the same double.
  EXPECT_EQ(d, 0.1);
  EXPECT_EQ(n, INT64_MIN);
  EXPECT_EQ(u, 0xBEEFu);
  EXPECT_TRUE(in.IsEof());
}

TEST(Streams, BoolReader) {
  // Accepts the whole words, their first letters alone, and integers, where any value other than 0
  // is true. "tx" takes only the "t", and "-12" takes all three characters.
  CheckReads<bool>({{"true", true, true, 4},
                    {"false,", true, false, 5},
                    {"tx", true, true, 1},
                    {"f", true, false, 1},
                    {"0", true, false, 1},
                    {"-12", true, true, 3},
                    {"yes", false, false, 0},
                    {"", false, false, 0}},
                   [](ITextReadStreamA& s, bool& v) { return s.GetBool(v); });
}

TEST(Streams, StringReadersStopBeforeTheDelimiter) {
  MemTextReadStreamT<char> stream("ab,cd;ef");
  StringA s("old");
  EXPECT_TRUE(stream.GetStringUntil(s, ','));
  EXPECT_EQ(Str(s), "ab");
  // The delimiter stays in the stream, so the caller can see which one ended the text and must
  // take it itself.
  EXPECT_TRUE(stream.IsNext(','));
  EXPECT_TRUE(stream.SkipUntilOneOf(LightStringA(";")));
  EXPECT_EQ(stream.GetChar(), ';');
  // False means that no delimiter was found, but s still gets the rest of the text.
  EXPECT_FALSE(stream.GetStringUntilOneOf(s, LightStringA(",;")));
  EXPECT_EQ(Str(s), "ef");
  EXPECT_TRUE(stream.IsEof());
  EXPECT_FALSE(stream.SkipUntil(','));
  EXPECT_FALSE(stream.GetStringUntil(s, ','));
  // With nothing left, s is emptied. GetLine differs here and leaves its argument as it was.
  EXPECT_EQ(Str(s), "");
}

TEST(Streams, LineReaderTakesEveryKindOfLineEnd) {
  MemTextReadStreamT<char> stream("a\r\nb\rc\n\nd");
  std::vector<std::string> lines;
  StringA line;
  while (stream.GetLine(line)) lines.push_back(Str(line));
  // The empty entry comes from the two LFs in a row. The last line counts although no line end
  // follows it.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "", "d"}));
  line = "kept";
  EXPECT_FALSE(stream.GetLine(line));
  EXPECT_EQ(Str(line), "kept");

  // CR LF ends the line with "x", and the CR after it ends an empty line, so two skips lead to
  // "y".
  MemTextReadStreamT<wchar_t> wide(L"x\r\n\ry");
  EXPECT_TRUE(wide.SkipLine());
  EXPECT_TRUE(wide.SkipLine());
  EXPECT_EQ(wide.GetChar(), L'y');
  EXPECT_FALSE(wide.SkipLine());
}

TEST(Streams, TestsAndMatchers) {
  MemTextReadStreamT<char> stream("abc");
  tolm::MatchValueT<char> isA('a');
  EXPECT_TRUE(stream.IsNext('a'));
  EXPECT_TRUE(stream.IsNext(isA));
  EXPECT_TRUE(stream.IsNext("ab"));
  EXPECT_TRUE(stream.IsNext(LightStringA("abc")));
  // An empty string matches at any position, as there is nothing to compare.
  EXPECT_TRUE(stream.IsNext(""));
  EXPECT_FALSE(stream.IsNext("abcd"));  // longer than what is left
  EXPECT_EQ(stream.GetPosition(), 0);

  // The first two characters match and the third does not. The position must still stay at 0, so
  // the whole string is compared before anything is taken.
  EXPECT_FALSE(stream.GetIf("abx"));
  EXPECT_FALSE(stream.GetIf('b'));
  EXPECT_EQ(stream.GetPosition(), 0);
  EXPECT_TRUE(stream.GetIf(isA));
  EXPECT_TRUE(stream.GetIf(LightStringA("b")));
  EXPECT_TRUE(stream.GetIf("c"));
  // At the end of the text there is no character to test, so a matcher cannot succeed.
  EXPECT_FALSE(stream.IsNext(isA));
  EXPECT_FALSE(stream.GetIf(tolm::MatchSpaceT<char>()));
  EXPECT_TRUE(stream.IsEof());
}

TEST(Streams, DelimitedStrings) {
  struct Case {
    const char* input;
    // When both are the same character, a delimiter inside the text is written twice: "''''" is an
    // opening quote, one doubled quote and the closing one, which gives a single quote and
    // position 4.
    char delimiter, escape;
    bool ok;
    const char* text;  // on failure: s unchanged
    int position;
  } cases[] = {
      {"\"a\\\"b\\\\\"x", '"', '\\', true, "a\"b\\", 8},
      {"'it''s'x", '\'', '\'', true, "it's", 7},
      {"''", '\'', '\'', true, "", 2},
      {"''''", '\'', '\'', true, "'", 4},
      {"'abc", '\'', '\'', false, "unchanged", 0},
      {"\"ab\\\"", '"', '\\', false, "unchanged", 0},  // the only closing quote is escaped
      {"\"ab\\", '"', '\\', false, "unchanged", 0},    // an escape at the end
      {"x'a'", '\'', '\'', false, "unchanged", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    MemTextReadStreamT<char> stream(c.input);
    // Starts with a known text, so that a failed read can be seen to leave s as it was.
    StringA s("unchanged");
    EXPECT_EQ(stream.GetDelimitedString(s, c.delimiter, c.escape), c.ok);
    EXPECT_EQ(Str(s), c.text);
    EXPECT_EQ(stream.GetPosition(), c.position);
  }
}

// ---------------------------------------------------------------------------
// Line-end search.

TEST(Streams, FindEndOfLine) {
  struct Case {
    const char* text;
    // Offsets of the line end itself and of the character after it. For "a\r\nb" these are 1 and
    // 3, as CR LF is taken as one.
    int start, next;  // -1: none
  } cases[] = {{"abc", -1, -1}, {"a\r\nb", 1, 3}, {"a\rb", 1, 2}, {"a\n\r", 1, 2},
               {"ab\r", 2, 3},  {"", -1, -1},     {"\n", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* begin = c.text;
    const char* end = begin + std::strlen(begin);
    // Both start as valid pointers, so the null expected when there is no line end shows that the
    // function sets them in that case too.
    const char* pStart = begin;
    const char* pNext = begin;
    EXPECT_EQ(FindEndOfLine(begin, end, pStart, pNext), c.start >= 0);
    EXPECT_EQ(pStart, c.start >= 0 ? begin + c.start : nullptr);
    EXPECT_EQ(pNext, c.next >= 0 ? begin + c.next : nullptr);
  }
  // A CR as the last character of the range is a line end of its own.
  const wchar_t* wide = L"a\r\n";
  const wchar_t* pStart = nullptr;
  const wchar_t* pNext = nullptr;
  // The range ends between the CR and the LF. The result must be wide + 2 and not wide + 3, as a
  // look at the LF would read past the end of the range.
  EXPECT_TRUE(FindEndOfLine(wide, wide + 2, pStart, pNext));
  EXPECT_EQ(pNext, wide + 2);
}

// ---------------------------------------------------------------------------
// COM behaviour.

TEST(Streams, CreatedObjectsAnswerTheirInterfacesAndClass) {
  CoPtr<DynamicMemTextWriteStreamT<char>> object = DynamicMemTextWriteStreamT<char>::Create();
  EXPECT_EQ(object->GetRefCount_(), 1);
  {
    CoPtr<ITextWriteStreamA> text(object);
    CoPtr<WriteStreamT<null_t>> bytes(text);
    CoPtr<DynamicMemTextWriteStreamT<char>> back(bytes);
    EXPECT_EQ(back.Get(), object.Get());
    // One count each for object, text, bytes and back. The three pointers made in this block give
    // theirs back at its end, which leaves 1.
    EXPECT_EQ(object->GetRefCount_(), 4);
    text->PutCString("hi");
    // Both interfaces write to the same text at the same position, so "!" lands after "hi".
    bytes->Write("!", 1);
    EXPECT_EQ(Str(back->GetText()), "hi!");
  }
  EXPECT_EQ(object->GetRefCount_(), 1);

  // Any value other than null will do, as it is never dereferenced. It shows that a failed query
  // sets the pointer to null.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(uuidT<ReadStreamT<null_t>>::uuid(), &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(object->QueryInterface(uuidT<ITextWriteStreamW>::uuid(), &p), E_NOINTERFACE);

  CoPtr<MemTextReadStreamT<wchar_t>> reader = MemTextReadStreamT<wchar_t>::Create(StringW(L"z"));
  CoPtr<ReadStreamT<null_t>> bytes(reader);
  CoPtr<ITextReadStreamW> text(bytes);
  EXPECT_EQ(text->GetChar(), L'z');
  // A stream answers only the text interface of its own character type, so the wide reader refuses
  // the narrow one and the conversion throws.
  EXPECT_THROW(CoPtr<ITextReadStreamA> narrow(bytes), InvalidCastException);
}

// Hands the stream out through a counted pointer, as callers of a local stream do.
void WriteThrough(CoPtr<ITextWriteStreamW> stream) { stream->PutCString(L"x"); }

TEST(Streams, LocalObjectsCountFromOneAndDieAtScopeEnd) {
  DynamicMemTextWriteStreamT<wchar_t> stream;
  // A local object already holds a count of 1 for itself. Passing true gives the temporary pointer
  // a count of its own, so its release brings the count back to 1 and not to 0, which would end
  // the life of an object that belongs to the scope.
  WriteThrough(CoPtr<ITextWriteStreamW>(&stream, true));
  EXPECT_EQ(stream.GetRefCount_(), 1);
  EXPECT_EQ(Str(stream.GetText()), L"x");
}

// Prints itself through the debug interface, with a null object nested inside, to show that the
// caller's stream carries the indentation into nested output.
class CoDebugPrinted final : public ITextDebugStreamable {
  QUARN_UNKNOWN_IMPL(CoDebugPrinted)
 public:
  static CoPtr<ITextDebugStreamable> Create() { return CreateInstance_<ITextDebugStreamable>(new CoDebugPrinted); }
  void STDMETHODCALLTYPE dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream) override {
    pStream->PutCString("Printed{");
    pStream->Indent();
    pStream->NewLine();
    // The namespace is needed: inside the class, the plain name finds the member function, which
    // hides the free one.
    quarn::dbg_WriteTo(pStream, CoPtrC<IUnknown>());
    // Must come before NewLine so that the closing brace lines up with the start of the object.
    pStream->Unindent();
    pStream->NewLine();
    pStream->PutChar('}');
  }

 protected:
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<ITextDebugStreamable>(this, riid, ppv);
  }

 private:
  // Private, so that outside code can neither create the object as a local nor delete it directly.
  ~CoDebugPrinted() = default;
};

TEST(Streams, DebugPrintingOfAnyObject) {
  CoPtr<DynamicMemTextWriteStreamT<char>> out = DynamicMemTextWriteStreamT<char>::Create();
  // Points to the same object as out. The print function takes the interface, while GetText needs
  // the class.
  CoPtr<ITextWriteStreamA> stream(out);

  dbg_WriteTo(stream, CoPtrC<IUnknown>(CoDebugPrinted::Create()));
  EXPECT_EQ(Str(out->GetText()), "Printed{\r\n  null\r\n}");

  // An object without the debug interface prints as its identity; every interface alike.
  CoPtr<MemTextReadStreamT<char>> plain = MemTextReadStreamT<char>::Create(StringA("x"));
  DynamicMemTextWriteStreamT<char> first, second;
  // The same object is handed over through two different interfaces. The texts can only agree if
  // the printed identity belongs to the object and not to the interface pointer passed in.
  dbg_WriteTo(CoPtr<ITextWriteStreamA>(&first, true), CoPtrC<IUnknown>(CoPtr<ITextReadStreamA>(plain)));
  dbg_WriteTo(CoPtr<ITextWriteStreamA>(&second, true), CoPtrC<IUnknown>(CoPtr<ReadStreamT<null_t>>(plain)));
  // rfind with position 0 looks only at the start, so this checks the beginning of the text. The
  // part after it is left open, as it depends on the object.
  EXPECT_EQ(Str(first.GetText()).rfind("Object(", 0), 0u) << Str(first.GetText());
  EXPECT_EQ(Str(first.GetText()), Str(second.GetText()));

  // A null object prints as "null", but a null stream is an error.
  EXPECT_THROW(dbg_WriteTo(CoPtr<ITextWriteStreamA>(), CoPtrC<IUnknown>()), NullDataException);
}

}  // namespace

// The aliases name the interfaces themselves.
static_assert(std::is_same_v<ITextWriteStreamA, TextWriteStreamT<char>>);
// Holds for a true alias only. A separate interface derived from the template would fail here.
static_assert(std::is_same_v<ITextReadStreamW, TextReadStreamT<wchar_t>>);
