// Private to the platform sources: the pattern dialect of the RegExp class.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn::detail {

using RegExpUnit_ = std::uint16_t;  // one UTF-16 unit, as the 16-bit engine reads it

// Rewrites a pattern of the JavaScript-like dialect (JavaScript without the
// u flag, with its web-compatibility escapes) into the engine's syntax:
// - escapes the engine reads differently become what JavaScript reads: \v is
//   VT, \cX, octal escapes, \8 \9, back references beyond the group count,
//   letters without a meaning ('\q' is 'q', '\Q' is 'Q', '\p' is 'p', ...);
// - '[', '.', ':' and '=' inside a class are literals (no POSIX forms), and a
//   '-' next to a class escape is one;
// - a back reference is grouped, so a quantifier on it applies as JavaScript's
//   does when its group did not take part (the engine's own never matched);
// - bCaseless: the engine then runs with Unicode properties (so that case
//   folds across scripts), which would widen \d \w \s \b and their negations;
//   they are written out as ASCII classes, \w and \b also shielded from case
//   folding (K also folds to KELVIN SIGN U+212A, s to LONG S U+017F); inside a
//   class as ASCII ranges of that one class, whatever else it holds. The few
//   characters the engine folds more widely than JavaScript (those signs,
//   LONG S, CAPITAL SHARP S, THETA SYMBOL, OHM SIGN, ANGSTROM SIGN, Greek
//   with ypogegrammeni) are matched exactly as JavaScript's case partners, in
//   literals, escapes and classes; group names are kept as written.
// - bMultiline (the engine may run multiline): '^' and '$' see JavaScript's
//   line ends (the newline convention becomes ANY, '.' is written as [^\n]).
//   The rewritten anchors also hold without multiline, but keep the engine
//   from anchoring the pattern: pass false when it runs without;
// - a comment '(?#...)' is copied as written;
// - the engine's syntax that JavaScript lacks (verbs '(*...)', recursion,
//   callouts, conditionals, other group name forms) is rejected: the result
//   is then a pattern the engine refuses with the error JavaScript gives.
// Everything else passes unchanged, so the engine reports the errors.
// Returns whether the result holds a back reference.
bool TranslateRegExpPattern_(const RegExpUnit_* p, std::size_t n, bool bCaseless, std::vector<RegExpUnit_>& out,
                             bool bMultiline = true);

}  // namespace quarn::detail
