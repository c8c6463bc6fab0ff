/*
 * Tests the string type that wraps a BSTR, and the turning of failed HRESULTs into exceptions with
 * a readable message. The string tests check lengths, embedded zeros, code-page conversion and the
 * preconditions of copying. The error tests place an error object on the thread, let CheckComError
 * fail and inspect the exception caught by CatchSysError. That error object is thread state and is
 * used up by the first lookup, so the order of calls within a test matters and the fixture clears
 * it before and after.
 */
#include "quarn/comstring.h"

#include <gtest/gtest.h>

#include <string>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Built from the stored length, so characters after an embedded zero take part in the comparison.
std::wstring Wide(const StringT<wchar_t>& s) { return std::wstring(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }
std::string Narrow(const StringT<char>& s) { return std::string(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }

// Returns void because the fatal gtest assertions need it. If one fails, only this helper is left
// and the calling test goes on.
void LeaveErrorInfo(const wchar_t* description) {
  CoPtr<ICreateErrorInfo> pCreate;
  ASSERT_EQ(CreateErrorInfo(pCreate.Receive()), S_OK);
  // SetDescription takes a non-const pointer, hence the writable copy.
  std::wstring text = description;
  pCreate->SetDescription(text.data());
  CoPtr<IErrorInfo> pInfo(pCreate);
  // The thread's error slot keeps its own reference, so the object outlives the local pointers.
  ASSERT_EQ(SetErrorInfo(0, pInfo.Get()), S_OK);
}

// Runs f and returns the system-error exception it throws.
template <class F>
SysErrorException CatchSysError(F f) {
  // If f returns normally, the failure is recorded and a dummy with code 0 is returned, so the
  // caller can go on to its own checks.
  try {
    f();
  } catch (const SysErrorException& e) {
    return e;
  }
  ADD_FAILURE() << "no SysErrorException";
  return SysErrorException(0, "");
}

TEST(ComString, EmptyTextHoldsNull) {
  const wchar_t text[] = L"abc";
  // Covers both a view without a buffer and one with a real buffer but length 0; each has to end
  // up as a null BSTR.
  for (const LightStringT<wchar_t>& view : {LightStringT<wchar_t>(), LightStringT<wchar_t>(text, 0)}) {
    ComString s(view);
    EXPECT_EQ(s.bstr(), nullptr);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_TRUE(static_cast<StringT<wchar_t>>(s).IsEmpty());
    EXPECT_TRUE(static_cast<StringT<char>>(s).IsEmpty());
  }
  ComString none;
  EXPECT_EQ(none.bstr(), nullptr);
  EXPECT_EQ(none.Length(), 0);
}

TEST(ComString, CopiesEveryCharacter) {
  // Five units: a letter, a zero, the two halves of a surrogate pair, and another letter. The pair
  // counts as two.
  const wchar_t text[] = {L'a', 0, wchar_t(0xD83D), wchar_t(0xDE00), L'z'};
  ComString s(LightStringT<wchar_t>(text, 5));
  ASSERT_NE(s.bstr(), nullptr);
  EXPECT_NE(s.bstr(), text);
  EXPECT_EQ(s.Length(), 5);  // the embedded zero counts
  EXPECT_EQ(ComStrLen(s.bstr()), 5);
  EXPECT_EQ(Wide(s), std::wstring(text, 5));
}

TEST(ComString, NarrowSideUsesTheDefaultCodePage) {
  // The default code page is shared state, so it is saved here and put back at the end for the
  // other tests.
  unsigned int nOld = GetDefaultAnsiCodePage();
  SetDefaultAnsiCodePage(1251);
  ComString s(LightStringT<wchar_t>(L"\u0434a"));  // д
  // The expected bytes are written as two literals because a hex escape takes in every hex digit
  // that follows: "\xE4a" would be read as one character.
  EXPECT_EQ(Narrow(s),
            "\xE4"
            "a");
  BSTR b = ComString::Copy_(
      "\xE4"
      "a",
      2);
  EXPECT_EQ(std::wstring(b, SysStringLen(b)), L"\u0434a");
  // Copy_ returns a bare BSTR that the caller owns, unlike the ComString above, which is left to
  // its destructor.
  SysFreeString(b);
  SetDefaultAnsiCodePage(nOld);
}

TEST(ComString, CopyPreconditions) {
  // A length of 0 gives null whatever the source is, and it is the only length a null source may
  // have.
  EXPECT_EQ(ComString::Copy_(static_cast<const wchar_t*>(nullptr), 0), nullptr);
  EXPECT_EQ(ComString::Copy_(L"abc", 0), nullptr);
  EXPECT_EQ(ComString::Copy_(static_cast<const char*>(nullptr), 0), nullptr);
  EXPECT_EQ(ComString::Copy_("abc", 0), nullptr);

  struct {
    // Plain function pointers suffice because the lambdas capture nothing.
    BSTR (*copy)();
    const char* expression;
  } cases[] = {
      {[] { return ComString::Copy_(L"abc", -1); }, "nLen >= 0"},
      {[] { return ComString::Copy_(static_cast<const wchar_t*>(nullptr), 2); }, "src != 0 || nLen == 0"},
      {[] { return ComString::Copy_("abc", -1); }, "nLen >= 0"},
      {[] { return ComString::Copy_(static_cast<const char*>(nullptr), 2); }, "src != 0 || nLen == 0"},
  };
  for (const auto& c : cases) {
    try {
      BSTR b = c.copy();
      // Reached only if the expected assertion did not fire; the string is freed before the
      // failure is recorded.
      SysFreeString(b);
      ADD_FAILURE() << "no assertion for " << c.expression;
    } catch (const AssertException& e) {
      EXPECT_EQ(e.GetExpression(), c.expression);
      EXPECT_EQ(e.GetModule(), "source\\quarn_comstring");
    }
  }
}

TEST(ComStrLen, UsesTheStoredLength) {
  EXPECT_EQ(ComStrLen(nullptr), 0);
  const wchar_t text[] = {0, 0, L'x'};
  // The text begins with zeros, so scanning for a terminator would give 0; only the length stored
  // with the BSTR gives 3.
  BSTR b = SysAllocStringLen(text, 3);
  EXPECT_EQ(ComStrLen(b), 3);
  SysFreeString(b);
}

class ComErrorTest : public ::testing::Test {
 protected:
  // No error object from an earlier test may leak into these.
  void SetUp() override { SetErrorInfo(0, nullptr); }
  void TearDown() override { SetErrorInfo(0, nullptr); }
};

TEST_F(ComErrorTest, SuccessCodesPass) {
  EXPECT_EQ(CheckComError(S_OK), S_OK);
  EXPECT_EQ(CheckComError(S_FALSE), S_FALSE);
  // The largest success code. Failure is the sign bit alone, so an unusual positive value passes
  // through unchanged.
  EXPECT_EQ(CheckComError(0x7FFFFFFF), 0x7FFFFFFF);
}

TEST_F(ComErrorTest, FailureThrowsWithTheSystemText) {
  SysErrorException e = CatchSysError([] { CheckComError(E_NOINTERFACE); });
  EXPECT_EQ(e.GetCode(), 0x80004002u);
  EXPECT_EQ(e.GetMessage(), "No such interface supported");
  // The code is a 32-bit HRESULT even where long is wider.
  e = CatchSysError([] { CheckComError(0x80004002L); });
  // Where long has 64 bits the argument is a positive number, and it counts as a failure only once
  // it is narrowed to 32 bits.
  EXPECT_EQ(e.GetCode(), 0x80004002u);
  EXPECT_EQ(e.GetMessage(), "No such interface supported");
  // No text anywhere: still thrown, with an empty message.
  e = CatchSysError([] { CheckComError(static_cast<HRESULT>(0x8123ABCDu)); });
  EXPECT_EQ(e.GetCode(), 0x8123ABCDu);
  EXPECT_EQ(e.GetMessage(), "");
}

TEST_F(ComErrorTest, ComponentDescriptionFirstAndOnlyOnce) {
  LeaveErrorInfo(L"100% d\u00E9sol\u00E9 %s");
  SysErrorException e = CatchSysError([] { CheckComError(E_FAIL); });
  EXPECT_EQ(e.GetCode(), 0x80004005u);
  // The single character U+00E9 arrives as the two bytes C3 A9, and the percent signs come through
  // untouched.
  EXPECT_EQ(e.GetMessage(), "100% d\xC3\xA9sol\xC3\xA9 %s");  // plain text, not a format
  // The error object was taken: the second time the system text.
  e = CatchSysError([] { CheckComError(E_FAIL); });
  EXPECT_EQ(e.GetMessage(), "Unspecified error");

  LeaveErrorInfo(L"described");
  // Reading the message directly also takes the error object, so the same call on the next line
  // falls back to the system text.
  EXPECT_EQ(Wide(GetMessageFromComError(E_FAIL)), L"described");
  EXPECT_EQ(Wide(GetMessageFromComError(E_FAIL)), L"Unspecified error");
  // An empty description is no description.
  LeaveErrorInfo(L"");
  EXPECT_EQ(Wide(GetMessageFromComError(E_FAIL)), L"Unspecified error");
  EXPECT_EQ(Wide(GetMessageFromComError(static_cast<HRESULT>(0x8123ABCDu))), L"");
}

namespace {

// A component's error object whose description holds an embedded NUL.
class CoCountedDescription final : public IErrorInfo {
  QUARN_UNKNOWN_IMPL(CoCountedDescription)
 public:
  HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return E_NOTIMPL; }
  // The string is allocated with an explicit length of 3 to keep the zero in the middle, and it
  // passes to the caller, who frees it.
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pDescription) override {
    const wchar_t text[] = {L'a', 0, L'b'};
    *pDescription = SysAllocStringLen(text, 3);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return E_NOTIMPL; }

 protected:
  HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<IErrorInfo>(this, riid, ppv); }
};

}  // namespace

