// The quarn tool as a user runs it: the built binary, its output, its
// messages, its exit codes and the files it leaves behind. The tool is built
// on POSIX systems only, and so is this suite.
#if defined(__unix__) || defined(__APPLE__)
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <gtest/gtest.h>

#  include <algorithm>
#  include <filesystem>
#  include <string>
#  include <thread>
#  include <vector>

#  include "support/tool_runner.h"
#  include "support/utf8.h"
#  include "quarn/quarn.h"

namespace fs = std::filesystem;

namespace {

using quarn_test::ReadFile;
using quarn_test::ToolPath;
using quarn_test::WriteFile;
using Result = quarn_test::ToolResult;

const fs::path kData = fs::path(QUARN_TEST_DATA_DIR) / "rtf";

// Every test gets its own folder, m_Dir, for documents and outputs, while m_Tool runs the tool and
// keeps its own files elsewhere. A test usually writes inputs with WriteFile(Temp(...)), calls
// Run, then checks the exit code, both streams and the files left in m_Dir.
class Tool : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here returns from SetUp, and the test body is then not run. TearDown
  // still is, with m_Dir empty.
  void SetUp() override {
    // The tool is built with the suites unless the build leaves tools out.
    if (!fs::exists(ToolPath())) GTEST_SKIP() << "no tool at " << ToolPath();
    ASSERT_TRUE(m_Tool.IsReady());
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/quarn_tool_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_Dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_Dir); }

  // Runs the tool with stdin from a file holding input; stdout goes to
  // stdoutPath when given (e.g. /dev/full), else it is captured.
  Result Run(const std::vector<std::string>& args, const std::string& input = "", const std::string& stdoutPath = "") {
    // The stdin file goes into the runner's folder and not into m_Dir, so that a Listing of m_Dir
    // shows only what the test and the tool put there.
    const fs::path in = m_Tool.Folder() / "stdin";
    WriteFile(in, input);
    quarn_test::ToolOptions o;
    o.stdoutPath = stdoutPath;
    // Standard input is a file even when input is empty. A command that reads it then meets the
    // end at once instead of waiting on the terminal of whoever runs the suite.
    o.nStdin = ::open(in.c_str(), O_RDONLY);
    // An ASSERT would not compile here, because it returns without a value and Run returns a
    // Result.
    EXPECT_GE(o.nStdin, 0) << in;
    Result r = m_Tool.Run(args, o);
    if (o.nStdin >= 0) ::close(o.nStdin);
    return r;
  }

  std::string Data(const std::string& name) const { return (kData / name).string(); }
  fs::path Temp(const std::string& name) const { return m_Dir / name; }
  // Every name in a directory, hidden ones (temporary files) included.
  static std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives names in no set order; sorting lets a test compare them with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  quarn_test::ToolRunner m_Tool;
  fs::path m_Dir;
};

