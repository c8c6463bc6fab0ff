// Plain search and replace over 10 MB of text: TextReplace (linguistic,
// case-sensitive and ignoring case) against a replacement built on
// std::basic_string_view::find, which compares code units only. Narrow text
// is in the script's code page (1252, 1251, 1253), made the default ANSI code
// page for the run; the ratio counter of a TextReplace benchmark is its speed
// over the string_view::find replacement on the same text.
//
// "MB" counts the text as it is stored on the library's home platform: one
// byte per narrow character, two per UTF-16 unit. The Mchar/s counter gives
// the same rate in characters, comparable across the character types.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Counted in code units; MakeText cuts its result to exactly this length, and SetRates relies on
// it.
constexpr int kTextChars = 10 * 1000 * 1000;

// The values serve as benchmark arguments and as indexes into the five-element arrays of TextOf
// and BaselineSeconds. ScriptArgs loops from the first to the last, so they must stay contiguous,
// and an added script needs larger arrays.
enum Script { kEnglish, kCyrillic, kGreek, kChinese, kMixed };

// Chinese lands in the default although 1252 has no Chinese letters; ScriptArgs keeps that script
// out of the narrow runs.
unsigned CodePageOf(Script script) {
  switch (script) {
    case kCyrillic:
    case kMixed:
      return 1251;
    case kGreek:
      return 1253;
    default:
      return 1252;
  }
}

// Words of each script, with a few to search for. English text is ASCII
// only; the others use their script's letters with accents where the
// language has them.
const std::vector<std::u16string>& Words(Script script) {
  // Position matters: MakeText draws words near the front more often. All four lists are built on
  // the first call, whichever script is asked for.
  static const std::vector<std::u16string> english = {
      u"the",   u"of",    u"and",    u"a",     u"to",    u"in",    u"is",     u"you",   u"that",  u"it",     u"he",
      u"was",   u"for",   u"on",     u"are",   u"as",    u"with",  u"his",    u"they",  u"I",     u"at",     u"be",
      u"this",  u"have",  u"from",   u"or",    u"one",   u"had",   u"by",     u"word",  u"but",   u"not",    u"what",
      u"all",   u"were",  u"we",     u"when",  u"your",  u"can",   u"said",   u"there", u"use",   u"an",     u"each",
      u"which", u"she",   u"do",     u"how",   u"their", u"if",    u"will",   u"up",    u"other", u"about",  u"out",
      u"many",  u"then",  u"them",   u"these", u"so",    u"some",  u"her",    u"would", u"make",  u"like",   u"him",
      u"into",  u"time",  u"has",    u"look",  u"two",   u"more",  u"write",  u"go",    u"see",   u"number", u"no",
      u"way",   u"could", u"people", u"my",    u"than",  u"first", u"water",  u"been",  u"call",  u"who",    u"oil",
      u"its",   u"now",   u"find",   u"long",  u"down",  u"day",   u"did",    u"get",   u"come",  u"made",   u"may",
      u"part",  u"over",  u"new",    u"sound", u"take",  u"only",  u"little", u"work",  u"know",  u"place"};
  static const std::vector<std::u16string> cyrillic = {
      u"и",     u"в",       u"не",    u"на",      u"я",       u"быть",   u"он",     u"с",     u"что",
      u"а",     u"по",      u"это",   u"она",     u"этот",    u"к",      u"но",     u"они",   u"мы",
      u"как",   u"из",      u"у",     u"который", u"то",      u"за",     u"свой",   u"весь",  u"год",
      u"от",    u"так",     u"о",     u"для",     u"ты",      u"же",     u"всё",    u"тот",   u"мочь",
      u"вы",    u"человек", u"такой", u"его",     u"сказать", u"только", u"или",    u"ещё",   u"бы",
      u"себя",  u"один",    u"какой", u"когда",   u"уже",     u"время",  u"мой",    u"новый", u"первый",
      u"жизнь", u"самый",   u"день",  u"рука",    u"работа",  u"слово",  u"место",  u"лицо",  u"друг",
      u"глаз",  u"вопрос",  u"дом",   u"сторона", u"страна",  u"мир",    u"случай", u"голова"};
  static const std::vector<std::u16string> greek = {
      u"και",   u"το",     u"να",    u"η",    u"της",     u"του",   u"ο",    u"σε",       u"με",   u"για",
      u"που",   u"τα",     u"την",   u"στο",  u"από",     u"δεν",   u"θα",   u"είναι",    u"οι",   u"στην",
      u"των",   u"τη",     u"τον",   u"ότι",  u"ένα",     u"στα",   u"μια",  u"πιο",      u"έχει", u"στη",
      u"αλλά",  u"κατά",   u"μετά",  u"όπως", u"χρόνια",  u"χώρα",  u"μέρα", u"άνθρωπος", u"πόλη", u"ζωή",
      u"λόγος", u"κόσμος", u"σπίτι", u"νερό", u"δουλειά", u"παιδί", u"ώρα",  u"φίλος"};
  static const std::vector<std::u16string> chinese = {
      u"的",   u"一",   u"是",   u"不",   u"了",   u"人",   u"我",   u"在",  u"有",   u"他",   u"这",
      u"中",   u"大",   u"来",   u"上",   u"国",   u"个",   u"到",   u"说",  u"们",   u"为",   u"子",
      u"和",   u"你",   u"地",   u"出",   u"道",   u"也",   u"时",   u"年",  u"时间", u"工作", u"问题",
      u"国家", u"世界", u"生活", u"朋友", u"城市", u"中国", u"学生", u"老师"};
  switch (script) {
    case kCyrillic:
      return cyrillic;
    case kGreek:
      return greek;
    case kChinese:
      return chinese;
    case kMixed: {
      // English and Russian words, one of each drawn alike.
      static const std::vector<std::u16string> mixed = [] {
        std::vector<std::u16string> v;
        // Alternates the two languages and, once the shorter list runs out, goes on with the
        // longer one. Frequent words of both stay near the front.
        for (size_t i = 0; i < english.size() || i < cyrillic.size(); ++i) {
          if (i < english.size()) v.push_back(english[i]);
          if (i < cyrillic.size()) v.push_back(cyrillic[i]);
        }
        return v;
      }();
      return mixed;
    }
    default:
      return english;
  }
}

