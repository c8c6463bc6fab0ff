// Files and text for the quarn tool: reading a document whole, writing
// output either straight to a stream or as a file that appears whole or not
// at all, and UTF-8 on the outside of the tool.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "quarn/quarn.h"

namespace quarn_tool {

// A failure that names what it happened to ("FILE: cannot open: ...").
// Exit code 2 unless it says otherwise.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, int nExitCode = 2)
      : std::runtime_error(message), m_nExitCode(nExitCode) {}
  int ExitCode() const noexcept { return m_nExitCode; }

 private:
  int m_nExitCode;
};

// The operating system's side, kept here so that the commands are portable.
bool IsDirectory(const std::string& path);
bool StandardErrorIsTerminal();
// A closed pipe on an output becomes a write error to report, not a silent
// end of the process.
void ReportBrokenPipesAsErrors();

// Asks for large pages behind a large buffer that is about to be filled, so
// that filling it takes a few page faults instead of one per 4 KB. Only a
// hint: nothing changes where the system does not offer it.
void HintLargeBuffer(const void* p, std::size_t nBytes);

// The name used in messages for a path ("-" is standard input).
std::string DisplayName(const std::string& path);

// The whole content of path ("-": standard input), which must be an RTF
// document: an input that cannot be one ends the read as soon as its first
// bytes show it ("FILE: not RTF", exit code 1). Inputs larger than the
// library's strings can hold end with "FILE: too large" once the limit is
// passed, without reading on.
quarn::StringT<char> ReadDocument(const std::string& path);

// A document to read in place: a regular file is mapped, anything else is
// read as ReadDocument reads it, into one buffer of its own. The characters
// need not end in a zero. Should the file change while it is mapped (above
// all, be shortened, which takes pages of the mapping away), the lost part
// reads as zero bytes instead of ending the process; call Check once the
// document has been read and before its results are used (it also tells
// when the file was written to meanwhile).
class InputDocument {
 public:
  explicit InputDocument(const std::string& path);
  InputDocument(const InputDocument&) = delete;
  InputDocument& operator=(const InputDocument&) = delete;
  ~InputDocument();

  const char* Data() const noexcept;
  int Size() const noexcept;
  // Throws ToolError "FILE: changed while being read" when it did.
  void Check() const;

  class Buffer;

 private:
  std::string m_Name;
  std::unique_ptr<Buffer> m_pBuffer;
  void* m_pMap = nullptr;
  std::size_t m_nMap = 0;
  int m_nSlot = -1;
  int m_nFd = -1;
  long long m_nModifiedSec = 0;  // when the mapped file was last written
  long long m_nModifiedNsec = 0;
};

// UTF-8 text (arguments) to UTF-16; throws ToolError naming what for text
// that is not valid UTF-8.
quarn::StringT<wchar_t> Utf8ToWide(const std::string& text, const std::string& what);

// Appends the UTF-8 form of UTF-16 text; a lone surrogate becomes U+FFFD.
void AppendUtf8(std::string& out, const wchar_t* p, std::size_t n);

// Buffered writing to a file descriptor; every failure throws ToolError
// naming the output. Nothing is written before the first Flush or the
// buffer filling up.
class OutputStream {
 public:
  OutputStream(int fd, std::string name) : m_nFd(fd), m_Name(std::move(name)) {}
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void Write(const char* p, std::size_t n);
  void Write(const std::string& s) { Write(s.data(), s.size()); }
  // UTF-16 text as UTF-8, converted in slices so that no second copy of a
  // large text is ever held.
  void WriteWide(const wchar_t* p, std::size_t n);
  void Flush();
  const std::string& Name() const noexcept { return m_Name; }

 private:
  void WriteAll_(const char* p, std::size_t n);

  int m_nFd;
  std::string m_Name;
  std::string m_Buffer;
};

// An output file that either appears complete or not at all. For a regular
// file (existing or new) the data goes to a temporary file in the target's
// directory, which Commit renames over the target; an existing target keeps
// its permissions. A target that is not a regular file (a terminal, a pipe,
// /dev/stdout, /dev/null) is opened and written directly, never replaced.
// Without Commit the temporary file is removed.
class AtomicOutputFile {
 public:
  explicit AtomicOutputFile(const std::string& path);
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  ~AtomicOutputFile();

  OutputStream& Stream() { return *m_pStream; }
  void Commit();

 private:
  std::string m_Path;      // as the user named it (for messages)
  std::string m_Target;    // the file that is replaced
  std::string m_TempPath;  // empty when writing directly
  int m_nFd;
  OutputStream* m_pStream;
  bool m_bCommitted;
};

}  // namespace quarn_tool
