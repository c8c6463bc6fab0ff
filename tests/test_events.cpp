/*
 * Checks the event source, which keeps a set of sink pointers without counting references on them,
 * and its use both alone and as the aggregated part of an owner. Sinks go in and out through
 * IEventSource and are read back through IEventList, whose iterator does count what it hands out.
 * CoSink and CoOwner expose their reference counts, so most checks compare a count before and
 * after a step. As the source holds no reference, a sink has to be detached or outlive it.
 */
#include "quarn/quarn.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace quarn;

namespace {

struct IPing : IUnknown {
  virtual int Ping() = 0;
};
struct IPong : IUnknown {
  virtual int Pong() = 0;
};

}  // namespace

QUARN_DEFINE_UUID(IPing, "0D9C1E10-5C1B-4D65-9E5A-6B8F4B1E2A01");
QUARN_DEFINE_UUID(IPong, "0D9C1E10-5C1B-4D65-9E5A-6B8F4B1E2A02");

namespace {

// A sink that counts every AddRef and Release made on it.
class CoSink final : public IPing, public IPong {
  QUARN_UNKNOWN_IMPL(CoSink)
 public:
  CoSink() = default;
  int Ping() override { return 1; }
  int Pong() override { return 2; }
  LONG Count() const { return m_Unknown.GetRefCount_(); }
  IUnknown* Unknown() { return static_cast<IPing*>(this); }
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IPing, IPong>(this, riid, ppv);
  }
  // Deletes the object directly, for the test that holds the first reference as a raw pointer; the
  // destructor is private.
  void Destroy() { delete this; }

 private:
  ~CoSink() = default;
};

// Reads the sinks back as raw pointers. The set would hide a sink delivered twice, so n counts the
// deliveries and has to match its size. The pointers carry no reference and are only good for
// comparison.
std::set<IUnknown*> SinksOf(const IEventSourcePtr& pSource) {
  CoPtr<IEventList> pList(pSource);
  std::set<IUnknown*> seen;
  int n = 0;
  for (IteratorT_<CoPtr<IUnknown>> it = pList->GetSinks(); !it.IsEnd(); it.Next()) {
    seen.insert(it.Get().Get());
    ++n;
  }
  EXPECT_EQ(static_cast<int>(seen.size()), n) << "a sink was handed out twice";
  return seen;
}

// An owner that aggregates an event source, as the RTF classes do.
class CoOwner final : public IPing {
  QUARN_UNKNOWN_IMPL(CoOwner)
 public:
  // Members are initialized in declaration order, so the macro that supplies m_Unknown has to stay
  // above m_pEvents, which is given the owner's unknown.
  CoOwner() : m_pEvents(CreateEventSource(m_Unknown.GetUnknown_())) {}
  int Ping() override { return 10; }
  LONG Count() const { return m_Unknown.GetRefCount_(); }
  IAggregatedObject* Inner() const { return m_pEvents.Get(); }
  // The owner's own interfaces come first, so IUnknown is answered by the owner and the identity
  // stays single. The inner object is asked through AggregatedQueryInterface, because its plain
  // QueryInterface leads back to the owner and would recurse.
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<IPing>(this, riid, ppv);
    if (hr == S_OK) return hr;
    hr = m_pEvents->AggregatedQueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) return hr;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  ~CoOwner() = default;
  DPtr<IAggregatedObject, DefaultDeleteTraits<IAggregatedObject>> m_pEvents;
};

}  // namespace

TEST(Events, StandAloneSourceAnswersItsTwoInterfacesAndDiesWithItsOnlyReference) {
  IEventSourcePtr pSource = CreateEventSource();
  CoPtr<IEventList> pList(pSource);
  EXPECT_FALSE(pList.IsEmpty());
  // A non-null start value shows that the refused query really clears the pointer.
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, pSource->QueryInterface(uuidT<IPing>::uuid(), &pv));
  EXPECT_EQ(nullptr, pv);
  IUnknown* pUnknown = nullptr;
  ASSERT_EQ(S_OK, pSource->QueryInterface(uuidT<IUnknown>::uuid(), reinterpret_cast<void**>(&pUnknown)));
  pUnknown->Release();
  // pList holds a reference of its own, so it must go first for the Release below to be the last
  // one. Detach then hands over the remaining reference without releasing it.
  pList.Clear();
  IEventSource* raw = pSource.Detach();
  EXPECT_EQ(0u, raw->Release());
}