// One line on standard error that names the file.
void ExpectOneLineNaming(const std::string& err, const std::string& what) {
  // The text is looked for anywhere in the message, so callers also pass a part of a path or a
  // phrase such as "not RTF". The count of line feeds must be exactly 1, so a message without its
  // final line feed fails as well.
  EXPECT_NE(err.find(what), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Converts RTF to UTF-8 text through the library, in the test's own process. Tests of replace
// compare documents by this text, since the RTF around a replacement may differ in its bytes. Line
// breaks come out as LF, as in the expected .txt files.
std::string Plain(const std::string& rtf) {
  quarn::StringT<wchar_t> plain;
  EXPECT_TRUE(quarn::RTFToPlain(quarn::StringT<char>(rtf.data(), static_cast<int>(rtf.size())), plain, quarn::eolLF));
  return quarn_test::Utf16ToUtf8(plain.GetBuffer(), plain.GetLength());
}

// Replaces every occurrence of find, which must not be empty or the loop would not end. The search
// goes on behind the inserted text: with LF to CRLF, "a\nb" matches at 1, becomes "a\r\nb", and
// the next search starts at 3, past the LF just put in.
std::string Replaced(std::string s, const std::string& find, const std::string& by) {
  for (size_t i = s.find(find); i != std::string::npos; i = s.find(find, i + by.size())) s.replace(i, find.size(), by);
  return s;
}

TEST_F(Tool, TextWritesThePlainTextInEachLineBreakFormat) {
  std::string expected = ReadFile(kData / "lo_mixed.txt");
  // The option is given both as --eol=VALUE and as two arguments, and the first case leaves it out
  // to pin LF as the default.
  const struct {
    std::vector<std::string> args;
    std::string lf;  // what each LF of the expected text becomes
  } cases[] = {
      {{"text", Data("lo_mixed.rtf")}, "\n"},
      {{"text", "--eol=lf", Data("lo_mixed.rtf")}, "\n"},
      {{"text", "--eol=crlf", Data("lo_mixed.rtf")}, "\r\n"},
      {{"text", "--eol", "cr", Data("lo_mixed.rtf")}, "\r"},
      {{"text", "--eol=space", Data("lo_mixed.rtf")}, " "},
  };
  for (const auto& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.nExit, 0) << r.err;
    EXPECT_EQ(r.out, Replaced(expected, "\n", c.lf)) << c.args[1];
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Tool, TextReadsStandardInputAndJoinsSeveralFiles) {
  std::string rtf = ReadFile(kData / "word_cp1252.rtf");
  std::string expected = ReadFile(kData / "word_cp1252.txt");
  // No file argument and "-" both mean standard input.
  for (const auto& args : {std::vector<std::string>{"text"}, std::vector<std::string>{"text", "-"}}) {
    Result r = Run(args, rtf);
    EXPECT_EQ(r.nExit, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
  // The texts follow each other in argument order with nothing put between them.
  Result r = Run({"text", Data("word_cp1252.rtf"), Data("cyrillic_cp1251.rtf")});
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.out, expected + ReadFile(kData / "cyrillic_cp1251.txt"));
}

TEST_F(Tool, TextReportsBadFilesOnOneLineAndGoesOn) {
  WriteFile(Temp("plain.txt"), "just text, no RTF\n");
  WriteFile(Temp("broken.rtf"), "{\\rtf1 a\\'zz b}");
  const struct {
    // Exit code 1 stands for content that could be read but not converted, 2 for a file that could
    // not be read. broken.rtf starts as proper RTF and fails only at \'zz, which needs two hex
    // digits, so it is told apart from a file that is not RTF.
    fs::path file;
    int nExit;
    const char* problem;
  } cases[] = {
      {Temp("plain.txt"), 1, "not RTF"},
      {Temp("broken.rtf"), 1, "broken RTF"},
      {Temp("missing.rtf"), 2, "No such file"},
      {m_Dir, 2, "is a directory"},
  };
  for (const auto& c : cases) {
    Result r = Run({"text", c.file.string()});
    EXPECT_EQ(r.nExit, c.nExit) << c.file;
    EXPECT_EQ(r.out, "");
    ExpectOneLineNaming(r.err, c.file.string());
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
  }
  // The good file still converts; the exit code tells of the bad one.
  Result r = Run({"text", Temp("plain.txt").string(), Data("upr.rtf")});
  EXPECT_EQ(r.nExit, 1);
  EXPECT_EQ(r.out, ReadFile(kData / "upr.txt"));
  ExpectOneLineNaming(r.err, "plain.txt");
}

TEST_F(Tool, AFailedWriteToStandardOutputIsAnError) {
  // /dev/full can be opened, but a write to it fails with "no space left", so the error arises
  // only once the tool writes.
  Result r = Run({"text", Data("lo_mixed.rtf")}, "", "/dev/full");
  EXPECT_EQ(r.nExit, 2);
  ExpectOneLineNaming(r.err, "standard output");
}

TEST_F(Tool, UsageErrorsExitWithTwo) {
  // Among the less obvious cases: \xC3 needs a continuation byte and "(" is none; \xED\xA0\x80
  // encodes the surrogate U+D800, which UTF-8 forbids; "(" as a regex is an unclosed group;
  // replace takes one input, and an empty --find is refused.
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate"},
      {"text", "--eol=unix", Data("upr.rtf")},
      {"text", "--bogus"},
      {"text", "-j", "0", "--out-dir", "/tmp", Data("upr.rtf")},
      {"replace", "--find=a", Data("upr.rtf")},
      {"replace", "--find=a", "--replace=b", "-o", "x.rtf", "--in-place", Data("upr.rtf")},
      {"replace", "--find=a", "--replace=b", Data("upr.rtf"), Data("upr.rtf")},
      {"replace", "--find=", "--replace=b", Data("upr.rtf")},
      {"replace", "--find=\xC3(", "--replace=b", Data("upr.rtf")},
      {"replace", "--find=a", "--replace=\xED\xA0\x80", Data("upr.rtf")},
      {"replace", "--regex", "--find=(", "--replace=b", Data("upr.rtf")},
      {"is-empty"},
      {"links"},
  };
  for (const auto& args : cases) {
    Result r = Run(args);
    // Labels a failure with the first two arguments, such as "text --eol=unix".
    std::string shown = args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
    EXPECT_EQ(r.nExit, 2) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << "\n" << r.err;
  }
  // The loop checks only that there is one line; this run checks what it says.
  Result r = Run({"replace", "--find=\xC3(", "--replace=b", Data("upr.rtf")});
  EXPECT_NE(r.err.find("--find is not valid UTF-8"), std::string::npos) << r.err;
}

TEST_F(Tool, HelpAndVersion) {
  Result r = Run({"--help"});
  EXPECT_EQ(r.nExit, 0);
  for (const char* command : {"text", "replace", "is-empty", "links"})
    EXPECT_NE(r.out.find(command), std::string::npos) << command;
  for (const char* command : {"text", "replace", "is-empty", "links"}) {
    Result c = Run({command, "--help"});
    EXPECT_EQ(c.nExit, 0) << command;
    EXPECT_NE(c.out.find("FILE"), std::string::npos) << command << c.out;
  }
  EXPECT_NE(Run({"replace", "--help"}).out.find("--in-place"), std::string::npos);
  EXPECT_NE(Run({"text", "--help"}).out.find("--out-dir"), std::string::npos);
  r = Run({"--version"});
  EXPECT_EQ(r.nExit, 0);
  // rfind from position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(r.out.rfind("quarn ", 0), 0u) << r.out;
}

TEST_F(Tool, ReplaceWritesTheDocumentToStandardOutputAndTheCountToStandardError) {
  std::string rtf = ReadFile(kData / "lo_mixed.rtf");
  // "quick" spans a change to bold and back.
  Result r = Run({"replace", "--find=quick", "--replace=slow", Data("lo_mixed.rtf")});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.err, "1 replacement\n");
  EXPECT_EQ(Plain(r.out), Replaced(ReadFile(kData / "lo_mixed.txt"), "quick", "slow"));

  // The document spells it "Äpfel", so the match needs case folding beyond ASCII. The document
  // comes through "-" this time.
  r = Run({"replace", "--find=ÄPFEL", "--replace=Birnen", "--ignore-case", "-"}, rtf);
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.err, "1 replacement\n");
  EXPECT_EQ(Plain(r.out), Replaced(ReadFile(kData / "lo_mixed.txt"), "Äpfel", "Birnen"));

  r = Run({"replace", "--regex", "--find=[0-9],[0-9]+ €", "--replace=n €", Data("lo_mixed.rtf")});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.err, "2 replacements\n");
  // Replaced knows no patterns, so the two amounts that the regex matches are spelled out.
  EXPECT_EQ(Plain(r.out), Replaced(Replaced(ReadFile(kData / "lo_mixed.txt"), "3,50 €", "n €"), "2,10 €", "n €"));

  // An empty replacement deletes, in either spelling.
  for (const char* empty : {"--replace=", "--replace"}) {
    std::vector<std::string> args = {"replace", "--find=«NAME»", empty, Data("sample.rtf")};
    // The separate spelling needs an empty argument of its own, at index 3, right behind
    // "--replace" and before the file name.
    if (std::string(empty) == "--replace") args.insert(args.begin() + 3, "");
    r = Run(args);
    ASSERT_EQ(r.nExit, 0) << r.err;
    EXPECT_EQ(Plain(r.out), Replaced(ReadFile(kData / "sample.txt"), "«NAME»", "")) << empty;
  }

  r = Run({"replace", "--find=nowhere", "--replace=x", Data("lo_mixed.rtf")});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.err, "0 replacements\n");
  // With no match the output equals the input byte for byte, which is stricter than the comparison
  // by Plain above.
  EXPECT_EQ(r.out, rtf);
}

