// The pattern dialect of the RegExp class: JavaScript (without the u flag)
// rewritten into the 16-bit engine's syntax. See regexpdialect.h.
#include "regexpdialect.h"

#if !defined(_WIN32)

#  include <array>

namespace quarn::detail {

namespace {

// ASCII sets of the class escapes, as class contents. Everything beyond
// ASCII is written as \uHHHH: with the engine's JavaScript-style escapes on,
// \x takes exactly two digits and has no braced form.
const char* ClassEscapeRanges(RegExpUnit_ c) {
  switch (c) {
    case 'd':
      return "0-9";
    case 'D':
      return "\\u0000-\\u002F\\u003A-\\uFFFF";
    case 's':
      return "\\t\\n\\u000B\\f\\r\\u0020";
    case 'S':
      return "\\u0000-\\u0008\\u000E-\\u001F\\u0021-\\uFFFF";
    case 'w':
      return "0-9A-Za-z_";
    default:
      return "\\u0000-\\u002F\\u003A-\\u0040\\u005B-\\u005E\\u0060\\u007B-\\uFFFF";  // 'W'
  }
}

// The same outside a class. Case folding could add KELVIN SIGN and LONG S to
// the word set, so that one (and the boundary built on it) is matched with
// case folding off; digits and spaces have no case.
const char* ClassEscapeOutside(RegExpUnit_ c) {
  switch (c) {
    case 'd':
      return "[0-9]";
    case 'D':
      return "[^0-9]";
    case 's':
      return "[\\t\\n\\u000B\\f\\r\\u0020]";
    case 'S':
      return "[^\\t\\n\\u000B\\f\\r\\u0020]";
    case 'w':
      return "(?-i:[0-9A-Za-z_])";
    case 'W':
      return "(?-i:[^0-9A-Za-z_])";
    case 'b':
      return "(?-i:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))";
    default:
      return "(?-i:(?<=[0-9A-Za-z_])(?=[0-9A-Za-z_])|(?<![0-9A-Za-z_])(?![0-9A-Za-z_]))";  // 'B'
  }
}

// Ignoring case, the engine folds by Unicode's case folding; JavaScript
// (without the u flag) compares simple uppercase forms, and keeps apart a
// character whose uppercase is two characters or would be ASCII while it is
// not. These are the engine's case classes that JavaScript splits: m_Apart
// matches only itself there, m_Kept only each other.
struct SplitFold {
  std::array<RegExpUnit_, 3> m_Kept;  // unused places 0
  RegExpUnit_ m_Apart;
};
constexpr SplitFold kSplitFolds[] = {
    {{'K', 'k'}, 0x212A},                // KELVIN SIGN
    {{'S', 's'}, 0x017F},                // LONG S
    {{0x00C5, 0x00E5}, 0x212B},          // ANGSTROM SIGN
    {{0x00DF}, 0x1E9E},                  // CAPITAL SHARP S (sharp s uppercases to "SS")
    {{0x0398, 0x03B8, 0x03D1}, 0x03F4},  // CAPITAL THETA SYMBOL
    {{0x03A9, 0x03C9}, 0x2126},          // OHM SIGN
    // Greek with ypogegrammeni and its prosgegrammeni capital: both uppercase to two characters.
    {{0x1F80}, 0x1F88},
    {{0x1F81}, 0x1F89},
    {{0x1F82}, 0x1F8A},
    {{0x1F83}, 0x1F8B},
    {{0x1F84}, 0x1F8C},
    {{0x1F85}, 0x1F8D},
    {{0x1F86}, 0x1F8E},
    {{0x1F87}, 0x1F8F},
    {{0x1F90}, 0x1F98},
    {{0x1F91}, 0x1F99},
    {{0x1F92}, 0x1F9A},
    {{0x1F93}, 0x1F9B},
    {{0x1F94}, 0x1F9C},
    {{0x1F95}, 0x1F9D},
    {{0x1F96}, 0x1F9E},
    {{0x1F97}, 0x1F9F},
    {{0x1FA0}, 0x1FA8},
    {{0x1FA1}, 0x1FA9},
    {{0x1FA2}, 0x1FAA},
    {{0x1FA3}, 0x1FAB},
    {{0x1FA4}, 0x1FAC},
    {{0x1FA5}, 0x1FAD},
    {{0x1FA6}, 0x1FAE},
    {{0x1FA7}, 0x1FAF},
    {{0x1FB3}, 0x1FBC},
    {{0x1FC3}, 0x1FCC},
    {{0x1FF3}, 0x1FFC},
};

bool InKept(const SplitFold& f, unsigned c) {
  for (RegExpUnit_ k : f.m_Kept)
    if (k != 0 && k == c) return true;
  return false;
}

const SplitFold* FindSplitFold(unsigned c) {
  for (const SplitFold& f : kSplitFolds)
    if (f.m_Apart == c || InKept(f, c)) return &f;
  return nullptr;
}

bool IsDigit(RegExpUnit_ c) { return c >= '0' && c <= '9'; }
bool IsOctal(RegExpUnit_ c) { return c >= '0' && c <= '7'; }
int HexValue(RegExpUnit_ c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool IsAsciiLetter(RegExpUnit_ c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsClassEscapeLetter(RegExpUnit_ c) { return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W'; }

void Emit(std::vector<RegExpUnit_>& dst, const char* s) {
  while (*s != '\0') dst.push_back(static_cast<unsigned char>(*s++));
}

void EmitHex(std::vector<RegExpUnit_>& dst, unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  Emit(dst, "\\u");
  for (int shift = 12; shift >= 0; shift -= 4) dst.push_back(static_cast<unsigned char>(kDigits[(v >> shift) & 15]));
}

// One element of a character class, kept until its neighbours are known.
struct ClassAtom {
  enum Kind { kChar, kHyphen, kClassEscape } m_Kind = kChar;
  std::array<RegExpUnit_, 8> m_Text{};
  int m_nText = 0;
  unsigned m_Value = 0;  // the character (kChar, kHyphen)

  void Add(RegExpUnit_ c) { m_Text[static_cast<std::size_t>(m_nText++)] = c; }
  void Add(const char* s) {
    while (*s != '\0') Add(static_cast<unsigned char>(*s++));
  }
  void AddHex(unsigned v) {
    static const char kDigits[] = "0123456789ABCDEF";
    Add("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) Add(static_cast<unsigned char>(kDigits[(v >> shift) & 15]));
  }
};

bool IsWordUnit(unsigned c) { return (c >= '0' && c <= '9') || IsAsciiLetter(static_cast<RegExpUnit_>(c)) || c == '_'; }
bool IsSpaceUnit(unsigned c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// A member of a class, as the membership test for case folding sees it.
struct ClassMember {
  unsigned m_Low = 0, m_High = 0;  // a range, or
  RegExpUnit_ m_Escape = 0;        // a class escape letter
  bool Contains(unsigned c) const {
    switch (m_Escape) {
      case 0:
        return c >= m_Low && c <= m_High;
      case 'd':
        return IsDigit(static_cast<RegExpUnit_>(c));
      case 'D':
        return !IsDigit(static_cast<RegExpUnit_>(c));
      case 's':
        return IsSpaceUnit(c);
      case 'S':
        return !IsSpaceUnit(c);
      case 'w':
        return IsWordUnit(c);
      default:
        return !IsWordUnit(c);  // 'W'
    }
  }
};

bool AnyContains(const std::vector<ClassMember>& members, unsigned c) {
  for (const ClassMember& m : members)
    if (m.Contains(c)) return true;
  return false;
}

class Translator {
 public:
  Translator(const RegExpUnit_* p, std::size_t n, bool bCaseless, bool bMultiline, std::vector<RegExpUnit_>& out)
      : m_p(p), m_n(n), m_bCaseless(bCaseless), m_bMultiline(bMultiline), m_Out(out) {}

  // Whether the result holds a back reference.
  bool Run() {
    CountGroups();
    // The engine's multiline '^' and '$' see only its newline convention's
    // line ends. ANY's are JavaScript's (LF, CR, U+2028, U+2029, each alone)
    // and VT, FF and NEL, which the anchors then rule out; '.' keeps its
    // meaning as a class. Without the Multiline flag '^' and '$' stay at the
    // very start and end.
    if (m_bAnchors) Emit(m_Out, "(*ANY)");
    std::size_t i = 0;
    while (i < m_n) {
      RegExpUnit_ c = m_p[i];
      const bool bAfterWordLiteral = m_bAfterWordLiteral;
      m_bAfterWordLiteral = false;
      if (c == '\\') {
        i = Escape(i, bAfterWordLiteral);
      } else if (c == '[') {
        i = Class(i);
      } else if ((c == '^' || c == '$') && m_bAnchors && !QuantifierAt(i + 1)) {
        // Quantified, it is left for the engine to reject, as JavaScript does.
        Emit(m_Out, c == '^' ? kLineStart : kLineEnd);
        ++i;
      } else if (c == '.' && m_bAnchors) {
        Emit(m_Out, "[^\\n]");
        ++i;
      } else if (c == '(' && At(i + 1) == '*') {
        // The engine's verbs; for JavaScript a quantifier without an item.
        m_pRejection = kNothingToRepeat;
        break;
      } else if (c == '(' && At(i + 1) == '?') {
        i = Group(i);
        if (m_pRejection != nullptr) break;
      } else {
        EmitUnit(c, true);
        m_bAfterWordLiteral = IsWordUnit(c);
        ++i;
      }
    }
    if (m_pRejection != nullptr) {
      m_Out.clear();
      Emit(m_Out, m_pRejection);
      return false;
    }
    return m_bBackReferences;
  }

 private:
  // Patterns the engine refuses as JavaScript refuses what they replace.
  static constexpr const char* kNothingToRepeat = "(?:*)";
  static constexpr const char* kInvalidGroup = "(?`)";
  // The anchors under the newline convention ANY: at JavaScript's line ends
  // or the very start or end. The class with LF and CR also keeps the engine
  // from skipping the position between CR and LF when it moves on.
  static constexpr const char* kLineStart = "(?:(?:(?<=[\\n\\r\\u2028\\u2029])|(?<![\\s\\S]))^)";
  static constexpr const char* kLineEnd = "(?:$(?:(?=[\\n\\r\\u2028\\u2029])|(?![\\s\\S])))";

  // The groups JavaScript has (and those the dialect keeps from the engine:
  // atomic groups, branch reset, comments and inline options) after the
  // '(?' at i. The engine's others (recursion, callouts, conditionals, its
  // other name forms) are rejected.
  bool IsDialectGroup(std::size_t i) const {
    RegExpUnit_ d = At(i + 2), e = At(i + 3);
    switch (d) {
      case ':':
      case '=':
      case '!':
      case '>':
      case '|':
      case '#':
      case 'i':
      case 'm':
      case 'n':
      case 's':
      case 'x':
      case 'J':
      case 'U':
      case '^':
        return true;
      case '-':
        return !IsDigit(e);  // (?-1) is a recursion
      case '<':
        return e != '*';  // a lookbehind or a named group, but not the engine's non-atomic lookbehind
      default:
        return false;
    }
  }

  // A group opening '(?' at i. Returns the next position.
  std::size_t Group(std::size_t i) {
    if (!IsDialectGroup(i)) {
      m_pRejection = kInvalidGroup;
      return m_n;
    }
    if (At(i + 2) == '#') {
      // A comment is the engine's own, copied as written up to its ')': its
      // text is no pattern. Without a ')' the engine reports it.
      std::size_t k = i + 3;
      while (k < m_n && m_p[k] != ')') ++k;
      std::size_t nEnd = k < m_n ? k + 1 : m_n;
      m_Out.insert(m_Out.end(), m_p + i, m_p + nEnd);
      return nEnd;
    }
    // A group name (or the engine's inline options) is copied as written:
    // case folding must not rewrite its letters.
    std::size_t nEnd = i + 2;
    if (At(nEnd) == '<' && At(nEnd + 1) != '=' && At(nEnd + 1) != '!') {
      nEnd = NameEnd(nEnd);
    } else {
      while (nEnd < m_n && (IsAsciiLetter(m_p[nEnd]) || m_p[nEnd] == '-' || m_p[nEnd] == '^')) ++nEnd;
    }
    m_Out.insert(m_Out.end(), m_p + i, m_p + nEnd);
    return nEnd;
  }

  // A back reference needs to know how many groups there are: beyond that
  // count, \N is an octal escape or a digit.
  void CountGroups() {
    bool bInClass = false;
    for (std::size_t i = 0; i < m_n; ++i) {
      RegExpUnit_ c = m_p[i];
      if (c == '\\') {
        ++i;
      } else if (bInClass) {
        if (c == ']') bInClass = false;
      } else if (c == '[') {
        bInClass = true;
      } else if (c == '(') {
        if (At(i + 1) != '?') {
          ++m_nGroups;
        } else if (At(i + 2) == '#') {
          while (i + 1 < m_n && m_p[i + 1] != ')') ++i;  // a comment holds no group
        } else if (At(i + 2) == '<' && At(i + 3) != '=' && At(i + 3) != '!') {
          ++m_nGroups;
          m_bNamedGroups = true;
        } else if (At(i + 2) != ':' && At(i + 2) != '=' && At(i + 2) != '!' && At(i + 2) != '<' && At(i + 2) != '>' &&
                   At(i + 2) != '|') {
          m_bInlineOptions = true;
        }
      } else if (c == '^' || c == '$') {
        m_bAnchors = m_bMultiline;
      }
    }
  }

  RegExpUnit_ At(std::size_t i) const { return i < m_n ? m_p[i] : 0; }
  // The value of nDigits hex digits at i; false when one of them is missing.
  bool HexDigits(std::size_t i, std::size_t nDigits, unsigned& v) const {
    v = 0;
    for (std::size_t k = 0; k < nDigits; ++k) {
      int h = HexValue(At(i + k));
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    return true;
  }

  // A \x or \u escape at i (the backslash): two hex digits, four for 'u'.
  // Returns the position after the digits, their value in v, or 0 when they
  // are missing (JavaScript then reads the letter itself).
  std::size_t HexEscape(std::size_t i, unsigned& v) const {
    std::size_t nDigits = m_p[i + 1] == 'x' ? 2 : 4;
    return HexDigits(i + 2, nDigits, v) ? i + 2 + nDigits : 0;
  }

  // A name after its opening '<' or '\'' at k: the position after the
  // terminator, or where the name breaks off (the engine reports it).
  std::size_t NameEnd(std::size_t k) const {
    RegExpUnit_ cEnd = m_p[k] == '<' ? '>' : '\'';
    ++k;
    while (k < m_n && (IsWordUnit(m_p[k]) || m_p[k] == '$' || m_p[k] >= 0x80)) ++k;
    return At(k) == cEnd ? k + 1 : k;
  }

  // One character outside a class, written as itself (bRaw) or as \uHHHH.
  // Ignoring case, the characters the engine folds more widely than
  // JavaScript become a class of JavaScript's case partners, matched exactly.
  void EmitUnit(unsigned c, bool bRaw) {
    const SplitFold* pFold = m_bCaseless ? FindSplitFold(c) : nullptr;
    if (pFold == nullptr) {
      if (bRaw)
        m_Out.push_back(static_cast<RegExpUnit_>(c));
      else
        EmitHex(m_Out, c);
      return;
    }
    Emit(m_Out, "(?-i:[");
    if (c == pFold->m_Apart) {
      EmitHex(m_Out, c);
    } else {
      for (RegExpUnit_ k : pFold->m_Kept)
        if (k != 0) EmitHex(m_Out, k);
    }
    Emit(m_Out, "])");
  }

  bool QuantifierAt(std::size_t i) const {
    RegExpUnit_ c = At(i);
    return c == '*' || c == '+' || c == '?' || (c == '{' && IsDigit(At(i + 1)));
  }

  // A legacy octal escape starting at the digit at i (at most 0377).
  std::size_t Octal(std::size_t i, unsigned& v) const {
    v = m_p[i] - '0';
    bool bThreeDigits = v <= 3;
    std::size_t k = i + 1;
    if (IsOctal(At(k))) {
      v = v * 8 + (m_p[k++] - '0');
      if (bThreeDigits && IsOctal(At(k))) v = v * 8 + (m_p[k++] - '0');
    }
    return k;
  }

  // Ignoring case, \b and \B are written as lookarounds on both sides, which
  // the engine tries at every position. Next to a literal word character
  // that must match (one right before, or one right after that is not
  // quantified), one side is known, and only the other is looked at. Inline
  // options could make the engine read further (whitespace before a
  // quantifier): then the general form. Returns whether it wrote one.
  bool BoundaryBesideWordLiteral(std::size_t i, bool bAfterWordLiteral, RegExpUnit_ c) {
    if (m_bInlineOptions) return false;
    const bool bBoundary = c == 'b';
    if (bAfterWordLiteral) {
      Emit(m_Out, bBoundary ? "(?-i:(?![0-9A-Za-z_]))" : "(?-i:(?=[0-9A-Za-z_]))");
      return true;
    }
    RegExpUnit_ d = At(i + 3);
    if (IsWordUnit(At(i + 2)) && d != '*' && d != '?' && d != '{' && d != '(') {
      Emit(m_Out, bBoundary ? "(?-i:(?<![0-9A-Za-z_]))" : "(?-i:(?<=[0-9A-Za-z_]))");
      return true;
    }
    return false;
  }

  // An escape outside a class; i is at the backslash. bAfterWordLiteral: the
  // item before it is a literal word character. Returns the next position.
  std::size_t Escape(std::size_t i, bool bAfterWordLiteral) {
    if (i + 1 >= m_n) {
      m_Out.push_back('\\');  // the engine reports the trailing backslash
      return i + 1;
    }
    RegExpUnit_ c = m_p[i + 1];
    if (IsClassEscapeLetter(c) || ((c == 'b' || c == 'B') && !QuantifierAt(i + 2))) {
      if (!m_bCaseless)
        m_Out.insert(m_Out.end(), {'\\', c});
      else if ((c != 'b' && c != 'B') || !BoundaryBesideWordLiteral(i, bAfterWordLiteral, c))
        Emit(m_Out, ClassEscapeOutside(c));
      return i + 2;
    }
    switch (c) {
      case 'b':  // quantified: left for the engine to reject, as JavaScript does
      case 'B':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        m_Out.insert(m_Out.end(), {'\\', c});
        return i + 2;
      case 'x':  // two hex digits, four for 'u'; without them the letter, as JavaScript reads it
      case 'u': {
        unsigned v = 0;
        std::size_t nNext = HexEscape(i, v);
        if (nNext == 0) {
          m_Out.push_back(c);
          return i + 2;
        }
        EmitUnit(v, false);
        return nNext;
      }
      case 'v':  // the engine's \v is a class of vertical spaces
        EmitHex(m_Out, 0x0B);
        return i + 2;
      case 'c':
        if (IsAsciiLetter(At(i + 2))) {
          m_Out.insert(m_Out.end(), {'\\', 'c', m_p[i + 2]});
          return i + 3;
        }
        Emit(m_Out, "\\\\");  // a backslash of its own; 'c' follows as itself
        return i + 1;
      case 'k':
        if (!m_bNamedGroups) {
          EmitUnit('k', true);
          return i + 2;
        }
        if (At(i + 2) == '<') {
          // Grouped as a numbered reference is (see Digits).
          std::size_t nEnd = NameEnd(i + 2);
          Emit(m_Out, "(?:");
          m_Out.insert(m_Out.end(), m_p + i, m_p + nEnd);
          m_Out.push_back(')');
          m_bBackReferences = true;
          return nEnd;
        }
        // The engine reports the missing name; kept apart from what follows,
        // which it would read as its other name forms (\k'n', \k{n}).
        Emit(m_Out, "\\k(?:)");
        return i + 2;
      default:
        break;
    }
    if (IsDigit(c)) return Digits(i + 1);
    if (IsAsciiLetter(c)) {
      EmitUnit(c, true);  // no meaning in JavaScript: the letter itself
      return i + 2;
    }
    m_Out.insert(m_Out.end(), {'\\', c});
    return i + 2;
  }

  // \ followed by digits outside a class; i is at the first digit.
  std::size_t Digits(std::size_t i) {
    if (m_p[i] != '0') {
      std::size_t k = i;
      unsigned nRef = 0;
      while (IsDigit(At(k))) {
        if (nRef < 100000) nRef = nRef * 10 + (m_p[k] - '0');
        ++k;
      }
      if (static_cast<int>(nRef) <= m_nGroups) {
        // Grouped: the engine never matches a quantified reference to a
        // group that did not take part, where it should match empty.
        Emit(m_Out, "(?:\\g{");
        m_Out.insert(m_Out.end(), m_p + i, m_p + k);
        Emit(m_Out, "})");
        m_bBackReferences = true;
        return k;
      }
      if (!IsOctal(m_p[i])) {
        m_Out.push_back(m_p[i]);  // \8 and \9 without such a group: the digit
        return i + 1;
      }
    }
    unsigned v;
    std::size_t k = Octal(i, v);
    EmitUnit(v, false);
    return k;
  }

  // A class's members: as text for the engine, and as members for the
  // folding fix-up.
  struct ClassParts {
    std::vector<RegExpUnit_> m_Text;
    std::vector<ClassMember> m_Members;
  };

  // A character class; i is at '['. Returns the position after its ']'.
  std::size_t Class(std::size_t i) {
    std::size_t j = i + 1;
    bool bNegated = At(j) == '^';
    if (bNegated) ++j;
    std::vector<ClassAtom> atoms;
    while (j < m_n && m_p[j] != ']') {
      ClassAtom a;
      j = ClassElement(j, a);
      atoms.push_back(a);
    }
    if (j >= m_n) {
      // No closing bracket. The rest as written could close for the engine
      // ('[\c\]' is its control character and a bracket): a lone '[' cannot.
      m_Out.push_back('[');
      return m_n;
    }

    ClassParts parts;
    AddClassAtoms(atoms, parts);
    std::vector<RegExpUnit_> included, excluded;
    FoldFixup(parts, bNegated, included, excluded);
    EmitClass(parts, bNegated, included, excluded);
    return j + 1;
  }

  // One member of a class, as text for the engine and as a member for the
  // folding fix-up. Ignoring case, a class escape is written as its ASCII
  // ranges inside the one class: kept apart in an alternation, overlapping
  // members made a quantified class backtrack exponentially. What folding
  // adds to the ranges (KELVIN SIGN and LONG S to \w) the fix-up takes out.
  void AddClassAtom(const ClassAtom& a, ClassParts& parts) const {
    if (a.m_Kind == ClassAtom::kClassEscape) {
      RegExpUnit_ c = a.m_Text[0];
      if (!m_bCaseless) {
        parts.m_Text.insert(parts.m_Text.end(), {'\\', c});
      } else {
        Emit(parts.m_Text, ClassEscapeRanges(c));
        parts.m_Members.push_back({0, 0, c});
      }
    } else {
      parts.m_Text.insert(parts.m_Text.end(), a.m_Text.begin(), a.m_Text.begin() + a.m_nText);
      parts.m_Members.push_back({a.m_Value, a.m_Value, 0});
    }
  }

  // The members of a class: ranges are read left to right as JavaScript
  // reads them: an atom, a hyphen and a further atom (a hyphen too) make a
  // range; with a class escape on either side they are three members. Any
  // other hyphen is itself.
  void AddClassAtoms(const std::vector<ClassAtom>& atoms, ClassParts& parts) const {
    for (std::size_t k = 0; k < atoms.size();) {
      if (k + 2 < atoms.size() && atoms[k + 1].m_Kind == ClassAtom::kHyphen) {
        const ClassAtom& a = atoms[k];
        const ClassAtom& b = atoms[k + 2];
        if (a.m_Kind == ClassAtom::kClassEscape || b.m_Kind == ClassAtom::kClassEscape) {
          AddClassAtom(a, parts);
          AddClassAtom(atoms[k + 1], parts);
          AddClassAtom(b, parts);
        } else {
          parts.m_Text.insert(parts.m_Text.end(), a.m_Text.begin(), a.m_Text.begin() + a.m_nText);
          parts.m_Text.push_back('-');
          parts.m_Text.insert(parts.m_Text.end(), b.m_Text.begin(), b.m_Text.begin() + b.m_nText);
          parts.m_Members.push_back({a.m_Value, b.m_Value, 0});
        }
        k += 3;
      } else {
        AddClassAtom(atoms[k], parts);
        k += 1;
      }
    }
  }

  // Ignoring case, the characters the engine folds more widely than
  // JavaScript may be in the class for one and not for the other: JavaScript
  // has a character if one of its case partners is a member; the engine if
  // one of its wider partners is. Those to add go to included, those to take
  // out to excluded.
  void FoldFixup(const ClassParts& parts, bool bNegated, std::vector<RegExpUnit_>& included,
                 std::vector<RegExpUnit_>& excluded) const {
    if (!m_bCaseless) return;
    auto inClass = [&](unsigned c) { return AnyContains(parts.m_Members, c); };
    for (const SplitFold& f : kSplitFolds) {
      bool bKeptInScript = false, bGroupInEngine = inClass(f.m_Apart);
      for (RegExpUnit_ k : f.m_Kept) {
        if (k == 0) continue;
        bKeptInScript = bKeptInScript || inClass(k);
        bGroupInEngine = bGroupInEngine || inClass(k);
      }
      auto check = [&](RegExpUnit_ c, bool bInScript) {
        if (bInScript == bGroupInEngine) return;
        (bInScript != bNegated ? included : excluded).push_back(c);
      };
      for (RegExpUnit_ k : f.m_Kept)
        if (k != 0) check(k, bKeptInScript);
      check(f.m_Apart, inClass(f.m_Apart));
    }
  }

  // Writes the class, with the folding fix-up around it.
  void EmitClass(const ClassParts& parts, bool bNegated, const std::vector<RegExpUnit_>& included,
                 const std::vector<RegExpUnit_>& excluded) {
    bool bFixed = !included.empty() || !excluded.empty();
    if (bFixed) {
      Emit(m_Out, "(?:");
      if (!included.empty()) {
        Emit(m_Out, "(?-i:[");
        for (RegExpUnit_ c : included) EmitHex(m_Out, c);
        Emit(m_Out, "])|");
      }
      if (!excluded.empty()) {
        Emit(m_Out, "(?!(?-i:[");
        for (RegExpUnit_ c : excluded) EmitHex(m_Out, c);
        Emit(m_Out, "]))");
      }
    }

    if (parts.m_Text.empty() && !bNegated) {
      // The engine's empty class ignores a quantifier ('[]?' would never
      // match); a class of no 16-bit value behaves as a class should.
      Emit(m_Out, "[^\\u0000-\\uFFFF]");
    } else {
      m_Out.push_back('[');
      if (bNegated) m_Out.push_back('^');
      m_Out.insert(m_Out.end(), parts.m_Text.begin(), parts.m_Text.end());
      m_Out.push_back(']');
    }
    if (bFixed) m_Out.push_back(')');
  }

  // One element of a class at j. Returns the next position.
  std::size_t ClassElement(std::size_t j, ClassAtom& a) const {
    RegExpUnit_ c = m_p[j];
    if (c == '-') {
      a.m_Kind = ClassAtom::kHyphen;
      a.Add("\\-");  // as a member or the bound of a range
      a.m_Value = c;
      return j + 1;
    }
    // JavaScript has no [:name:], [.name.] or [=name=] forms: '[' and those
    // marks are escaped so the engine reads none. '^' is never the negation
    // here; escaped so it cannot become one.
    if (c == '[' || c == ':' || c == '.' || c == '=' || c == '^') {
      a.Add('\\');
      a.Add(c);
      a.m_Value = c;
      return j + 1;
    }
    if (c != '\\' || j + 1 >= m_n) {  // a trailing backslash is left for the engine to report
      a.Add(c);
      a.m_Value = c;
      return j + 1;
    }
    return ClassEscape(j, a);
  }

  // An escape inside a class; j is at the backslash, a character follows.
  // Returns the next position.
  std::size_t ClassEscape(std::size_t j, ClassAtom& a) const {
    RegExpUnit_ d = m_p[j + 1];
    if (IsClassEscapeLetter(d)) {
      a.m_Kind = ClassAtom::kClassEscape;
      a.Add(d);
      return j + 2;
    }
    switch (d) {
      case 'b':  // backspace, for both
        a.Add("\\b");
        a.m_Value = 0x08;
        return j + 2;
      case 'f':
      case 'n':
      case 'r':
      case 't':
        a.Add('\\');
        a.Add(d);
        a.m_Value = d == 'f' ? 0x0C : d == 'n' ? 0x0A : d == 'r' ? 0x0D : 0x09;
        return j + 2;
      case 'x':  // one character when the digits are there (so it can end a range), else the letter
      case 'u': {
        unsigned v = 0;
        std::size_t nNext = HexEscape(j, v);
        if (nNext == 0) {
          a.Add(d);
          a.m_Value = d;
          return j + 2;
        }
        a.AddHex(v);
        a.m_Value = v;
        return nNext;
      }
      case 'v':
        a.AddHex(0x0B);
        a.m_Value = 0x0B;
        return j + 2;
      case 'c': {
        // Inside a class digits and '_' are control letters as well.
        RegExpUnit_ e = At(j + 2);
        if (IsAsciiLetter(e) || IsDigit(e) || e == '_') {
          a.AddHex(e % 32u);
          a.m_Value = e % 32u;
          return j + 3;
        }
        a.Add("\\\\");
        a.m_Value = '\\';
        return j + 1;
      }
      default:
        break;
    }
    if (IsOctal(d)) {
      unsigned v;
      std::size_t k = Octal(j + 1, v);
      a.AddHex(v);
      a.m_Value = v;
      return k;
    }
    if (IsDigit(d) || IsAsciiLetter(d)) {  // \8 \9 \B \k \p ...: the character itself
      a.Add(d);
    } else {
      a.Add('\\');
      a.Add(d);
    }
    a.m_Value = d;
    return j + 2;
  }

  const RegExpUnit_* m_p;
  std::size_t m_n;
  bool m_bCaseless;
  bool m_bMultiline;
  std::vector<RegExpUnit_>& m_Out;
  int m_nGroups = 0;
  bool m_bNamedGroups = false;
  bool m_bAnchors = false;  // '^' or '$' outside a class, and possibly multiline
  bool m_bBackReferences = false;
  bool m_bInlineOptions = false;       // '(?' with option letters somewhere
  bool m_bAfterWordLiteral = false;    // the last item written was a literal word character
  const char* m_pRejection = nullptr;  // the pattern is not of the dialect: one of the k... patterns
};

}  // namespace

bool TranslateRegExpPattern_(const RegExpUnit_* p, std::size_t n, bool bCaseless, std::vector<RegExpUnit_>& out,
                             bool bMultiline) {
  out.clear();
  out.reserve(n + 16);
  return Translator(p, n, bCaseless, bMultiline, out).Run();
}

}  // namespace quarn::detail

#endif  // !_WIN32