TEST(Events, SinksAreKeptOnceEachAndRemovedByTheirPointer) {
  IEventSourcePtr pSource = CreateEventSource();
  EXPECT_TRUE(SinksOf(pSource).empty());

  CoSink* a = new CoSink;
  CoSink* b = new CoSink;
  // The false takes over the reference from new, so the count stays 1 with pA as the only holder.
  CoPtr<IUnknown> pA(a->Unknown(), false);
  CoPtr<IUnknown> pB(b->Unknown(), false);
  pSource->AttachSink(pA);
  pSource->AttachSink(pB);
  pSource->AttachSink(pA);
  EXPECT_EQ((std::set<IUnknown*>{pA.Get(), pB.Get()}), SinksOf(pSource));
  // The set holds no reference of its own.
  EXPECT_EQ(1, a->Count());

  pSource->DetachSink(pA);
  EXPECT_EQ((std::set<IUnknown*>{pB.Get()}), SinksOf(pSource));
  pSource->DetachSink(pA);
  EXPECT_EQ((std::set<IUnknown*>{pB.Get()}), SinksOf(pSource));

  // Identity is the pointer: another interface of the same object is another sink.
  CoPtr<IUnknown> pBAsPong(static_cast<IPong*>(b), true);
  pSource->DetachSink(pBAsPong);
  EXPECT_EQ((std::set<IUnknown*>{pB.Get()}), SinksOf(pSource));
  pSource->DetachSink(pB);
  EXPECT_TRUE(SinksOf(pSource).empty());
}

TEST(Events, TheIteratorCountsEachSinkItHandsOut) {
  IEventSourcePtr pSource = CreateEventSource();
  CoSink* a = new CoSink;
  CoPtr<IUnknown> pA(a->Unknown(), false);
  pSource->AttachSink(pA);
  CoPtr<IEventList> pList(pSource);
  IteratorT_<CoPtr<IUnknown>> it = pList->GetSinks();
  ASSERT_FALSE(it.IsEnd());
  {
    CoPtr<IUnknown> p = it.Get();
    // One reference is pA's and one is the smart pointer's that Get returned; it ends with the
    // block.
    EXPECT_EQ(2, a->Count());
  }
  EXPECT_EQ(1, a->Count());
  it.Next();
  EXPECT_TRUE(it.IsEnd());
  pSource->DetachSink(pA);
}

TEST(Events, DestroyingTheSourceNeitherCallsNorReleasesItsSinks) {
  CoSink* a = new CoSink;
  {
    IEventSourcePtr pSource = CreateEventSource();
    // The temporary pointer raises the count to 2 and drops it again at the end of the statement,
    // so a count of 1 means the source kept none.
    pSource->AttachSink(CoPtr<IUnknown>(a->Unknown(), true));
    EXPECT_EQ(1, a->Count());
  }
  EXPECT_EQ(1, a->Count());
  a->Destroy();
}

TEST(Events, AggregatedSourceSharesTheOwnersIdentityAndCount) {
  CoPtr<IPing> pOwner = CreateInstance_<IPing>(new CoOwner);
  CoOwner* owner = static_cast<CoOwner*>(pOwner.Get());
  {
    CoPtr<IEventSource> pSource(pOwner);
    EXPECT_EQ(2, owner->Count());
    // A query on the inner object's interface goes to the owner...
    CoPtr<IPing> pPing(pSource);
    EXPECT_EQ(10, pPing->Ping());
    // ...while its own map answers without the owner.
    IEventList* pList = nullptr;
    ASSERT_EQ(S_OK, pSource->AggregatedQueryInterface(uuidT<IEventList>::uuid(), reinterpret_cast<void**>(&pList)));
    // The four holders are pOwner, pSource, pPing and pList: references taken through the inner
    // object count on the owner.
    EXPECT_EQ(4, owner->Count());
    pList->Release();
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, pSource->AggregatedQueryInterface(uuidT<IPing>::uuid(), &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_NOINTERFACE, owner->Inner()->AggregatedQueryInterface(uuidT<IPong>::uuid(), &pv));
  }
  EXPECT_EQ(1, owner->Count());
}