// The English word; QUARN_BENCH_WORD (ASCII) picks another.
const char16_t* EnglishWord() {
  // The variable is read once, at first use. Each byte becomes one UTF-16 unit, which is correct
  // for ASCII only. The string is static, so the pointer returned below stays valid.
  static const std::u16string word = [] {
    const char* w = std::getenv("QUARN_BENCH_WORD");
    return w != nullptr ? std::u16string(w, w + std::strlen(w)) : std::u16string(u"time");
  }();
  return word.c_str();
}

// The fixed words all occur in their script's word list, so each text contains matches. The mixed
// text is searched for the Russian word.
const char16_t* SearchWord(Script script) {
  switch (script) {
    case kCyrillic:
    case kMixed:
      return u"время";
    case kGreek:
      return u"χρόνια";
    case kChinese:
      return u"时间";
    default:
      return EnglishWord();
  }
}

// Sentences of words drawn with a Zipf-like skew, capitalised at the start,
// with commas, full stops and line breaks.
std::u16string MakeText(Script script) {
  const std::vector<std::u16string>& words = Words(script);
  std::mt19937 rng(12345);
  std::u16string text;
  // The loop may run past the target by one word with its punctuation; the extra 64 units spare a
  // reallocation at the very end.
  text.reserve(kTextChars + 64);
  bool bSentenceStart = true;
  const bool bSpaces = script != kChinese;
  while (text.size() < static_cast<size_t>(kTextChars)) {
    double r = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    // Squaring r favours small indexes. In a list of 100 words r = 0.5 gives index 25, so half of
    // all draws fall in the first quarter.
    size_t k = static_cast<size_t>(r * r * static_cast<double>(words.size()));
    std::u16string w = words[k];
    if (bSentenceStart && script != kChinese) {
      char16_t c = w[0];
      // Capitals at sentence starts give the case-ignoring search matches that the case-sensitive
      // one passes over, such as "Time" for "time".
      if (c >= u'a' && c <= u'z') w[0] = static_cast<char16_t>(c - 32);
      // In this Cyrillic range capitals also sit 32 below the small letters. The letter ё lies
      // outside it and would stay small.
      if (c >= u'а' && c <= u'я') w[0] = static_cast<char16_t>(c - 32);
      // Final sigma is left out because 32 below it no letter is assigned. Accented vowels are
      // outside the range, so a word such as "ώρα" keeps its small initial.
      if (c >= u'α' && c <= u'ω' && c != u'ς') w[0] = static_cast<char16_t>(c - 32);
    }
    text += w;
    bSentenceStart = false;
    // One number from 0 to 99 decides what follows the word: below 6 a full stop, from 6 to 11 a
    // comma, otherwise nothing. Only 0 adds a line break, so a break always follows a full stop.
    unsigned p = rng() % 100;
    if (p < 6) {
      text += script == kChinese ? u"。" : u".";
      bSentenceStart = true;
      if (p < 1) text += u"\r\n";
    } else if (p < 12) {
      text += script == kChinese ? u"，" : u",";
    }
    if (bSpaces) text += u' ';
  }
  // Cuts the overshoot, possibly in the middle of a word, so that every script has the same number
  // of units.
  text.resize(static_cast<size_t>(kTextChars));
  return text;
}

