// Logging hooks and the library's standard errors.
//
// The library logs nothing by itself: a host that wants its log text sets the
// hook variables; each logging function uses only its own hook.
#pragma once

#include <cstdarg>

#include "quarn/platform/export.h"

namespace quarn {

using WriteLogHook = void (*)(const char* text);
using WriteLogVHook = void (*)(const char* format, va_list args);

// Both null when the library is loaded. The host may set or clear them at any
// time; they are read without a lock at each call.
QUARN_EXPORT extern WriteLogHook g_WriteLog;
QUARN_EXPORT extern WriteLogVHook g_WriteLogV;

// Calls g_WriteLog with the text when it is set.
QUARN_EXPORT void WriteLog_(const char* text);
// Hands the format and the remaining arguments to g_WriteLogV when it is set;
// the formatting is the hook's affair.
QUARN_EXPORT void WriteLogFmt_(const char* format, ...);

// "Service 'name' is not supported".
[[noreturn]] QUARN_EXPORT void ThrowException_UnsupportedService(const char* serviceName);

[[noreturn]] QUARN_EXPORT void ErrBeginOpenedTransaction();
[[noreturn]] QUARN_EXPORT void ErrCommitClosedTransaction();
[[noreturn]] QUARN_EXPORT void ErrRollbackClosedTransaction();

namespace Trees {
[[noreturn]] QUARN_EXPORT void Err_Tree_SetParentToSelf();
[[noreturn]] QUARN_EXPORT void Err_Tree_SetParentToDescendant();
}  // namespace Trees

}  // namespace quarn