TEST_F(Tool, ReplaceWritesItsOutputFileWholeOrNotAtAll) {
  // The steps below build on each other: doc.rtf keeps "Café" until the --in-place run turns it
  // into "Bistro", and the run through the link relies on that.
  fs::path doc = Temp("doc.rtf"), out = Temp("out.rtf");
  std::string rtf = ReadFile(kData / "word_cp1252.rtf");
  std::string expected = Replaced(ReadFile(kData / "word_cp1252.txt"), "Café", "Bistro");
  WriteFile(doc, rtf);
  ::chmod(doc.c_str(), 0640);

  Result r = Run({"replace", "--find=Café", "--replace=Bistro", "-o", out.string(), doc.string()});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Plain(ReadFile(out)), expected);
  EXPECT_EQ(ReadFile(doc), rtf);

  r = Run({"replace", "--find=Café", "--replace=Bistro", "--in-place", doc.string()});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(Plain(ReadFile(doc)), expected);
  // Replacing a file by a new one could lose its mode. 0640 is neither the 0600 of a typical
  // temporary file nor the 0644 of a typical new one, so a match shows that the mode was carried
  // over.
  EXPECT_EQ(fs::status(doc).permissions() & fs::perms::all, fs::perms(0640));

  // Without a match, the file in place is not rewritten.
  fs::file_time_type before = fs::last_write_time(doc);
  r = Run({"replace", "--find=nowhere", "--replace=x", "--in-place", doc.string()});
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.err, "0 replacements\n");
  EXPECT_EQ(fs::last_write_time(doc), before);

  // Through a link, the file it names is replaced and the link stays.
  fs::create_symlink(out, Temp("link.rtf"));
  r = Run({"replace", "--find=Bistro", "--replace=Café", "-o", Temp("link.rtf").string(), doc.string()});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(Temp("link.rtf")));
  // Turning "Bistro" back into "Café" must give the original text, read here from the link's
  // target and not through the link.
  EXPECT_EQ(Plain(ReadFile(out)), ReadFile(kData / "word_cp1252.txt"));
  // The link has to go before the exact listing at the end.
  fs::remove(Temp("link.rtf"));

  // Failures leave the target as it was, and no temporary file behind.
  WriteFile(Temp("plain.txt"), "no RTF here");
  r = Run({"replace", "--find=a", "--replace=b", "-o", Temp("new.rtf").string(), Temp("plain.txt").string()});
  EXPECT_EQ(r.nExit, 1);
  ExpectOneLineNaming(r.err, "plain.txt");
  r = Run({"replace", "--find=a", "--replace=b", "-o", Temp("no/such/dir/x.rtf").string(), doc.string()});
  EXPECT_EQ(r.nExit, 2);
  ExpectOneLineNaming(r.err, "x.rtf");
  // new.rtf must be missing, and the listing would show hidden temporary files too.
  EXPECT_EQ(Listing(m_Dir), (std::vector<std::string>{"doc.rtf", "out.rtf", "plain.txt"}));
}

