// The quarn tool: the library's RTF functions on the command line. UTF-8 on
// the outside (arguments, output), UTF-16 inside.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarn/quarn.h"
#include "tool_io.h"

#ifndef QUARN_TOOL_VERSION
#  define QUARN_TOOL_VERSION "unknown"
#endif

using namespace quarn;
using quarn_tool::AtomicOutputFile;
using quarn_tool::DisplayName;
using quarn_tool::OutputStream;
using quarn_tool::ToolError;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotRtf = 1;  // also "not every file is empty" for is-empty
constexpr int kExitUsage = 2;   // usage and I/O errors

// Messages go out as single lines, whole, even from several workers.
std::mutex g_ErrorLock;
bool g_bProgressShown = false;

void ClearProgress_() {
  if (g_bProgressShown) {
    std::fputs("\r\033[K", stderr);
    g_bProgressShown = false;
  }
}

void Report(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_ErrorLock);
  ClearProgress_();
  std::fprintf(stderr, "quarn: %s\n", line.c_str());
  std::fflush(stderr);
}

// Higher codes win: an I/O error outweighs a file that is not RTF.
void Worsen(int& nExit, int nCode) { nExit = std::max(nExit, nCode); }

// What went wrong with one file, as one line and an exit code.
int ReportFailure(const std::string& file, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ToolError& e) {
    Report(e.what());
    return e.ExitCode();
  } catch (const std::bad_alloc&) {
    Report(file + ": out of memory");
  } catch (const std::exception& e) {
    Report(file + ": " + e.what());
  }
  return kExitUsage;
}

EolFormat ParseEol(const std::string& s) {
  if (s == "crlf") return eolCRLF;
  if (s == "cr") return eolCR;
  if (s == "space") return eolSpace;
  return eolLF;
}

void RequireRtf(const StringT<char>& rtf, const std::string& file) {
  if (!IsRichText(rtf.GetLightString())) throw ToolError(file + ": not RTF", kExitNotRtf);
}

// The plain text of one document; a document whose read stops early is
// reported like one that is not RTF.
StringT<wchar_t> ConvertToPlain(const std::string& path, EolFormat eol) {
  std::string name = DisplayName(path);
  // Read where it lies: the library copies the document only if it needs
  // its event chain.
  const quarn_tool::InputDocument rtf(path);
  if (!IsRichText(LightStringT<char>(rtf.Data(), rtf.Size()))) {
    rtf.Check();
    throw ToolError(name + ": not RTF", kExitNotRtf);
  }
  // Room for the text as the reader would make it (a quarter of the RTF's
  // length), made here so that its pages come large.
  StringT<wchar_t> plain;
  plain.Alloc(rtf.Size() / 4);
  quarn_tool::HintLargeBuffer(plain.GetBuffer(), sizeof(wchar_t) * static_cast<size_t>(rtf.Size() / 4));
  const bool bDone = detail::RTFToPlainView_(rtf.Data(), rtf.Size(), plain, eol);
  rtf.Check();
  if (!bDone) throw ToolError(name + ": broken RTF (the reader stopped early)", kExitNotRtf);
  return plain;
}

// The library builds its module-wide tables on first use; build them here,
// on one thread, before workers share them.
void WarmUpLibrary() {
  StringT<wchar_t> plain;
  RTFToPlain(StringT<char>("{\\rtf1\\ansi\\'e9 x\\par}"), plain, eolLF);
}

// --- text -------------------------------------------------------------------

struct TextOptions {
  std::string eol = "lf";
  std::vector<std::string> files;
  std::string outDir;
  unsigned nJobs = 0;
};

int TextToStdout(const TextOptions& o) {
  EolFormat eol = ParseEol(o.eol);
  std::vector<std::string> files = o.files;
  if (files.empty()) files.push_back("-");
  OutputStream out(1, "standard output");
  int nExit = kExitOk;
  for (const std::string& f : files) {
    StringT<wchar_t> plain;
    try {
      plain = ConvertToPlain(f, eol);
    } catch (...) {
      Worsen(nExit, ReportFailure(DisplayName(f), std::current_exception()));
      continue;
    }
    out.WriteWide(plain.GetBuffer(), static_cast<size_t>(plain.GetLength()));
  }
  out.Flush();
  return nExit;
}

