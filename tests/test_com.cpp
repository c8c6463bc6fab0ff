/*
 * Checks the COM layer from the outside: BSTR allocation, the error object a thread carries,
 * apartment counting and creation of registered classes. Tests that depend on a thread's COM state
 * run their body on a fresh thread, so the state left by one body can't change the result codes of
 * the next. The creation tests go through a small probe class, registered during static
 * initialisation, whose live-object counter shows whether references are released. A null out
 * pointer after a failed call is checked by first filling the pointer with a junk value.
 */
#include "quarn/platform/com.h"

#include <gtest/gtest.h>

#include <thread>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

// Runs f on a fresh thread, whose COM and error state start empty.
template <class F>
void OnNewThread(F f) {
  // Joining before returning lets f capture the caller's locals by reference, and means anything
  // released at thread end is gone when the caller continues.
  std::thread t(f);
  t.join();
}

TEST(ComBstr, LengthPrefixKeepsEmbeddedZeros) {
  const OLECHAR text[] = {L'a', 0, L'b', 0, L'c'};
  BSTR b = SysAllocStringLen(text, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);  // 2 bytes per UTF-16 unit, whatever wchar_t's width
  EXPECT_EQ(std::wstring(b, 5), std::wstring(text, 5));
  EXPECT_EQ(b[5], 0);  // terminated after the stored length
  SysFreeString(b);
}

TEST(ComBstr, NullAndEmpty) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);

  BSTR empty = SysAllocString(L"");
  ASSERT_NE(empty, nullptr);  // an allocated empty string is not null
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);

  BSTR zeros = SysAllocStringLen(nullptr, 3);  // a null source gives zero units
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 3u);
  // The loop runs to index 3 inclusive, so it covers the three units and the terminator after
  // them.
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(zeros[i], 0);
  SysFreeString(zeros);

  BSTR z = SysAllocString(L"xyz");
  EXPECT_EQ(SysStringLen(z), 3u);
  SysFreeString(z);
}

// 0x80000000 units of 2 bytes make 0x100000000 bytes, one more than a 32-bit byte length can hold;
// cut to 32 bits it would be 0.
TEST(ComBstr, LengthBeyondThePrefixIsRefused) { EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr); }

// The text lives in a local string that dies on return, so callers that read the description later
// rely on the object having its own copy. SetDescription takes a non-const pointer, hence the
// std::wstring. The checks are EXPECT because ASSERT can't be used in a function that returns a
// value.
CoPtr<IErrorInfo> MakeErrorInfo(const wchar_t* description) {
  CoPtr<ICreateErrorInfo> pCreate;
  EXPECT_EQ(CreateErrorInfo(pCreate.Receive()), S_OK);
  std::wstring text = description;
  EXPECT_EQ(pCreate->SetDescription(text.data()), S_OK);
  return CoPtr<IErrorInfo>(pCreate);
}

TEST(ComErrorInfo, CarriesWhatWasSet) {
  CoPtr<ICreateErrorInfo> pCreate;
  ASSERT_EQ(CreateErrorInfo(pCreate.Receive()), S_OK);
  std::wstring source = L"src", description = L"went wrong", file = L"help.chm";
  const GUID id = MakeGUID("01234567-89AB-CDEF-0123-456789ABCDEF");
  pCreate->SetGUID(id);
  pCreate->SetSource(source.data());
  pCreate->SetDescription(description.data());
  pCreate->SetHelpFile(file.data());
  pCreate->SetHelpContext(42);

  CoPtr<IErrorInfo> pInfo(pCreate);
  GUID got{};
  EXPECT_EQ(pInfo->GetGUID(&got), S_OK);
  EXPECT_TRUE(got == id);
  // The three getters share one signature, so a pointer to member can stand for each. The caller
  // owns every BSTR it receives and must free it.
  for (auto [get, want] :
       {std::pair{&IErrorInfo::GetSource, source}, std::pair{&IErrorInfo::GetDescription, description},
        std::pair{&IErrorInfo::GetHelpFile, file}}) {
    BSTR b = nullptr;
    EXPECT_EQ((pInfo.Get()->*get)(&b), S_OK);
    EXPECT_EQ(std::wstring(b, SysStringLen(b)), want);
    SysFreeString(b);
  }
  DWORD context = 0;
  EXPECT_EQ(pInfo->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 42u);
  // Both faces are one object.
  CoPtr<IUnknown> a(pInfo), b(pCreate);
  // COM defines object identity by the IUnknown pointer; pointers to other interfaces of one
  // object may differ.
  EXPECT_EQ(a.Get(), b.Get());
}

