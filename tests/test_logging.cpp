/*
 * Checks the log functions, the error helpers and the exception types with the messages they
 * carry. The log hooks are global pointers that collect into g_text, and a guard resets them so
 * that no hook stays installed for a later test.
 */
#include "quarn/quarn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace quarn;

namespace {

std::string g_text;

void LogHook(const char* text) { g_text += std::string("log:") + text; }
void LogVHook(const char* format, va_list args) {
  // vsnprintf cuts the text at 255 characters, which is ample for the lines logged here.
  char buf[256];
  std::vsnprintf(buf, sizeof buf, format, args);
  g_text += std::string("fmt:") + buf;
}

struct HookGuard {
  // A destructor runs on each way out of the test, a failed ASSERT or an exception included.
  ~HookGuard() {
    g_WriteLog = nullptr;
    g_WriteLogV = nullptr;
  }
};

std::string MessageOf(void (*fn)()) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.what();
  }
  // This text equals none of the expected messages, so a helper that returns without throwing
  // shows up as a mismatch.
  return "<no exception>";
}

}  // namespace

TEST(Logging, EachFunctionUsesOnlyItsOwnHook) {
  HookGuard guard;
  g_text.clear();
  // With both hooks null the calls must simply do nothing.
  WriteLog_("ignored");
  WriteLogFmt_("ignored %d", 1);
  EXPECT_EQ("", g_text);

  g_WriteLog = LogHook;
  WriteLogFmt_("not %s", "sent");
  EXPECT_EQ("", g_text);
  WriteLog_("one");
  EXPECT_EQ("log:one", g_text);

  g_WriteLogV = LogVHook;
  WriteLogFmt_("%s=%d", "x", 42);
  // g_text is not cleared between the calls, so the expected text holds both lines in order.
  EXPECT_EQ("log:onefmt:x=42", g_text);
}

TEST(Logging, ErrorHelpersRaiseTheirFixedMessages) {
  const struct {
    void (*fn)();
    const char* message;
  } cases[] = {
      {ErrBeginOpenedTransaction, "Could not begin already-opened transaction"},
      {ErrCommitClosedTransaction, "Could not commit non-opened transaction"},
      {ErrRollbackClosedTransaction, "Could not rollback non-opened transaction"},
      {Trees::Err_Tree_SetParentToSelf, "Could not set parent of tree node to itself"},
      {Trees::Err_Tree_SetParentToDescendant, "Could not set tree-node parent to it's descendant"},
      {[] { ThrowException_UnsupportedService("ABC"); }, "Service 'ABC' is not supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, MessageOf(c.fn));
}

TEST(Exceptions, AssertionCarriesExpressionModuleAndLine) {
  try {
    // The value -1 makes the condition false; the exception has to carry the condition as it is
    // spelled in the source.
    int nBucketIndex = -1;
    QUARN_ASSERT_IN("source\\quarn_HashTables", nBucketIndex >= 0);
    FAIL();
  } catch (const AssertException& e) {
    EXPECT_EQ("nBucketIndex >= 0", e.GetExpression());
    EXPECT_EQ("source\\quarn_HashTables", e.GetModule());
    EXPECT_GT(e.GetLine(), 0);
    EXPECT_NE(std::string::npos, std::string(e.what()).find("nBucketIndex >= 0"));
  }
}

TEST(Exceptions, SysErrorCarriesCodeAndPlainMessage) {
  try {
    // The text goes in as an argument, not as the format, so its percent sign is taken literally.
    ThrowSysError(static_cast<DWORD>(E_NOINTERFACE), L"%ls", L"100% wrong");
    FAIL();
  } catch (const SysErrorException& e) {
    EXPECT_EQ(static_cast<DWORD>(E_NOINTERFACE), e.GetCode());
    EXPECT_EQ("100% wrong", e.GetMessage());
  }
  // The wide format reads %s as a wide string and %S as a narrow one, as on
  // Windows; %% stays a percent sign.
  try {
    ThrowSysError(5, L"%s failed at %d%% (%S)", L"open", 50, "disk");
    FAIL();
  } catch (const SysErrorException& e) {
    EXPECT_EQ("open failed at 50% (disk)", e.GetMessage());
  }
  char buf[256];
  int n = GetSysMessage(buf, sizeof buf, static_cast<DWORD>(E_NOINTERFACE));
  // The string is built from the returned length, so a trailing line break in the system message
  // would be noticed.
  EXPECT_EQ("No such interface supported", std::string(buf, static_cast<size_t>(n)));
}