// The output name of an input in the output directory: its name with the
// last extension replaced by .txt.
std::string OutputNameOf(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  std::string::size_type dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base + ".txt";
}

class Progress {
 public:
  Progress(size_t nTotal, bool bShow) : m_nTotal(nTotal), m_bShow(bShow), m_nDone(0) {}
  void Step() {
    size_t nDone = ++m_nDone;
    if (!m_bShow) return;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_ErrorLock);
    if (nDone != m_nTotal && now - m_Last < std::chrono::milliseconds(100)) return;
    m_Last = now;
    std::fprintf(stderr, "\r\033[K%zu/%zu files", nDone, m_nTotal);
    std::fflush(stderr);
    g_bProgressShown = true;
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(g_ErrorLock);
    ClearProgress_();
  }

 private:
  size_t m_nTotal;
  bool m_bShow;
  std::atomic<size_t> m_nDone;
  std::chrono::steady_clock::time_point m_Last{};
};

int TextToDirectory(const TextOptions& o) {
  EolFormat eol = ParseEol(o.eol);
  if (o.files.empty()) {
    Report("text: --out-dir needs at least one input file");
    return kExitUsage;
  }
  if (!quarn_tool::IsDirectory(o.outDir)) {
    Report(o.outDir + ": not a directory");
    return kExitUsage;
  }
  // Two inputs of one name would write one output; the later ones fail
  // instead of silently replacing the first one's text.
  std::vector<std::string> outputs(o.files.size());
  std::vector<int> results(o.files.size(), kExitOk);
  std::map<std::string, size_t> firstOf;
  for (size_t i = 0; i < o.files.size(); ++i) {
    if (o.files[i] == "-") {
      Report("text: standard input cannot go to --out-dir");
      results[i] = kExitUsage;
      continue;
    }
    std::string name = OutputNameOf(o.files[i]);
    auto [it, bNew] = firstOf.emplace(name, i);
    if (!bNew) {
      Report(o.files[i] + ": skipped, its output " + name + " is already written for " + o.files[it->second]);
      results[i] = kExitUsage;
      continue;
    }
    outputs[i] = o.outDir + "/" + name;
  }

  WarmUpLibrary();
  unsigned nJobs = o.nJobs ? o.nJobs : std::max(1u, std::thread::hardware_concurrency());
  nJobs = static_cast<unsigned>(std::min<size_t>(nJobs, o.files.size()));
  Progress progress(o.files.size(), o.files.size() > 1 && quarn_tool::StandardErrorIsTerminal());
  std::atomic<size_t> next(0);
  // Every call of the library makes its own reader and sinks, so workers
  // share nothing but this index.
  auto work = [&] {
    for (;;) {
      size_t i = next++;
      if (i >= o.files.size()) return;
      if (results[i] == kExitOk) {
        try {
          StringT<wchar_t> plain = ConvertToPlain(o.files[i], eol);
          AtomicOutputFile out(outputs[i]);
          out.Stream().WriteWide(plain.GetBuffer(), static_cast<size_t>(plain.GetLength()));
          out.Commit();
        } catch (...) {
          results[i] = ReportFailure(o.files[i], std::current_exception());
        }
      }
      progress.Step();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned k = 1; k < nJobs; ++k) workers.emplace_back(work);
  work();
  for (std::thread& t : workers) t.join();
  progress.Finish();

  int nExit = kExitOk;
  for (int r : results) Worsen(nExit, r);
  return nExit;
}

// --- replace ----------------------------------------------------------------

struct ReplaceOptions {
  std::string find;
  std::string replace;
  bool bIgnoreCase = false;
  bool bRegex = false;
  std::string output;
  bool bInPlace = false;
  std::string file;
};

// The regular-expression class is a COM component: the thread that uses it
// initialises COM first.
class ComApartment {
 public:
  ComApartment() : m_bInit(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (m_bInit) CoUninitialize();
  }

 private:
  bool m_bInit;
};

int Replace(const ReplaceOptions& o) {
  if (o.bInPlace && o.file == "-") {
    Report("replace: --in-place needs a file, not standard input");
    return kExitUsage;
  }
  std::string name = DisplayName(o.file);
  StringT<wchar_t> find = quarn_tool::Utf8ToWide(o.find, "replace: --find");
  StringT<wchar_t> replace = quarn_tool::Utf8ToWide(o.replace, "replace: --replace");
  if (find.IsEmpty()) {
    Report("replace: --find is empty");
    return kExitUsage;
  }
  // The output is opened first: an unusable target fails before any work,
  // and the count is only told once the result is written.
  std::string target = o.bInPlace ? o.file : (o.output.empty() ? std::string("-") : o.output);
  AtomicOutputFile out(target);
  StringT<char> rtf = quarn_tool::ReadDocument(o.file);
  RequireRtf(rtf, name);

  int nCount;
  {
    ComApartment com;
    try {
      nCount = o.bRegex ? RTFReplaceRegExp(rtf, find, replace, o.bIgnoreCase, eolLF)
                        : RTFReplace(rtf, find, replace, o.bIgnoreCase, eolLF);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const AssertException&) {
      throw;
    } catch (const Exception& e) {
      // A pattern the regular-expression class refuses.
      if (o.bRegex) throw ToolError(std::string("replace: --find: ") + e.what(), kExitUsage);
      throw;
    }
  }
  if (nCount == 0) {
    // No match, or a document the reader cannot finish: only the second is
    // an error.
    StringT<wchar_t> plain;
    if (!RTFToPlain(rtf, plain, eolLF)) throw ToolError(name + ": broken RTF (the reader stopped early)", kExitNotRtf);
  }
  // In place, a document without a match is left as it was.
  if (!(o.bInPlace && nCount == 0)) {
    out.Stream().Write(rtf.GetBuffer(), static_cast<size_t>(rtf.GetLength()));
    out.Commit();
  }
  std::fprintf(stderr, "%d replacement%s\n", nCount, nCount == 1 ? "" : "s");
  return kExitOk;
}

// --- is-empty, links --------------------------------------------------------

int IsEmpty(const std::vector<std::string>& files) {
  int nExit = kExitOk;
  for (const std::string& f : files) {
    std::string name = DisplayName(f);
    try {
      StringT<char> rtf = quarn_tool::ReadDocument(f);
      RequireRtf(rtf, name);
      if (!RTFIsEmpty(rtf)) Worsen(nExit, kExitNotRtf);
    } catch (...) {
      Worsen(nExit, ReportFailure(name, std::current_exception()));
    }
  }
  return nExit;
}

// A link is one line: tabs and line breaks inside it become spaces.
void AppendField(std::string& line, const StringT<wchar_t>& s) {
  size_t from = line.size();
  quarn_tool::AppendUtf8(line, s.GetBuffer(), static_cast<size_t>(s.GetLength()));
  for (size_t i = from; i < line.size(); ++i)
    if (line[i] == '\t' || line[i] == '\n' || line[i] == '\r') line[i] = ' ';
}

int Links(const std::string& file) {
  std::string name = DisplayName(file);
  StringT<char> rtf = quarn_tool::ReadDocument(file);
  RequireRtf(rtf, name);
  OutputStream out(1, "standard output");
  std::string line;
  RTFExtractHyperlinks(rtf, CreateFunctionInserter<const PairT<StringT<wchar_t>, StringT<wchar_t>>&>(
                                [&](const PairT<StringT<wchar_t>, StringT<wchar_t>>& link) {
                                  line.clear();
                                  AppendField(line, link.first);
                                  line += '\t';
                                  AppendField(line, link.second);
                                  line += '\n';
                                  out.Write(line);
                                }));
  out.Flush();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  quarn_tool::ReportBrokenPipesAsErrors();

  CLI::App app{
      "quarn: plain text, emptiness, hyperlinks and search and replace of RTF documents.\n"
      "Text is read and written as UTF-8.",
      "quarn"};
  app.set_version_flag("--version", std::string("quarn ") + QUARN_TOOL_VERSION);
  app.require_subcommand(1);
  app.footer("Exit codes: 0 success, 1 not RTF (is-empty: a file is not empty RTF), 2 usage or I/O error.");

  TextOptions text;
  CLI::App* pText = app.add_subcommand("text", "Write the plain text of RTF documents (standard input without FILE)");
  pText->add_option("--eol", text.eol, "Line breaks: crlf, cr, lf or space (one line)")
      ->check(CLI::IsMember({"crlf", "cr", "lf", "space"}))
      ->capture_default_str();
  pText
      ->add_option("--out-dir", text.outDir,
                   "Write one UTF-8 .txt per input into DIR instead, converting in parallel; a bad file is "
                   "reported and skipped")
      ->type_name("DIR");
  pText->add_option("-j,--jobs", text.nJobs, "Parallel conversions with --out-dir (default: all cores)")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  pText->add_option("FILE", text.files, "RTF documents (- for standard input)");

  ReplaceOptions rep;
  CLI::App* pReplace = app.add_subcommand(
      "replace", "Replace text inside an RTF document, keeping its formatting; the count goes to standard error");
  pReplace->add_option("--find", rep.find, "Text to find in the document's plain text (or a pattern with --regex)")
      ->required();
  pReplace->add_option("--replace", rep.replace, "Replacement text")->required();
  pReplace->add_flag("--ignore-case", rep.bIgnoreCase, "Ignore case when finding");
  pReplace->add_flag("--regex", rep.bRegex,
                     "--find is a regular expression (JavaScript syntax); the replacement is taken literally");
  CLI::Option* pOut = pReplace->add_option("-o,--output", rep.output, "Write the result to OUT (whole or not at all)")
                          ->type_name("OUT");
  pReplace->add_flag("--in-place", rep.bInPlace, "Replace FILE itself (whole or not at all)")->excludes(pOut);
  pReplace->add_option("FILE", rep.file, "RTF document (- for standard input)")->required();

  std::vector<std::string> emptyFiles;
  CLI::App* pIsEmpty =
      app.add_subcommand("is-empty", "Exit with 0 when every FILE is RTF without visible text, 1 otherwise");
  pIsEmpty->add_option("FILE", emptyFiles, "RTF documents")->required();

  std::string linkFile;
  CLI::App* pLinks =
      app.add_subcommand("links", "Write the hyperlinks of an RTF document: target, a tab and the text per line");
  pLinks->add_option("FILE", linkFile, "RTF document (- for standard input)")->required();

  // "--replace=" means an empty value (deleting what is found); the parser
  // would take the next argument as the value instead.
  std::vector<std::string> args;
  for (int i = argc - 1; i >= 1; --i) {
    std::string a = argv[i];
    if (a.size() > 3 && a.rfind("--", 0) == 0 && a.back() == '=' && a.find('=') == a.size() - 1) {
      args.push_back(std::string());
      a.pop_back();
    }
    args.push_back(a);
  }

  try {
    app.parse(args);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string sub;
    for (CLI::App* p : app.get_subcommands()) sub = p->get_name();
    Report((sub.empty() ? "" : sub + ": ") + e.what() + " (see quarn " + (sub.empty() ? "" : sub + " ") + "--help)");
    return kExitUsage;
  }

  try {
    int nExit;
    if (pText->parsed())
      nExit = text.outDir.empty() ? TextToStdout(text) : TextToDirectory(text);
    else if (pReplace->parsed())
      nExit = Replace(rep);
    else if (pIsEmpty->parsed())
      nExit = IsEmpty(emptyFiles);
    else
      nExit = Links(linkFile);
    return nExit;
  } catch (...) {
    std::string file = pReplace->parsed() ? DisplayName(rep.file) : DisplayName(linkFile);
    return ReportFailure(file, std::current_exception());
  }
}
