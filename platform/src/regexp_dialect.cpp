// The pattern dialect of the RegExp class: JavaScript (without the u flag)
// rewritten into the 16-bit engine's syntax. See regexpdialect.h.
#include "regexpdialect.h"

#if !defined(_WIN32)

#include <array>

namespace quarn::detail {

namespace {

// ASCII sets of the class escapes, as class contents. Everything beyond
// ASCII is written as \uHHHH: with the engine's JavaScript-style escapes on,
// \x takes exactly two digits and has no braced form.
const char* ClassEscapeRanges(RegExpUnit_ c) {
  switch (c) {
    case 'd': return "0-9";
    case 'D': return "\\u0000-\\u002F\\u003A-\\uFFFF";
    case 's': return "\\t\\n\\u000B\\f\\r\\u0020";
    case 'S': return "\\u0000-\\u0008\\u000E-\\u001F\\u0021-\\uFFFF";
    case 'w': return "0-9A-Za-z_";
    default: return "\\u0000-\\u002F\\u003A-\\u0040\\u005B-\\u005E\\u0060\\u007B-\\uFFFF";  // 'W'
  }
}

// The same outside a class. Case folding could add KELVIN SIGN and LONG S to
// the word set, so that one (and the boundary built on it) is matched with
// case folding off; digits and spaces have no case.
const char* ClassEscapeOutside(RegExpUnit_ c) {
  switch (c) {
    case 'd': return "[0-9]";
    case 'D': return "[^0-9]";
    case 's': return "[\\t\\n\\u000B\\f\\r\\u0020]";
    case 'S': return "[^\\t\\n\\u000B\\f\\r\\u0020]";
    case 'w': return "(?-i:[0-9A-Za-z_])";
    case 'W': return "(?-i:[^0-9A-Za-z_])";
    case 'b': return "(?-i:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))";
    default: return "(?-i:(?<=[0-9A-Za-z_])(?=[0-9A-Za-z_])|(?<![0-9A-Za-z_])(?![0-9A-Za-z_]))";  // 'B'
  }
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
bool IsClassEscapeLetter(RegExpUnit_ c) {
  return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W';
}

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

class Translator {
 public:
  Translator(const RegExpUnit_* p, std::size_t n, bool bCaseless, std::vector<RegExpUnit_>& out)
      : m_p(p), m_n(n), m_bCaseless(bCaseless), m_Out(out) {}

  void Run() {
    CountGroups();
    std::size_t i = 0;
    while (i < m_n) {
      RegExpUnit_ c = m_p[i];
      if (c == '\\')
        i = Escape(i);
      else if (c == '[')
        i = Class(i);
      else {
        m_Out.push_back(c);
        ++i;
      }
    }
  }

 private:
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
        } else if ((At(i + 2) == '<' && At(i + 3) != '=' && At(i + 3) != '!') || At(i + 2) == '\'' ||
                   (At(i + 2) == 'P' && At(i + 3) == '<')) {
          ++m_nGroups;
          m_bNamedGroups = true;
        }
      }
    }
  }

  RegExpUnit_ At(std::size_t i) const { return i < m_n ? m_p[i] : 0; }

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

  // An escape outside a class; i is at the backslash. Returns the next position.
  std::size_t Escape(std::size_t i) {
    if (i + 1 >= m_n) {
      m_Out.push_back('\\');  // the engine reports the trailing backslash
      return i + 1;
    }
    RegExpUnit_ c = m_p[i + 1];
    if (IsClassEscapeLetter(c) || ((c == 'b' || c == 'B') && !QuantifierAt(i + 2))) {
      if (m_bCaseless)
        Emit(m_Out, ClassEscapeOutside(c));
      else
        m_Out.insert(m_Out.end(), {'\\', c});
      return i + 2;
    }
    switch (c) {
      case 'b':  // quantified: left for the engine to reject, as JavaScript does
      case 'B':
      case 'f':
      case 'n':
      case 'r':
      case 't':
      case 'x':  // the engine reads two hex digits or a plain 'x', as JavaScript does
      case 'u':  // the same with four digits
        m_Out.insert(m_Out.end(), {'\\', c});
        return i + 2;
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
        if (m_bNamedGroups)
          m_Out.insert(m_Out.end(), {'\\', 'k'});
        else
          m_Out.push_back('k');
        return i + 2;
      default:
        break;
    }
    if (IsDigit(c)) return Digits(i + 1);
    if (IsAsciiLetter(c)) {
      m_Out.push_back(c);  // no meaning in JavaScript: the letter itself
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
        Emit(m_Out, "\\g{");
        m_Out.insert(m_Out.end(), m_p + i, m_p + k);
        m_Out.push_back('}');
        return k;
      }
      if (!IsOctal(m_p[i])) {
        m_Out.push_back(m_p[i]);  // \8 and \9 without such a group: the digit
        return i + 1;
      }
    }
    unsigned v;
    std::size_t k = Octal(i, v);
    EmitHex(m_Out, v);
    return k;
  }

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
      // No closing bracket: hand over the rest as written, for the engine's error.
      m_Out.insert(m_Out.end(), m_p + i, m_p + m_n);
      return m_n;
    }

    std::vector<RegExpUnit_> rest;   // everything folded as usual
    std::vector<RegExpUnit_> words;  // \w \W when ignoring case: matched unfolded
    auto emitAtom = [&](const ClassAtom& a) {
      if (a.m_Kind == ClassAtom::kHyphen) {
        Emit(rest, "\\-");
      } else if (a.m_Kind == ClassAtom::kClassEscape) {
        RegExpUnit_ c = a.m_Text[0];
        if (!m_bCaseless)
          rest.insert(rest.end(), {'\\', c});
        else if (c == 'w' || c == 'W')
          Emit(words, ClassEscapeRanges(c));
        else
          Emit(rest, ClassEscapeRanges(c));
      } else {
        rest.insert(rest.end(), a.m_Text.begin(), a.m_Text.begin() + a.m_nText);
      }
    };
    // Ranges are read left to right as JavaScript reads them: an atom, a
    // hyphen and a further atom (a hyphen too) make a range; with a class
    // escape on either side they are three members. Any other hyphen is itself.
    for (std::size_t k = 0; k < atoms.size();) {
      if (k + 2 < atoms.size() && atoms[k + 1].m_Kind == ClassAtom::kHyphen) {
        const ClassAtom& a = atoms[k];
        const ClassAtom& b = atoms[k + 2];
        emitAtom(a);
        if (a.m_Kind == ClassAtom::kClassEscape || b.m_Kind == ClassAtom::kClassEscape)
          Emit(rest, "\\-");
        else
          rest.push_back('-');
        emitAtom(b);
        k += 3;
      } else {
        emitAtom(atoms[k]);
        k += 1;
      }
    }

    if (words.empty() && rest.empty() && !bNegated) {
      // The engine's empty class ignores a quantifier ('[]?' would never
      // match); a class of no 16-bit value behaves as a class should.
      Emit(m_Out, "[^\\u0000-\\uFFFF]");
    } else if (words.empty()) {
      m_Out.push_back('[');
      if (bNegated) m_Out.push_back('^');
      m_Out.insert(m_Out.end(), rest.begin(), rest.end());
      m_Out.push_back(']');
    } else if (rest.empty()) {
      Emit(m_Out, bNegated ? "(?-i:[^" : "(?-i:[");
      m_Out.insert(m_Out.end(), words.begin(), words.end());
      Emit(m_Out, "])");
    } else if (!bNegated) {
      Emit(m_Out, "(?:(?-i:[");
      m_Out.insert(m_Out.end(), words.begin(), words.end());
      Emit(m_Out, "])|[");
      m_Out.insert(m_Out.end(), rest.begin(), rest.end());
      Emit(m_Out, "])");
    } else {
      Emit(m_Out, "(?:(?!(?-i:[");
      m_Out.insert(m_Out.end(), words.begin(), words.end());
      Emit(m_Out, "]))[^");
      m_Out.insert(m_Out.end(), rest.begin(), rest.end());
      Emit(m_Out, "])");
    }
    return j + 1;
  }

  // One element of a class at j. Returns the next position.
  std::size_t ClassElement(std::size_t j, ClassAtom& a) const {
    RegExpUnit_ c = m_p[j];
    if (c == '-') {
      a.m_Kind = ClassAtom::kHyphen;
      return j + 1;
    }
    if (c == '[') {  // JavaScript has no [:name:] classes
      a.Add("\\[");
      return j + 1;
    }
    if (c == '^') {  // never the negation here; written so it cannot become one
      a.Add("\\^");
      return j + 1;
    }
    if (c != '\\') {
      a.Add(c);
      return j + 1;
    }
    if (j + 1 >= m_n) {
      a.Add(c);
      return j + 1;
    }
    RegExpUnit_ d = m_p[j + 1];
    if (IsClassEscapeLetter(d)) {
      a.m_Kind = ClassAtom::kClassEscape;
      a.Add(d);
      return j + 2;
    }
    switch (d) {
      case 'b':  // backspace, for both
      case 'f':
      case 'n':
      case 'r':
      case 't':
      case '-':
        a.Add('\\');
        a.Add(d);
        return j + 2;
      case 'x':  // one character when the digits are there (so it can end a range), else the letter
      case 'u': {
        std::size_t nDigits = d == 'x' ? 2 : 4;
        unsigned v = 0;
        for (std::size_t k = 0; k < nDigits; ++k) {
          int h = HexValue(At(j + 2 + k));
          if (h < 0) {
            a.Add(d);
            return j + 2;
          }
          v = v * 16 + static_cast<unsigned>(h);
        }
        a.AddHex(v);
        return j + 2 + nDigits;
      }
      case 'v':
        a.AddHex(0x0B);
        return j + 2;
      case 'c': {
        // Inside a class digits and '_' are control letters as well.
        RegExpUnit_ e = At(j + 2);
        if (IsAsciiLetter(e) || IsDigit(e) || e == '_') {
          a.AddHex(e % 32u);
          return j + 3;
        }
        a.Add("\\\\");
        return j + 1;
      }
      default:
        break;
    }
    if (IsOctal(d)) {
      unsigned v;
      std::size_t k = Octal(j + 1, v);
      a.AddHex(v);
      return k;
    }
    if (IsDigit(d) || IsAsciiLetter(d)) {  // \8 \9 \B \k \p ...: the character itself
      a.Add(d);
      return j + 2;
    }
    a.Add('\\');
    a.Add(d);
    return j + 2;
  }

  const RegExpUnit_* m_p;
  std::size_t m_n;
  bool m_bCaseless;
  std::vector<RegExpUnit_>& m_Out;
  int m_nGroups = 0;
  bool m_bNamedGroups = false;
};

}  // namespace

void TranslateRegExpPattern_(const RegExpUnit_* p, std::size_t n, bool bCaseless, std::vector<RegExpUnit_>& out) {
  out.clear();
  out.reserve(n + 16);
  Translator(p, n, bCaseless, out).Run();
}

}  // namespace quarn::detail

#endif  // !_WIN32
