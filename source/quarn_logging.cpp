#include "quarn/logging.h"

#include "quarn/platform/exceptions.h"
#include "quarn/platform/strings.h"

namespace quarn {

WriteLogHook g_WriteLog = nullptr;
WriteLogVHook g_WriteLogV = nullptr;

void WriteLog_(const char* text) {
  // One read of the hook: a host may clear it between the test and the call.
  WriteLogHook hook = g_WriteLog;
  if (hook != nullptr) hook(text);
}

void WriteLogFmt_(const char* format, ...) {
  WriteLogVHook hook = g_WriteLogV;
  if (hook == nullptr) return;
  va_list args;
  va_start(args, format);
  hook(format, args);
  va_end(args);
}

void ThrowException_UnsupportedService(const char* serviceName) {
  StringT<char> quoted = StringT<char>(serviceName != nullptr ? serviceName : "").SQuote();
  ThrowException("Service %s is not supported", quoted.GetBuffer());
}

// The messages are passed as the format; they contain no conversion.
void ErrBeginOpenedTransaction() { ThrowException("Could not begin already-opened transaction"); }
void ErrCommitClosedTransaction() { ThrowException("Could not commit non-opened transaction"); }
void ErrRollbackClosedTransaction() { ThrowException("Could not rollback non-opened transaction"); }

namespace Trees {
void Err_Tree_SetParentToSelf() { ThrowException("Could not set parent of tree node to itself"); }
void Err_Tree_SetParentToDescendant() { ThrowException("Could not set tree-node parent to it's descendant"); }
}  // namespace Trees

}  // namespace quarn