TEST_F(ComErrorTest, DescriptionArrivesWholeInTheException) {
  CoPtr<IErrorInfo> pInfo = CreateInstance_<IErrorInfo>(new CoCountedDescription);
  ASSERT_EQ(SetErrorInfo(0, pInfo.Get()), S_OK);
  SysErrorException e = CatchSysError([] { CheckComError(E_FAIL); });
  // This was "a": the message was measured up to its first NUL.
  EXPECT_EQ(e.GetMessage(), std::string("a\0b", 3));
}

// How the library drives a component: the failure of a call comes back with
// the component's own message.
TEST_F(ComErrorTest, RegExpFailureCarriesTheEnginesMessage) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    // The inner block makes sure the COM pointer and the exception test are finished before
    // CoUninitialize runs.
    CoPtr<IRegExp2> pRegExp;
    CheckComError(CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IRegExp2>::uuid(),
                                   reinterpret_cast<void**>(pRegExp.Receive())));
    ComString pattern(LightStringT<wchar_t>(L"(a"));
    // Setting the malformed pattern succeeds; the engine reports the error only when Test uses it.
    CheckComError(pRegExp->put_Pattern(pattern.bstr()));
    VARIANT_BOOL b;
    SysErrorException e = CatchSysError([&] { CheckComError(pRegExp->Test(nullptr, &b)); });
    EXPECT_EQ(e.GetCode(), 0x800A139Cu);
    EXPECT_EQ(e.GetMessage(), "missing closing parenthesis");
  }
  // Balances the CoInitializeEx above. The check that follows relies on this having been the
  // thread's only initialisation.
  CoUninitialize();
  // Without COM on the thread, creation fails with the system's text.
  SysErrorException e = CatchSysError([] {
    void* p = nullptr;
    CheckComError(CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IRegExp2>::uuid(), &p));
  });
  EXPECT_EQ(e.GetCode(), static_cast<DWORD>(CO_E_NOTINITIALIZED));
  EXPECT_EQ(e.GetMessage(), "CoInitialize has not been called.");
}

}  // namespace