TEST(ComErrorInfo, ThreadObjectIsConsumedOnce) {
  OnNewThread([] {
    // The value 1 is never dereferenced; it only proves that the call itself writes null when
    // there is no error object.
    IErrorInfo* p = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &p), S_FALSE);
    EXPECT_EQ(p, nullptr);

    // The temporary CoPtr lets go at the end of this statement, so the thread's slot has to hold a
    // reference of its own.
    EXPECT_EQ(SetErrorInfo(0, MakeErrorInfo(L"first").Get()), S_OK);
    EXPECT_EQ(SetErrorInfo(0, MakeErrorInfo(L"second").Get()), S_OK);  // replaces, releasing the first
    CoPtr<IErrorInfo> pInfo;
    ASSERT_EQ(GetErrorInfo(0, pInfo.Receive()), S_OK);
    BSTR b = nullptr;
    pInfo->GetDescription(&b);
    EXPECT_EQ(std::wstring(b, SysStringLen(b)), L"second");
    SysFreeString(b);

    // pInfo still holds the second object here, so this also checks that a failed fetch leaves no
    // old pointer behind.
    EXPECT_EQ(GetErrorInfo(0, pInfo.Receive()), S_FALSE);
    EXPECT_TRUE(pInfo.IsEmpty());
  });
}

TEST(ComErrorInfo, ErrorObjectIsPerThread) {
  EXPECT_EQ(SetErrorInfo(0, MakeErrorInfo(L"main").Get()), S_OK);
  OnNewThread([] {
    CoPtr<IErrorInfo> p;
    EXPECT_EQ(GetErrorInfo(0, p.Receive()), S_FALSE);
    // Left behind: released when the thread ends (the sanitizer build sees a leak otherwise).
    SetErrorInfo(0, MakeErrorInfo(L"left").Get());
  });
  // Fetching also empties the main thread's slot, so no error object is left for later tests.
  CoPtr<IErrorInfo> p;
  EXPECT_EQ(GetErrorInfo(0, p.Receive()), S_OK);
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

TEST(ComApartment, InitialisationIsCountedPerThread) {
  OnNewThread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE still counts as a successful initialisation, while RPC_E_CHANGED_MODE does not. That
    // makes two to undo, hence the two CoUninitialize calls below.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    OnNewThread([] {
      EXPECT_EQ(CoInitialize(nullptr), S_OK);
      CoUninitialize();
    });
    CoUninitialize();
    CoUninitialize();
    // Fully uninitialised: the model may change now.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
  });
}

// A class registered by the test: aggregatable, counting its live objects.
struct IProbe : IUnknown {
  virtual int Value() = 0;
};
// A plain int is enough because OnNewThread joins, so probes are never created or destroyed on two
// threads at once.
int g_nLiveProbes = 0;

class CoProbe final : public IProbe {
  QUARN_UNKNOWN_IMPL(CoProbe)
 public:
  CoProbe() { ++g_nLiveProbes; }
  int Value() override { return 7; }
  static HRESULT Create(IUnknown* pOuter, REFIID riid, void** ppv) {
    if (pOuter != nullptr) return CLASS_E_NOAGGREGATION;
    // p keeps the new object alive during the query. If riid is refused, p holds the last
    // reference and its release destroys the probe; if it succeeds, the caller's reference keeps
    // it.
    CoPtr<IProbe> p = CreateInstance_<IProbe>(new CoProbe);
    return p->QueryInterface(riid, ppv);
  }

