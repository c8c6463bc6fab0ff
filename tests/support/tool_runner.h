// Test support: runs the built quarn tool as a child process and collects its
// exit code, standard output and standard error. POSIX only, as the tool is.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace quarn_test {

// The tool of the same build: tools/quarn next to tests/, or $QUARN_TOOL.
inline std::string ToolPath() {
  if (const char* p = std::getenv("QUARN_TOOL")) return p;
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / "quarn").string();
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

struct ToolResult {
  int nExit;  // 128 + the signal when a signal ended the tool
  std::string out;
  std::string err;
};

struct ToolOptions {
  std::string stdoutPath;        // instead of capturing standard output
  long nFileSizeLimit = -1;      // bytes any file may grow to, as a full disk
  int nStdin = -1;               // standard input (default: /dev/null)
  std::vector<std::string> env;  // NAME=VALUE set for the tool
};

// The tool's standard output and error go to files in a folder of the
// runner's own, so that the folders a test lists hold only what the tool
// wrote there.
class ToolRunner {
 public:
  ToolRunner() {
    char tmpl[] = "/tmp/quarn_tool_io.XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) m_Io = tmpl;
  }
  ~ToolRunner() {
    std::error_code ec;
    if (!m_Io.empty()) std::filesystem::remove_all(m_Io, ec);
  }
  ToolRunner(const ToolRunner&) = delete;
  ToolRunner& operator=(const ToolRunner&) = delete;

  // False when the folder could not be made.
  bool IsReady() const { return !m_Io.empty(); }
  // Where a caller may keep files of its own for the run (a standard input).
  const std::filesystem::path& Folder() const { return m_Io; }

  // Starts the tool; the child gets the file-size limit, with SIGXFSZ
  // ignored so that a write past it fails with EFBIG as on a full disk.
  pid_t Start(const std::vector<std::string>& args, const ToolOptions& o = ToolOptions()) const {
    const std::filesystem::path out = m_Io / "stdout", err = m_Io / "stderr";
    std::string tool = ToolPath();
    std::vector<std::string> copy = args;
    std::vector<char*> argv{tool.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string stdoutPath = o.stdoutPath.empty() ? out.string() : o.stdoutPath;
    pid_t pid = ::fork();
    if (pid == 0) {
      int in = o.nStdin >= 0 ? o.nStdin : ::open("/dev/null", O_RDONLY);
      int fo = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || fo < 0 || fe < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(fo, 1);
      ::dup2(fe, 2);
      // The tool sees only its three standard descriptors of these.
      for (int fd : {in, fo, fe})
        if (fd > 2) ::close(fd);
      if (o.nFileSizeLimit >= 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {static_cast<rlim_t>(o.nFileSizeLimit), static_cast<rlim_t>(o.nFileSizeLimit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      for (const std::string& e : o.env) ::putenv(const_cast<char*>(e.c_str()));
      ::execv(tool.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // Waits for a tool Start gave; a tool that could not be started is exit
  // code -1.
  ToolResult Wait(pid_t pid, const ToolOptions& o = ToolOptions()) const {
    if (pid < 0) return ToolResult{-1, std::string(), std::string()};
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ToolResult{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                      o.stdoutPath.empty() ? ReadFile(m_Io / "stdout") : std::string(), ReadFile(m_Io / "stderr")};
  }

  ToolResult Run(const std::vector<std::string>& args, const ToolOptions& o = ToolOptions()) const {
    return Wait(Start(args, o), o);
  }

 private:
  std::filesystem::path m_Io;
};

}  // namespace quarn_test
