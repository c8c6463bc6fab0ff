// The quarn tool under hostile conditions: bad find texts, outputs that
// cannot be written (a full disk, a directory nobody may write to), outputs
// that are not regular files, inputs that cannot be read, never end, or
// change while they are read. Each ends with one line on standard error and
// exit code 2 (1 for an input that is not RTF), and never leaves a
// half-written or a damaged file behind.
#if defined(__unix__) || defined(__APPLE__)
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>

#  include <gtest/gtest.h>

#  include <algorithm>
#  include <ctime>
#  include <filesystem>
#  include <string>
#  include <vector>

#  include "support/tool_runner.h"

namespace fs = std::filesystem;

namespace {

using quarn_test::ReadFile;
using quarn_test::ToolPath;
using quarn_test::WriteFile;
using Options = quarn_test::ToolOptions;
using Result = quarn_test::ToolResult;

const fs::path kData = fs::path(QUARN_TEST_DATA_DIR) / "rtf";

class ToolHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(ToolPath())) GTEST_SKIP() << "no tool at " << ToolPath();
    ASSERT_TRUE(m_Tool.IsReady());
    char tmpl[] = "/tmp/quarn_tool_hostile.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_Dir = tmpl;
  }
  void TearDown() override {
    if (m_Dir.empty()) return;
    fs::permissions(m_Dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(m_Dir);
  }

  pid_t Start(const std::vector<std::string>& args, const Options& o = Options()) { return m_Tool.Start(args, o); }
  Result Wait(pid_t pid, const Options& o = Options()) { return m_Tool.Wait(pid, o); }
  Result Run(const std::vector<std::string>& args, const Options& o = Options()) { return m_Tool.Run(args, o); }

  std::string Data(const std::string& name) const { return (kData / name).string(); }
  fs::path Temp(const std::string& name) const { return m_Dir / name; }
  // The names in the folder, hidden ones (temporary files) included.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_Dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  quarn_test::ToolRunner m_Tool;
  fs::path m_Dir;
};

void ExpectOneLineNaming(const Result& r, const std::string& what) {
  EXPECT_EQ(2, r.nExit) << r.err;
  EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
}

TEST_F(ToolHostile, InvalidUTF8AsFindTextIsAUsageError) {
  const char* kBad[] = {
      "\xC3(",              // a lead byte without its continuation
      "\xC0\xAF",           // an overlong slash
      "\xE0\x80\xAF",       // overlong, three bytes
      "\xED\xA0\x80",       // a surrogate
      "\xF4\x90\x80\x80",   // beyond U+10FFFF
      "\xE2\x82",           // cut off
      "\xFF",               // never in UTF-8
      "ok\x80",             // a stray continuation byte
  };
  for (const char* bad : kBad) {
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--regex"}}) {
      std::vector<std::string> args{"replace", std::string("--find=") + bad, "--replace=x", "-o",
                                    Temp("out.rtf").string()};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(Data("upr.rtf"));
      Result r = Run(args);
      ExpectOneLineNaming(r, "--find is not valid UTF-8");
      EXPECT_EQ("", r.out);
      EXPECT_TRUE(Listing().empty());
    }
  }
}

