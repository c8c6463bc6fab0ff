#include "tool_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quarn_tool {

using quarn::StringT;

namespace {

// The library's strings count in int; keep clear of their upper limit.
constexpr long long kMaxDocument = 0x7FFFF000LL;

std::string SysMessage(int nError) { return std::strerror(nError); }

class FdCloser {
 public:
  explicit FdCloser(int fd) noexcept : m_nFd(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (m_nFd >= 0) ::close(m_nFd);
  }

 private:
  int m_nFd;
};

// The most a document may hold. Tests lower it through QUARN_TOOL_INPUT_LIMIT
// (bytes) to see the limit hold without feeding the tool gigabytes.
long long InputLimit() {
  static const long long s_nLimit = [] {
    const char* p = std::getenv("QUARN_TOOL_INPUT_LIMIT");
    if (p == nullptr || *p == '\0') return kMaxDocument;
    char* end = nullptr;
    long long n = std::strtoll(p, &end, 10);
    return *end == '\0' && n >= 0 && n < kMaxDocument ? n : kMaxDocument;
  }();
  return s_nLimit;
}

std::string TooLarge(const std::string& name) {
  return InputLimit() == kMaxDocument ? name + ": too large (the limit is 2 GB)"
                                      : name + ": too large (the limit is " + std::to_string(InputLimit()) + " bytes)";
}

// Tells from the first bytes whether an input can be RTF at all (as
// IsRichText: white space, then "{\rtf"), so that a stream of anything
// else, /dev/zero say, is turned down at once instead of being read to the
// size limit first.
class RtfStartCheck {
 public:
  explicit RtfStartCheck(const std::string& name) : m_Name(name) {}
  void Feed(const char* p, size_t n) {
    static constexpr char kTag[] = "{\\rtf";
    for (size_t i = 0; i < n && !m_bDecided; ++i) {
      if (m_nMatched == 0 && quarn::IsSpace(p[i])) continue;
      if (p[i] != kTag[m_nMatched]) throw ToolError(m_Name + ": not RTF", 1);
      if (++m_nMatched == 5) m_bDecided = true;
    }
  }

 private:
  const std::string& m_Name;
  int m_nMatched = 0;
  bool m_bDecided = false;
};

// Reads fd to its end. Each read goes to target.Room(), which offers a
// place for at most the given number of bytes, and target.Took(n) counts
// what arrived. No more than the limit and one byte is ever asked for, so
// that an endless input ends with "too large" once it passes the limit,
// having held no more than that.
template <class Target>
void ReadLoop(int fd, const std::string& name, Target& target) {
  const long long nLimit = InputLimit();
  RtfStartCheck start(name);
  long long nTotal = 0;
  for (;;) {
    size_t nWant = static_cast<size_t>(nLimit + 1 - nTotal);
    char* p = target.Room(nWant);
    ssize_t n = ::read(fd, p, nWant);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ToolError(name + ": cannot read: " + SysMessage(errno));
    }
    if (n == 0) return;
    start.Feed(p, static_cast<size_t>(n));
    nTotal += n;
    if (nTotal > nLimit) throw ToolError(TooLarge(name));
    target.Took(static_cast<size_t>(n));
  }
}

// Into a string, through a bounce buffer that stays in the cache: the
// string is sized once from what the file says it holds.
class StringTarget {
 public:
  StringTarget(StringT<char>& s, long long nExpected) : m_s(s) {
    if (nExpected > 0 && nExpected <= InputLimit()) m_s.Alloc(static_cast<int>(nExpected));
  }
  char* Room(size_t& nWant) {
    if (nWant > kBounce) nWant = kBounce;
    return m_Bounce.get();
  }
  void Took(size_t n) { m_s.Append(m_Bounce.get(), static_cast<int>(n)); }

 private:
  static constexpr size_t kBounce = 1 << 18;
  StringT<char>& m_s;
  std::unique_ptr<char[]> m_Bounce{new char[kBounce]};
};

}  // namespace

// Straight into one heap block, sized from what the file says it holds
// (and one byte more, so that its end shows without growing). Blocks this
// large are mappings of their own, which realloc moves without copying.
class InputDocument::Buffer {
 public:
  explicit Buffer(long long nExpected) {
    if (nExpected > 0 && nExpected <= InputLimit()) Grow_(static_cast<size_t>(nExpected) + 1);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(m_p); }