TEST_F(Tool, ReplaceWritesNonRegularOutputsDirectly) {
  // /dev/stdout is the descriptor the tool was given, never a file to replace.
  Result r = Run({"replace", "--find=Straße", "--replace=Weg", "-o", "/dev/stdout", Data("upr.rtf")});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(Plain(r.out), "Weg and 日本.\n");
  // A named pipe is written, not replaced by a file.
  fs::path fifo = Temp("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string piped;
  // Opening a pipe blocks until the other end is opened as well, so the reader needs its own
  // thread while Run waits for the tool.
  std::thread reader([&] { piped = ReadFile(fifo); });
  r = Run({"replace", "--find=Straße", "--replace=Weg", "-o", fifo.string(), Data("upr.rtf")});
  // Should the tool never have opened the pipe, this lets the reader go.
  int fdUnblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  // Without a waiting reader the non-blocking open fails and gives -1. If the reader still waits,
  // opening and closing the pipe gives it an end of file.
  if (fdUnblock >= 0) ::close(fdUnblock);
  // piped may be read only after the join. No ASSERT may stand between the thread's start and this
  // line: returning early would destroy a joinable thread and end the whole process.
  reader.join();
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Plain(piped), "Weg and 日本.\n");

  r = Run({"replace", "--find=Straße", "--replace=Weg", "-o", "/dev/null", Data("upr.rtf")});
  EXPECT_EQ(r.nExit, 0) << r.err;
  r = Run({"replace", "--find=Straße", "--replace=Weg", "-o", "/dev/full", Data("upr.rtf")});
  EXPECT_EQ(r.nExit, 2);
  ExpectOneLineNaming(r.err, "/dev/full");
  // Had the output been renamed into place, a regular file would now stand where the device was.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Tool, IsEmptyTellsByItsExitCode) {
  // Paragraph breaks, a tab, a non-breaking space and a font table do not count as content.
  WriteFile(Temp("empty.rtf"), "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard \\par \\~\\tab\\par }");
  WriteFile(Temp("picture.rtf"), "{\\rtf1{\\pict\\pngblip 0102}}");
  WriteFile(Temp("plain.txt"), "nothing");
  std::string empty = Temp("empty.rtf").string(), picture = Temp("picture.rtf").string();
  EXPECT_EQ(Run({"is-empty", empty}).nExit, 0);
  // A document with only a picture counts as empty too, and 0 needs all the files to be empty.
  EXPECT_EQ(Run({"is-empty", empty, picture}).nExit, 0);
  EXPECT_EQ(Run({"is-empty", empty, Data("upr.rtf")}).nExit, 1);
  Result r = Run({"is-empty", Temp("plain.txt").string()});
  // 1 is also the answer for a document with text, so only the message tells the two apart.
  EXPECT_EQ(r.nExit, 1);
  ExpectOneLineNaming(r.err, "not RTF");
  r = Run({"is-empty", empty, Temp("missing.rtf").string()});
  EXPECT_EQ(r.nExit, 2);
  ExpectOneLineNaming(r.err, "missing.rtf");
}