// Narrow text goes through wide text into the script's code page; wider types take each UTF-16
// unit as one character, which fits since no word here uses surrogates. The default script
// suffices for "XYZ", whose bytes are the same in all the code pages used.
template <class C>
std::basic_string<C> Convert(const std::u16string& s, Script script = kEnglish) {
  if constexpr (sizeof(C) == 1) {
    const std::wstring w(s.begin(), s.end());
    StringA narrow;
    narrow.CopyCP(CodePageOf(script), w.data(), static_cast<int>(w.size()));
    return std::basic_string<C>(narrow.GetBuffer(), static_cast<size_t>(narrow.GetLength()));
  } else {
    return std::basic_string<C>(s.begin(), s.end());
  }
}

// Keeps one text per character type and script for the life of the process. An empty entry means
// it has not been built yet. Callers fetch it before starting their clock, so generation is not
// timed.
template <class C>
const std::basic_string<C>& TextOf(Script script) {
  static std::basic_string<C> texts[5];
  std::basic_string<C>& t = texts[script];
  if (t.empty()) t = Convert<C>(MakeText(script), script);
  return t;
}

// The string_view::find replacement's seconds per iteration, for the ratio.
template <class C>
double& BaselineSeconds(Script script) {
  // Zero until the baseline for this character type and script has run; BM_TextReplace then leaves
  // out its ratio.
  static double s_Seconds[5] = {};
  return s_Seconds[script];
}

template <class C>
void SetRates(benchmark::State& state, int nReplacements) {
  const double nChars = static_cast<double>(kTextChars);
  // kIsIterationInvariantRate multiplies by the iteration count and divides by the elapsed time,
  // so the value given is for one pass: 10 MB for char, 20 MB for wchar_t even where that type has
  // four bytes.
  state.counters["MB/s"] =
      benchmark::Counter(nChars * (sizeof(C) == 1 ? 1.0 : 2.0) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Mchar/s"] = benchmark::Counter(nChars / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["replaced"] = nReplacements;
}

// The code-unit baseline: find every occurrence with string_view::find and
// build the result in one string.
template <class C>
void BM_StringViewFindReplace(benchmark::State& state) {
  const Script script = static_cast<Script>(state.range(0));
  if constexpr (sizeof(C) == 1) SetDefaultAnsiCodePage(CodePageOf(script));
  const std::basic_string<C>& text = TextOf<C>(script);
  const std::basic_string<C> find = Convert<C>(SearchWord(script), script);
  const std::basic_string<C> replace = Convert<C>(u"XYZ");
  int nReplacements = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::basic_string_view<C> view(text);
    std::basic_string<C> result;
    // Enough when the replacement is no longer than the word found. The Chinese word has two units
    // and "XYZ" three, so there the result outgrows the reservation.
    result.reserve(text.size());
    // Reset in every iteration, so the "replaced" counter shows the matches of a single pass.
    nReplacements = 0;
    size_t nFrom = 0;
    for (size_t p = view.find(find); p != std::basic_string_view<C>::npos; p = view.find(find, nFrom)) {
      result.append(view.substr(nFrom, p - nFrom));
      result.append(replace);
      // nFrom marks the start of the text not yet copied. Searching on from behind the match keeps
      // matches from overlapping and the inserted text from being searched.
      nFrom = p + find.size();
      ++nReplacements;
    }
    // Adds what follows the last match, or the whole text if there was none.
    result.append(view.substr(nFrom));
    benchmark::DoNotOptimize(result.data());
  }
  if (state.iterations() > 0)
    BaselineSeconds<C>(script) = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                                 static_cast<double>(state.iterations());
  SetRates<C>(state, nReplacements);
}