  char* Room(size_t& nWant) {
    if (m_nSize == m_nCapacity) Grow_(m_nCapacity < (1 << 16) ? (1 << 16) : 2 * m_nCapacity);
    if (nWant > m_nCapacity - m_nSize) nWant = m_nCapacity - m_nSize;
    return m_p + m_nSize;
  }
  void Took(size_t n) { m_nSize += n; }
  const char* Data() const noexcept { return m_p != nullptr ? m_p : ""; }
  size_t Size() const noexcept { return m_nSize; }

 private:
  void Grow_(size_t nCapacity) {
    const size_t nMost = static_cast<size_t>(InputLimit()) + 1;
    if (nCapacity > nMost) nCapacity = nMost;
    void* p = std::realloc(m_p, nCapacity);
    if (p == nullptr) throw std::bad_alloc();
    m_p = static_cast<char*>(p);
    m_nCapacity = nCapacity;
    HintLargeBuffer(m_p, m_nCapacity);
  }
  char* m_p = nullptr;
  size_t m_nSize = 0;
  size_t m_nCapacity = 0;
};

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string DirName(const std::string& path) {
  std::string::size_type i = path.find_last_of('/');
  if (i == std::string::npos) return ".";
  if (i == 0) return "/";
  return path.substr(0, i);
}

std::string BaseName(const std::string& path) {
  std::string::size_type i = path.find_last_of('/');
  return i == std::string::npos ? path : path.substr(i + 1);
}

std::string RealPath(const std::string& path) {
  char* p = ::realpath(path.c_str(), nullptr);
  if (p == nullptr) return std::string();
  std::string s(p);
  std::free(p);
  return s;
}

// A file descriptor named as a path: "-", /dev/stdout, /dev/fd/N and
// /proc/self/fd/N. Such outputs are written through the descriptor itself,
// so that a redirection the shell made (even an appending one) holds.
int DescriptorOfPath(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!StartsWith(path, prefix)) continue;
    const char* digits = path.c_str() + std::strlen(prefix);
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(digits, &end, 10);
    if (end != digits && *end == '\0' && errno == 0 && n >= 0 && n <= INT_MAX) return static_cast<int>(n);
  }
  return -1;
}

// True when path names something other than a regular file, or reaches one
// through the device or process trees (a link to /dev/stdout, say): such a
// target is written in place and never replaced by a rename.
bool IsDirectTarget(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
  std::string p = path;
  for (int nLinks = 0; nLinks < 40; ++nLinks) {
    std::string dir = RealPath(DirName(p));
    if (dir == "/dev" || StartsWith(dir, "/dev/") || dir == "/proc" || StartsWith(dir, "/proc/")) return true;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(static_cast<size_t>(n));
    p = target.empty() || target[0] == '/' ? target : dir + "/" + target;
  }
  return false;
}

mode_t ProcessUmask() {
  // Read once, before any worker thread exists: umask() cannot be read
  // without setting it.
  static const mode_t s_Mask = [] {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return s_Mask;
}
[[maybe_unused]] const mode_t g_UmaskAtStart = ProcessUmask();

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool StandardErrorIsTerminal() { return ::isatty(2) == 1; }

void ReportBrokenPipesAsErrors() { ::signal(SIGPIPE, SIG_IGN); }

void HintLargeBuffer(const void* p, std::size_t nBytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLarge = 2u << 20;
  if (nBytes < 2 * kLarge) return;
  std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + nBytes) & ~(kLarge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)nBytes;
#endif
}

std::string DisplayName(const std::string& path) { return path == "-" ? "standard input" : path; }