 protected:
  HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<IProbe>(this, riid, ppv); }

 private:
  ~CoProbe() { --g_nLiveProbes; }
};

}  // namespace

// Stands at global scope, which is why the unnamed namespace is closed before it and reopened
// after.
QUARN_DEFINE_UUID(IProbe, "5E0B1A2C-0000-4000-8000-00000000A001");

namespace {

const CLSID kProbeClass = MakeGUID("5E0B1A2C-0000-4000-8000-00000000C001");
const CLSID kUnknownClass = MakeGUID("5E0B1A2C-0000-4000-8000-00000000C0FF");

// Registers the probe before main runs any test. It must stay below kProbeClass: objects in one
// file are initialised in order of definition, and the constructor reads that id.
struct RegisterProbe {
  RegisterProbe() { RegisterComClass_(kProbeClass, &CoProbe::Create); }
} s_RegisterProbe;

TEST(ComCreate, NeedsCoInitialize) {
  OnNewThread([] {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, uuidT<IProbe>::uuid(), &p), CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoPtr<IProbe> pProbe;
    ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, uuidT<IProbe>::uuid(),
                               reinterpret_cast<void**>(pProbe.Receive())),
              S_OK);
    EXPECT_EQ(pProbe->Value(), 7);
    EXPECT_EQ(g_nLiveProbes, 1);
    // Dropped while COM is still initialised, so the count can be seen to return to 0.
    pProbe.Clear();
    EXPECT_EQ(g_nLiveProbes, 0);

    // After the last CoUninitialize the thread is back to uninitialised.
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, uuidT<IProbe>::uuid(), &p), CO_E_NOTINITIALIZED);
  });
}

TEST(ComCreate, Failures) {
  OnNewThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, uuidT<IUnknown>::uuid(), &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    // The class is registered in this process only, so asking solely for a local server finds
    // nothing.
    EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_LOCAL_SERVER, uuidT<IUnknown>::uuid(), &p),
              REGDB_E_CLASSNOTREG);
    // Here the class is found and a probe is built, but its interface list has no IDispatch.
    EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, uuidT<IDispatch>::uuid(), &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_nLiveProbes, 0);  // the object made for the failed query is gone

    CoPtr<IProbe> pOuter;
    ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, uuidT<IProbe>::uuid(),
                               reinterpret_cast<void**>(pOuter.Receive())),
              S_OK);
    // IUnknown is the one interface an aggregating caller may ask for, so the refusal here matches
    // the pOuter check in CoProbe::Create.
    EXPECT_EQ(CoCreateInstance(kProbeClass, pOuter.Get(), CLSCTX_ALL, uuidT<IUnknown>::uuid(), &p),
              CLASS_E_NOAGGREGATION);
    // Aggregation hands out only the inner IUnknown, whatever the class.
    EXPECT_EQ(CoCreateInstance(kProbeClass, pOuter.Get(), CLSCTX_ALL, uuidT<IProbe>::uuid(), &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, uuidT<IProbe>::uuid(), nullptr), E_POINTER);
    CoUninitialize();
  });
}

TEST(ComCreate, RegExpIsRegisteredAtLoad) {
  OnNewThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoPtr<IDispatch> p;
    // The test registers nothing itself, so success depends on the library having added RegExp
    // before main.
    EXPECT_EQ(CoCreateInstance(uuidT<RegExp>::uuid(), nullptr, CLSCTX_ALL, uuidT<IDispatch>::uuid(),
                               reinterpret_cast<void**>(p.Receive())),
              S_OK);
    UINT n = 5;
    EXPECT_EQ(p->GetTypeInfoCount(&n), E_NOTIMPL);
    CoUninitialize();
  });
}

}  // namespace