template <class C>
void BM_TextReplace(benchmark::State& state) {
  const Script script = static_cast<Script>(state.range(0));
  const bool bIgnoreCase = state.range(1) != 0;

  // The narrow strings carry bytes only and TextReplace is not told their code page, so the
  // default has to match the script before the search runs.
  if constexpr (sizeof(C) == 1) SetDefaultAnsiCodePage(CodePageOf(script));
  const std::basic_string<C>& source = TextOf<C>(script);
  const StringT<C> text(source.data(), static_cast<int>(source.size()));
  const std::basic_string<C> find = Convert<C>(SearchWord(script), script);
  const StringT<C> sFind(find.data(), static_cast<int>(find.size()));
  const StringT<C> sReplace = Convert<C>(u"XYZ").c_str();
  int nReplacements = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    StringT<C> work = text;  // shares the buffer; TextReplace builds a new one
    // Changes work in place, so each iteration needs its own copy; otherwise the second would
    // search text whose matches are already replaced.
    nReplacements = TextReplace<C>(work, sFind, sReplace, bIgnoreCase);
    benchmark::DoNotOptimize(work.GetBuffer());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Baseline time over ours: 5 ms against 20 ms gives 0.25. Runs with and without case are both
  // measured against the same baseline, which compares code units only.
  if (state.iterations() > 0 && BaselineSeconds<C>(script) > 0)
    state.counters["ratio"] = BaselineSeconds<C>(script) / (seconds / static_cast<double>(state.iterations()));
  SetRates<C>(state, nReplacements);
}

// Registers one run per script, or two when bWithCase adds the ignore-case flag that
// BM_TextReplace reads as its second argument.
void ScriptArgs(benchmark::internal::Benchmark* b, bool bWithCase, bool bWide) {
  for (int script = kEnglish; script <= kMixed; ++script) {
    if (script == kChinese && !bWide) continue;  // no single-byte page
    if (bWithCase) {
      b->Args({script, 0});
      b->Args({script, 1});
    } else {
      b->Args({script});
    }
  }
  // The names must match the number of arguments given above, one or two.
  b->ArgNames(bWithCase ? std::vector<std::string>{"script", "ignorecase"} : std::vector<std::string>{"script"});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

// script: 0 English (ASCII), 1 Russian, 2 Greek, 3 Chinese, 4 English and Russian.
BENCHMARK(BM_StringViewFindReplace<char>)->Apply([](auto* b) { ScriptArgs(b, false, false); });
// Registered after the baseline of the same character type, because its ratio needs the seconds
// that one stores.
BENCHMARK(BM_TextReplace<char>)->Apply([](auto* b) { ScriptArgs(b, true, false); });
BENCHMARK(BM_StringViewFindReplace<wchar_t>)->Apply([](auto* b) { ScriptArgs(b, false, true); });
BENCHMARK(BM_TextReplace<wchar_t>)->Apply([](auto* b) { ScriptArgs(b, true, true); });