namespace {

// Opens path for reading ("-": standard input, left open) and tells the
// size it says it has (0 when it has none to tell: a pipe, a device, or a
// file of /proc or /sys, which say they are empty and yet have content).
int OpenInput(const std::string& path, long long& nExpected) {
  nExpected = 0;
  if (path == "-") {
    // A file redirected to standard input is read as the file itself,
    // unless something read part of it already.
    struct stat st;
    if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(0, 0, SEEK_CUR) == 0) {
      if (st.st_size > InputLimit()) throw ToolError(TooLarge(DisplayName(path)));
      nExpected = st.st_size;
    }
    return 0;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError(path + ": cannot open: " + SysMessage(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int nError = errno;
    ::close(fd);
    throw ToolError(path + ": cannot read: " + SysMessage(nError));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw ToolError(path + ": is a directory");
  }
  if (S_ISREG(st.st_mode)) {
    if (st.st_size > InputLimit()) {
      ::close(fd);
      throw ToolError(TooLarge(path));
    }
    nExpected = st.st_size;
  }
  return fd;
}

}  // namespace

// Read, not mapped: the callers change or keep the text, so they need a
// copy of their own anyway.
StringT<char> ReadDocument(const std::string& path) {
  long long nExpected;
  int fd = OpenInput(path, nExpected);
  FdCloser closer(path == "-" ? -1 : fd);
  StringT<char> s;
  StringTarget target(s, nExpected);
  ReadLoop(fd, DisplayName(path), target);
  return s;
}

namespace {

// A mapped file that someone shortens while it is being read raises SIGBUS
// at the first page past its new end. The mappings in use are listed here;
// the handler puts zero pages in place of the lost part of a listed one and
// marks it, so that the read runs to its end and the owner then reports the
// change instead of the process dying. A bus error anywhere else keeps its
// default action.
struct MappedRange {
  std::atomic<std::uintptr_t> nBegin{0};
  std::atomic<std::uintptr_t> nEnd{0};
  std::atomic<bool> bLost{false};
};
constexpr int kMappedRanges = 64;
MappedRange g_Mapped[kMappedRanges];
std::uintptr_t g_nPageSize = 4096;
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler reads these");

void OnBusError(int nSignal, siginfo_t* pInfo, void*) {
  const std::uintptr_t nAddress = reinterpret_cast<std::uintptr_t>(pInfo->si_addr);
  for (MappedRange& range : g_Mapped) {
    const std::uintptr_t nBegin = range.nBegin.load(), nEnd = range.nEnd.load();
    if (nBegin == 0 || nAddress < nBegin || nAddress >= nEnd) continue;
    const std::uintptr_t nPage = nAddress & ~(g_nPageSize - 1);
    void* p =
        ::mmap(reinterpret_cast<void*>(nPage), nEnd - nPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) break;
    range.bLost.store(true);
    return;
  }
  ::signal(nSignal, SIG_DFL);
  ::raise(nSignal);
}

bool InstallBusErrorHandler() {
  static const bool s_bInstalled = [] {
    long n = ::sysconf(_SC_PAGESIZE);
    if (n > 0) g_nPageSize = static_cast<std::uintptr_t>(n);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  return s_bInstalled;
}

// The slot now watching [p, p + n), or -1 when all are taken.
int WatchMapping(void* p, std::size_t n) {
  for (int i = 0; i < kMappedRanges; ++i) {
    std::uintptr_t nFree = 0;
    if (!g_Mapped[i].nBegin.compare_exchange_strong(nFree, reinterpret_cast<std::uintptr_t>(p))) continue;
    g_Mapped[i].bLost.store(false);
    g_Mapped[i].nEnd.store(reinterpret_cast<std::uintptr_t>(p) + ((n + g_nPageSize - 1) & ~(g_nPageSize - 1)));
    return i;
  }
  return -1;
}

void UnwatchMapping(int nSlot) {
  g_Mapped[nSlot].nEnd.store(0);
  g_Mapped[nSlot].nBegin.store(0);
}

}  // namespace

InputDocument::InputDocument(const std::string& path) : m_Name(DisplayName(path)) {
  long long nExpected;
  int fd = OpenInput(path, nExpected);
  FdCloser closer(path == "-" ? -1 : fd);
  // A regular file is mapped with its pages brought in by one call: no
  // copy, and no page fault per 4 KB. It stays open, so that Check can tell
  // whether it changed meanwhile.
  if (nExpected > 0 && InstallBusErrorHandler()) {
    int nFlags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    nFlags |= MAP_POPULATE;
#endif
    // The time of the last write is taken before the mapping: a write while
    // its pages come in must count as a change.
    struct stat st;
    void* p = MAP_FAILED;
    if (::fstat(fd, &st) == 0) {
      m_nModifiedSec = static_cast<long long>(st.st_mtim.tv_sec);
      m_nModifiedNsec = static_cast<long long>(st.st_mtim.tv_nsec);
      p = ::mmap(nullptr, static_cast<size_t>(nExpected), PROT_READ, nFlags, fd, 0);
    }
    if (p != MAP_FAILED) {
      m_nSlot = WatchMapping(p, static_cast<size_t>(nExpected));
      if (m_nSlot >= 0) {
        m_pMap = p;
        m_nMap = static_cast<size_t>(nExpected);
        m_nFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (m_nFd >= 0) return;
        UnwatchMapping(m_nSlot);
        m_pMap = nullptr;
      }
      ::munmap(p, static_cast<size_t>(nExpected));
    }
  }
  m_pBuffer.reset(new Buffer(nExpected));
  ReadLoop(fd, m_Name, *m_pBuffer);
}

InputDocument::~InputDocument() {
  if (m_pMap == nullptr) return;
  UnwatchMapping(m_nSlot);
  ::munmap(m_pMap, m_nMap);
  ::close(m_nFd);
}

const char* InputDocument::Data() const noexcept {
  return m_pMap != nullptr ? static_cast<const char*>(m_pMap) : m_pBuffer->Data();
}

int InputDocument::Size() const noexcept {
  return m_pMap != nullptr ? static_cast<int>(m_nMap) : static_cast<int>(m_pBuffer->Size());
}

void InputDocument::Check() const {
  if (m_pMap == nullptr) return;
  struct stat st;
  // Shortened (pages lost), or written to: the text read may mix old and
  // new content.
  if (g_Mapped[m_nSlot].bLost.load() || ::fstat(m_nFd, &st) != 0 || st.st_size != static_cast<off_t>(m_nMap) ||
      static_cast<long long>(st.st_mtim.tv_sec) != m_nModifiedSec ||
      static_cast<long long>(st.st_mtim.tv_nsec) != m_nModifiedNsec)
    throw ToolError(m_Name + ": changed while being read");
}

StringT<wchar_t> Utf8ToWide(const std::string& text, const std::string& what) {
  std::wstring out;
  out.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  auto bad = [&] { throw ToolError(what + " is not valid UTF-8 (byte " + std::to_string(i + 1) + ")"); };
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<wchar_t>(c));
      ++i;
      continue;
    }
    int nMore;
    unsigned cp, nMin;
    if (c >= 0xC2 && c <= 0xDF) {
      nMore = 1, cp = c & 0x1F, nMin = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      nMore = 2, cp = c & 0x0F, nMin = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      nMore = 3, cp = c & 0x07, nMin = 0x10000;
    } else {
      bad();
    }
    if (n - i <= static_cast<size_t>(nMore)) bad();
    for (int k = 1; k <= nMore; ++k) {
      unsigned cc = p[i + k];
      if ((cc & 0xC0) != 0x80) bad();
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < nMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) bad();
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += static_cast<size_t>(nMore) + 1;
  }
  if (out.size() > static_cast<size_t>(kMaxDocument)) throw ToolError(what + " is too long");
  return StringT<wchar_t>(out.data(), static_cast<int>(out.size()));
}