TEST_F(Tool, LinksWritesTargetTabTextPerLine) {
  Result r = Run({"links", Data("fields.rtf")});
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.out, ReadFile(kData / "fields.links"));
  r = Run({"links", Data("upr.rtf")});
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // One link stays one line: a tab or a break in its text becomes a space.
  WriteFile(Temp("tab.rtf"),
            "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"https://a.example/\"}{\\fldrslt one\\tab two}}}");
  r = Run({"links", Temp("tab.rtf").string()});
  // The space after \tab ends the control word and is not text, so the single space here is the
  // tab, converted. The one real tab in the line separates target and text.
  EXPECT_EQ(r.out, "https://a.example/\tone two\n");
  WriteFile(Temp("plain.txt"), "nothing");
  r = Run({"links", Temp("plain.txt").string()});
  EXPECT_EQ(r.nExit, 1);
}

TEST_F(Tool, BatchConvertsEveryGoodFileAndReportsTheBadOnes) {
  fs::path outDir = Temp("out");
  fs::create_directory(outDir);
  WriteFile(Temp("bad.rtf"), "not RTF at all");
  std::vector<std::string> names = {"lo_mixed", "word_cp1252", "japanese_cp932", "textedit", "pandoc_notes"};
  for (const char* jobs : {"1", "3"}) {
    // The bad file comes first, so the good ones are converted only if the tool goes on after a
    // failure, with one job as with three.
    std::vector<std::string> args = {"text", "--out-dir", outDir.string(), "-j", jobs, Temp("bad.rtf").string()};
    for (const std::string& n : names) args.push_back(Data(n + ".rtf"));
    Result r = Run(args);
    EXPECT_EQ(r.nExit, 1) << jobs;
    ExpectOneLineNaming(r.err, "bad.rtf");
    for (const std::string& n : names) EXPECT_EQ(ReadFile(outDir / (n + ".txt")), ReadFile(kData / (n + ".txt"))) << n;
    EXPECT_FALSE(fs::exists(outDir / "bad.txt"));
    EXPECT_EQ(Listing(outDir).size(), names.size()) << "a temporary file was left behind";
    // Emptied between rounds, so that the second cannot pass on files written by the first.
    fs::remove_all(outDir);
    fs::create_directory(outDir);
  }

  // A missing input is an I/O error; two inputs of one name do not share
  // one output.
  fs::create_directory(Temp("other"));
  // Other content under the same base name: both inputs would be written to lo_mixed.txt.
  fs::copy_file(kData / "upr.rtf", Temp("other/lo_mixed.rtf"));
  Result r = Run({"text", "--out-dir=" + outDir.string(), Data("lo_mixed.rtf"), Temp("other/lo_mixed.rtf").string(),
                  Temp("missing.rtf").string()});
  EXPECT_EQ(r.nExit, 2);
  // One line is for the missing file and one for the name clash. The first input keeps the output,
  // as the next check shows.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_EQ(ReadFile(outDir / "lo_mixed.txt"), ReadFile(kData / "lo_mixed.txt"));

  // The line-break format holds for the files too.
  r = Run({"text", "--eol=crlf", "--out-dir", outDir.string(), Data("word_cp1252.rtf")});
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(ReadFile(outDir / "word_cp1252.txt"), Replaced(ReadFile(kData / "word_cp1252.txt"), "\n", "\r\n"));

  // An output directory that does not exist is an error that names the directory.
  r = Run({"text", "--out-dir", Temp("nowhere").string(), Data("upr.rtf")});
  EXPECT_EQ(r.nExit, 2);
  ExpectOneLineNaming(r.err, "nowhere");
}

}  // namespace

#endif  // POSIX