TEST_F(ToolHostile, AnOutputNobodyMayCreateIsAnErrorAndLeavesNoFile) {
  // Not even root creates files in /proc.
  Result r = Run({"replace", "--find=Straße", "--replace=Weg", "-o", "/proc/quarn-out.rtf", Data("upr.rtf")});
  ExpectOneLineNaming(r, "/proc/quarn-out.rtf");
  EXPECT_FALSE(fs::exists("/proc/quarn-out.rtf"));
  if (::geteuid() != 0) {
    // A folder without write permission (root may write anyway).
    fs::create_directory(Temp("locked"));
    fs::permissions(Temp("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    r = Run({"replace", "--find=Straße", "--replace=Weg", "-o", Temp("locked/out.rtf").string(), Data("upr.rtf")});
    ExpectOneLineNaming(r, "out.rtf");
    EXPECT_TRUE(fs::is_empty(Temp("locked")));
  }
}

TEST_F(ToolHostile, AFullDiskLeavesNoPartialFileAndTheOriginalIntact) {
  const std::string rtf = ReadFile(kData / "lo_mixed.rtf");
  ASSERT_GT(rtf.size(), 4096u);
  WriteFile(Temp("doc.rtf"), rtf);
  Options full;
  full.nFileSizeLimit = 1024;  // far less than the document

  Result r = Run({"replace", "--find=quick", "--replace=slow", "-o", Temp("new.rtf").string(), Temp("doc.rtf").string()},
                 full);
  ExpectOneLineNaming(r, "new.rtf");
  EXPECT_EQ(std::vector<std::string>{"doc.rtf"}, Listing());

  r = Run({"replace", "--find=quick", "--replace=slow", "--in-place", Temp("doc.rtf").string()}, full);
  ExpectOneLineNaming(r, "doc.rtf");
  EXPECT_EQ(std::vector<std::string>{"doc.rtf"}, Listing());
  EXPECT_TRUE(ReadFile(Temp("doc.rtf")) == rtf) << "the original changed";

  // The plain text too.
  r = Run({"text", "--out-dir", Temp("plain").string(), Temp("doc.rtf").string()}, full);
  EXPECT_EQ(2, r.nExit) << r.err;
  if (fs::exists(Temp("plain"))) {
    for (const auto& e : fs::directory_iterator(Temp("plain"))) ADD_FAILURE() << "left behind: " << e.path();
  }
}

TEST_F(ToolHostile, APipeAsOutputIsWrittenDirectly) {
  const fs::path fifo = Temp("pipe");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
  // Open the reading end first (without blocking), so that the tool's open
  // for writing does not wait; the document fits the pipe's buffer.
  int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  Result r = Run({"replace", "--find=Straße", "--replace=Weg", "-o", fifo.string(), Data("upr.rtf")});
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_NE(got.find("Weg"), std::string::npos) << got;
  EXPECT_TRUE(fs::is_fifo(fifo)) << "the pipe was replaced";
  EXPECT_EQ(std::vector<std::string>{"pipe"}, Listing());
}

TEST_F(ToolHostile, AFailedWriteToStandardOutputIsExitTwo) {
  Options full;
  full.stdoutPath = "/dev/full";
  const std::vector<std::string> cases[] = {
      {"text", Data("lo_mixed.rtf")},
      {"replace", "--find=quick", "--replace=slow", Data("lo_mixed.rtf")},
      {"replace", "--find=nowhere", "--replace=x", Data("lo_mixed.rtf")},
      {"links", Data("fields.rtf")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ExpectOneLineNaming(Run(args, full), "standard output");
  }
}

TEST_F(ToolHostile, AnInputThatCannotBeReadIsOneLineAndExitTwo) {
  fs::create_directory(Temp("folder"));
  // Reading a process's memory at offset 0 fails (EIO), whoever reads.
  const std::string kUnreadable = "/proc/self/mem";
  const std::string inputs[] = {Temp("folder").string(), kUnreadable, Temp("missing.rtf").string()};
  for (const std::string& input : inputs) {
    const std::vector<std::string> cases[] = {
        {"text", input},
        {"replace", "--find=a", "--replace=b", input},
        {"replace", "--find=a", "--replace=b", "--in-place", input},
        {"is-empty", input},
        {"links", input},
    };
    for (const auto& args : cases) {
      SCOPED_TRACE(args[0] + " " + input);
      Result r = Run(args);
      ExpectOneLineNaming(r, input);
      EXPECT_EQ("", r.out);
    }
  }
  EXPECT_TRUE(fs::is_empty(Temp("folder")));
}

// A process that writes head and then endless filler into a pipe, until
// the reading end goes away; the reading end is returned.
int StartFeeder(const std::string& head, pid_t& pid) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string filler(1 << 16, 'a');
    if (::write(fds[1], head.data(), head.size()) < 0) ::_exit(0);
    for (;;)
      if (::write(fds[1], filler.data(), filler.size()) < 0) ::_exit(0);
  }
  ::close(fds[1]);
  return fds[0];
}

TEST_F(ToolHostile, AnEndlessInputIsTurnedDownWithoutBeingHeldWhole) {
  // A device that never ends and cannot be RTF: its first bytes tell.
  const std::vector<std::string> zeroCases[] = {
      {"text", "/dev/zero"},
      {"is-empty", "/dev/zero"},
      {"links", "/dev/zero"},
      {"replace", "--find=a", "--replace=b", "/dev/zero"},
  };
  for (const auto& args : zeroCases) {
    SCOPED_TRACE(args[0]);
    Result r = Run(args);
    EXPECT_EQ(1, r.nExit) << r.err;
    EXPECT_EQ("quarn: /dev/zero: not RTF\n", r.err);
    EXPECT_EQ("", r.out);
  }

  // Endless input that starts as RTF ends at the size limit, here made
  // small; so does a file larger than it.
  Options small;
  small.env = {"QUARN_TOOL_INPUT_LIMIT=1000000"};
  const std::vector<std::string> streamCases[] = {
      {"text"},
      {"text", "-"},
      {"is-empty", "-"},
      {"links", "-"},
      {"replace", "--find=a", "--replace=b", "-"},
  };
  for (const auto& args : streamCases) {
    SCOPED_TRACE(args[0]);
    pid_t feeder = -1;
    Options o = small;
    o.nStdin = StartFeeder("{\\rtf1 ", feeder);
    ASSERT_GE(o.nStdin, 0);
    Result r = Run(args, o);
    ::close(o.nStdin);
    ::waitpid(feeder, nullptr, 0);
    EXPECT_EQ(2, r.nExit) << r.err;
    EXPECT_EQ("quarn: standard input: too large (the limit is 1000000 bytes)\n", r.err);
    EXPECT_EQ("", r.out);
  }
  const std::string body(1000000 - 8, 'a');
  WriteFile(Temp("fits.rtf"), "{\\rtf1 " + body + "}");
  Result r = Run({"text", Temp("fits.rtf").string()}, small);
  EXPECT_EQ(0, r.nExit) << r.err;
  EXPECT_EQ(body, r.out);
  WriteFile(Temp("big.rtf"), "{\\rtf1 " + body + "a}");
  r = Run({"text", Temp("big.rtf").string()}, small);
  EXPECT_EQ(2, r.nExit);
  EXPECT_EQ("quarn: " + Temp("big.rtf").string() + ": too large (the limit is 1000000 bytes)\n", r.err);
}

// Whether the child has ended (and waits to be reaped). Its memory map reads
// empty then, but also for a moment while it starts the tool.
bool HasEnded(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::string::size_type i = stat.rfind(')');
  return i == std::string::npos || i + 2 >= stat.size() || stat[i + 2] == 'Z';
}

TEST_F(ToolHostile, AnInputChangedWhileItIsReadIsAnErrorNotACrash) {
  // Control words keep the reader busy long enough to change the file
  // under it, once it is mapped.
  std::string doc = "{\\rtf1 ";
  const std::string unit = "{\\b x}\\par ";
  doc.reserve((32u << 20) + unit.size());
  while (doc.size() < (32u << 20)) doc += unit;
  doc += "}";
  const fs::path path = Temp("doc.rtf");
  fs::create_directory(Temp("plain"));
  struct Change {
    const char* what;
    bool bShorten;  // else written to in place, its size kept
  };
  const Change changes[] = {{"shortened", true}, {"written to", false}};
  const std::vector<std::string> commands[] = {
      {"text", path.string()},
      {"text", "--out-dir", Temp("plain").string(), path.string()},
  };
  for (const Change& change : changes) {
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(change.what) + ", " + args[1]);
      WriteFile(path, doc);
      // An hour old, so that the write below surely changes the time.
      const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
      pid_t pid = Start(args);
      const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
      const std::string name = fs::canonical(path).string();
      bool bChanged = false;
      for (int nPolls = 0; nPolls < 200000; ++nPolls) {
        const std::string m = ReadFile(maps);
        if (m.empty() && HasEnded(pid)) break;
        if (m.find(name) != std::string::npos) {
          if (change.bShorten) {
            ASSERT_EQ(0, ::truncate(path.c_str(), 0));
          } else {
            int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(1, ::pwrite(fd, "y", 1, static_cast<off_t>(doc.size() / 2)));
            ::close(fd);
          }
          bChanged = true;
          break;
        }
        ::usleep(50);
      }
      Result r = Wait(pid);
      if (!bChanged) GTEST_SKIP() << "the tool was done before its input could be changed";
      EXPECT_EQ(2, r.nExit) << r.err;
      EXPECT_EQ("quarn: " + path.string() + ": changed while being read\n", r.err);
      EXPECT_EQ("", r.out);
      EXPECT_TRUE(fs::is_empty(Temp("plain")));
    }
  }
}

}  // namespace

#endif  // POSIX