namespace {

// The UTF-8 form of n UTF-16 units written at d, which has room for three
// bytes a unit (no unit needs more); the end of what was written.
char* EncodeUtf8(char* d, const wchar_t* p, std::size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned c = static_cast<unsigned>(p[i]) & 0xFFFF;
    if (c < 0x80) {
      *d++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *d++ = static_cast<char>(0xC0 | (c >> 6));
      *d++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && (static_cast<unsigned>(p[i + 1]) & 0xFC00) == 0xDC00) {
      unsigned cp = 0x10000 + ((c - 0xD800) << 10) + ((static_cast<unsigned>(p[i + 1]) & 0xFFFF) - 0xDC00);
      ++i;
      *d++ = static_cast<char>(0xF0 | (cp >> 18));
      *d++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate
      *d++ = static_cast<char>(0xE0 | (c >> 12));
      *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *d++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return d;
}

}  // namespace

void AppendUtf8(std::string& out, const wchar_t* p, std::size_t n) {
  size_t old = out.size();
  out.resize(old + 3 * n);
  char* d = EncodeUtf8(out.data() + old, p, n);
  out.resize(static_cast<size_t>(d - out.data()));
}

namespace {
constexpr size_t kFlushAt = 1 << 18;
constexpr size_t kWideSlice = 1 << 13;
}  // namespace

void OutputStream::Write(const char* p, std::size_t n) {
  if (m_Buffer.size() + n > kFlushAt) {
    Flush();
    if (n > kFlushAt) {
      WriteAll_(p, n);
      return;
    }
  }
  m_Buffer.append(p, n);
}

void OutputStream::WriteWide(const wchar_t* p, std::size_t n) {
  // Each slice is encoded in a small buffer that stays in the cache, rather
  // than in room of three bytes a unit cleared in the output buffer first.
  char encoded[3 * (kWideSlice + 1)];
  while (n > 0) {
    size_t k = n < kWideSlice ? n : kWideSlice;
    // Keep a surrogate pair in one slice.
    if (k < n && (static_cast<unsigned>(p[k - 1]) & 0xFC00) == 0xD800) ++k;
    Write(encoded, static_cast<size_t>(EncodeUtf8(encoded, p, k) - encoded));
    p += k;
    n -= k;
  }
}

void OutputStream::Flush() {
  if (m_Buffer.empty()) return;
  WriteAll_(m_Buffer.data(), m_Buffer.size());
  m_Buffer.clear();
}

void OutputStream::WriteAll_(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::write(m_nFd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      int nError = errno;
      m_Buffer.clear();
      throw ToolError(m_Name + ": cannot write: " + SysMessage(nError));
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
}

AtomicOutputFile::AtomicOutputFile(const std::string& path)
    : m_Path(path), m_nFd(-1), m_pStream(nullptr), m_bCommitted(false) {
  std::string name = path == "-" ? "standard output" : path;
  int fdGiven = DescriptorOfPath(path);
  if (fdGiven >= 0) {
    m_nFd = ::fcntl(fdGiven, F_DUPFD_CLOEXEC, 3);
    if (m_nFd < 0) throw ToolError(name + ": cannot write: " + SysMessage(errno));
  } else if (IsDirectTarget(path)) {
    m_nFd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (m_nFd < 0) throw ToolError(name + ": cannot open: " + SysMessage(errno));
  } else {
    struct stat st;
    bool bExists = ::stat(path.c_str(), &st) == 0;
    if (bExists) {
      if (S_ISDIR(st.st_mode)) throw ToolError(name + ": is a directory");
      m_Target = RealPath(path);
      if (m_Target.empty()) throw ToolError(name + ": cannot open: " + SysMessage(errno));
    } else {
      if (errno != ENOENT) throw ToolError(name + ": cannot open: " + SysMessage(errno));
      std::string dir = RealPath(DirName(path));
      if (dir.empty()) throw ToolError(name + ": cannot create: " + SysMessage(errno));
      m_Target = (dir == "/" ? dir : dir + "/") + BaseName(path);
    }
    // The temporary file lives next to the target, so that the rename stays
    // on one file system and is atomic.
    std::string temp = DirName(m_Target) + "/." + BaseName(m_Target) + ".XXXXXX";
    m_nFd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (m_nFd < 0) throw ToolError(name + ": cannot create: " + SysMessage(errno));
    m_TempPath = temp;
    if (bExists) {
      ::fchmod(m_nFd, st.st_mode & 07777);
      // Keeps the owner where allowed (root, or a group the user is in).
      [[maybe_unused]] int r = ::fchown(m_nFd, st.st_uid, st.st_gid);
    } else {
      ::fchmod(m_nFd, 0666 & ~ProcessUmask());
    }
  }
  m_pStream = new OutputStream(m_nFd, name);
}

AtomicOutputFile::~AtomicOutputFile() {
  if (!m_bCommitted) {
    if (m_nFd >= 0) ::close(m_nFd);
    if (!m_TempPath.empty()) ::unlink(m_TempPath.c_str());
  }
  delete m_pStream;
}

void AtomicOutputFile::Commit() {
  m_pStream->Flush();
  const std::string& name = m_pStream->Name();
  if (!m_TempPath.empty() && ::fsync(m_nFd) != 0) throw ToolError(name + ": cannot write: " + SysMessage(errno));
  int fd = m_nFd;
  m_nFd = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    int nError = errno;
    throw ToolError(name + ": cannot write: " + SysMessage(nError));
  }
  if (!m_TempPath.empty() && ::rename(m_TempPath.c_str(), m_Target.c_str()) != 0)
    throw ToolError(name + ": cannot replace: " + SysMessage(errno));
  m_bCommitted = true;
}

}  // namespace quarn_tool
