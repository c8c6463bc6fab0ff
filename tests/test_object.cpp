/*
 * Tests the library's COM-style objects: counting, interface queries, aggregation, the smart
 * pointers that hold them, and two helpers for allocation sizes and GUIDs. Small classes implement
 * IFoo and IBar, and several of them append a mark to the shared g_log on destruction, so a test
 * reads there which objects died and in what order. A typical test creates an object with count 1,
 * passes it between pointers while checking the count, then clears them and compares the log.
 * Tests that compare the log clear it first, because other tests leave their marks behind.
 */
#include "quarn/quarn.h"

#include <gtest/gtest.h>

#include <string>

using namespace quarn;

namespace {

std::string g_log;

struct IFoo : IUnknown {
  virtual int Foo() = 0;
};
struct IBar : IUnknown {
  virtual int Bar() = 0;
};
// No class here lists this interface, so a query for it has to fail.
struct IMissing : IUnknown {};

}  // namespace

// The three identifiers differ only in their last digit, so a comparison that stopped early would
// confuse the interfaces.
QUARN_DEFINE_UUID(IFoo, "11111111-2222-3333-4444-555555555555");
QUARN_DEFINE_UUID(IBar, "11111111-2222-3333-4444-555555555556");
QUARN_DEFINE_UUID(IMissing, "11111111-2222-3333-4444-555555555557");

namespace {

// Both bases derive from IUnknown separately, so the object holds two IUnknown subobjects at
// different addresses. A query for IUnknown must settle on one pointer whichever interface it
// starts from.
class CoFooBar final : public IFoo, public IBar {
  QUARN_UNKNOWN_IMPL(CoFooBar)
 public:
  explicit CoFooBar(std::string name) : m_sName(std::move(name)) {}
  static CoPtr<IFoo> Create(std::string name) { return CreateInstance_<IFoo>(new CoFooBar(std::move(name))); }
  int Foo() override { return 1; }
  int Bar() override { return 2; }
  // Reads the count without changing it. Tests get here by casting the interface pointer down to
  // the class.
  LONG Count() const { return m_Unknown.GetRefCount_(); }

 protected:
  HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<IFoo, IBar>(this, riid, ppv); }

 private:
  // Being private, the destructor rules out stack objects and a delete from a test; the object
  // goes when its last reference is released.
  ~CoFooBar() { g_log += "~" + m_sName + " "; }
  std::string m_sName;
};

// An inner object that can live inside an outer one.
class CoInner final : public IAggregatedObject, public IBar {
  QUARN_AGGREGATABLE_UNKNOWN_IMPL(CoInner)
 public:
  // With an outer object, counting and IUnknown queries go to pOuter; with null the object stands
  // alone and counts for itself.
  explicit CoInner(IUnknown* pOuter) : m_Unknown(pOuter) {}
  ~CoInner() override { g_log += "~inner "; }
  int Bar() override { return 20; }

 protected:
  HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<IBar>(this, riid, ppv); }
};

class CoOuter final : public IFoo {
  QUARN_UNKNOWN_IMPL(CoOuter)
 public:
  // Members are built in declaration order, so m_Inner has to stay declared after the macro that
  // brings in m_Unknown, which is used here. The inner object adds nothing to the outer count: a
  // fresh CoOuter is expected to have count 1, and a counted back pointer would keep the pair
  // alive forever.
  CoOuter() : m_Inner(new CoInner(m_Unknown.GetUnknown_())) {}
  int Foo() override { return 10; }
  LONG Count() const { return m_Unknown.GetRefCount_(); }

 protected:
  // IFoo is answered by this object; m_Inner is passed along so that IBar can be answered by the
  // inner one.
  HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceAggregate_<IFoo>(this, riid, ppv, m_Inner); }

 private:
  // The body runs before the members are destroyed, which is why the log reads "~outer " and then
  // "~inner ".
  ~CoOuter() { g_log += "~outer "; }
  AggregatedInner m_Inner;
};

}  // namespace

TEST(Object, FactoryResultHasCountOneAndOneReleaseDestroysIt) {
  g_log.clear();
  CoPtr<IFoo> p = CoFooBar::Create("a");
  IFoo* raw = p.Get();
  EXPECT_EQ(1u, raw->AddRef() - 1);  // count was 1
  // Undoes the AddRef above (2 back to 1), so that the Clear below is the release that reaches 0.
  raw->Release();
  p.Clear();
  EXPECT_EQ("~a ", g_log);
}

TEST(Object, QueryInterfaceKeepsIdentityAndRefusesUnknownIdentifiers) {
  CoPtr<IFoo> pFoo = CoFooBar::Create("b");
  CoPtr<IBar> pBar(pFoo);
  EXPECT_EQ(2, pBar->Bar());
  IUnknown* u1 = nullptr;
  IUnknown* u2 = nullptr;
  // COM identity rule: asking for IUnknown through any interface of one object gives the same
  // pointer. Each successful query also adds a reference, hence the two Release calls below.
  ASSERT_EQ(S_OK, pFoo->QueryInterface(uuidT<IUnknown>::uuid(), reinterpret_cast<void**>(&u1)));
  ASSERT_EQ(S_OK, pBar->QueryInterface(uuidT<IUnknown>::uuid(), reinterpret_cast<void**>(&u2)));
  EXPECT_EQ(u1, u2);
  u1->Release();
  u2->Release();

  // Starts as a non-null dummy, so the null check below proves that the failed query wrote to it.
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, pFoo->QueryInterface(uuidT<IMissing>::uuid(), &pv));
  EXPECT_EQ(nullptr, pv);
}

TEST(Object, CrossInterfaceConstruction) {
  CoPtr<IFoo> empty;
  // Converting an empty pointer gives an empty pointer; only an object that lacks the interface
  // raises the error tested below.
  CoPtr<IBar> fromEmpty(empty);
  EXPECT_TRUE(fromEmpty.IsEmpty());

  CoPtr<IFoo> pFoo = CoFooBar::Create("c");
  try {
    CoPtr<IMissing> p(pFoo);
    FAIL() << "no invalid-cast error";
  } catch (const InvalidCastException& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("IFoo *"));
    EXPECT_NE(std::string::npos, std::string(e.what()).find("IMissing *"));
  }
}

TEST(Object, EmptyPointerAccessRaisesNullDataNamingThePointerType) {
  CoPtr<IFoo> p;
  try {
    p->Foo();
    FAIL();
  } catch (const NullDataException& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("IFoo *'")) << e.what();
  }
  DPtr<IAggregatedObject> d;
  // The throw comes from the arrow on the empty pointer, before the call is made, so the null
  // out-parameter is never used.
  EXPECT_THROW(d->AggregatedQueryInterface(uuidT<IUnknown>::uuid(), nullptr), NullDataException);
}

TEST(Object, AssignmentCountsTheNewPointerBeforeReleasingTheOld) {
  g_log.clear();
  CoPtr<IFoo> a = CoFooBar::Create("a");
  CoPtr<IFoo> b = CoFooBar::Create("b");
  a = b;  // releases "a"
  EXPECT_EQ("~a ", g_log);
  CoPtr<IFoo>& alias = a;
  a = alias;  // self-assignment keeps the object
  // The two references are a and b, the same as before the self-assignment.
  EXPECT_EQ(2, static_cast<CoFooBar*>(a.Get())->Count());
  b.Clear();
  a.Clear();
  EXPECT_EQ("~a ~b ", g_log);
}

TEST(Object, AggregatedInnerSharesTheOuterCountAndDiesWithIt) {
  g_log.clear();
  CoPtr<IFoo> pOuter = CreateInstance_<IFoo>(new CoOuter);
  CoOuter* outer = static_cast<CoOuter*>(pOuter.Get());
  EXPECT_EQ(1, outer->Count());
  {
    CoPtr<IBar> pBar(pOuter);  // answered by the inner object
    EXPECT_EQ(20, pBar->Bar());
    EXPECT_EQ(2, outer->Count());
    // The inner object's IUnknown is the outer one.
    IUnknown* u1 = nullptr;
    IUnknown* u2 = nullptr;
    // Although pBar points into the inner object, this query is answered by the outer one, so both
    // results match.
    pBar->QueryInterface(uuidT<IUnknown>::uuid(), reinterpret_cast<void**>(&u1));
    pOuter->QueryInterface(uuidT<IUnknown>::uuid(), reinterpret_cast<void**>(&u2));
    EXPECT_EQ(u1, u2);
    u1->Release();
    u2->Release();
  }
  // pBar gave its reference back at the end of the block, and that reference was counted on the
  // outer object.
  EXPECT_EQ(1, outer->Count());
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, pOuter->QueryInterface(uuidT<IMissing>::uuid(), &pv));  // neither side has it
  EXPECT_EQ(nullptr, pv);
  EXPECT_EQ(1, outer->Count());
  pOuter.Clear();
  EXPECT_EQ("~outer ~inner ", g_log);
}

TEST(Object, AggregatedInnerWithoutAnObjectAnswersNothing) {
  AggregatedInner inner;
  EXPECT_TRUE(inner.IsEmpty());
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, inner.Query(uuidT<IBar>::uuid(), &pv));
  EXPECT_EQ(nullptr, pv);
  EXPECT_EQ(E_POINTER, inner.Query(uuidT<IBar>::uuid(), nullptr));

  // Reset deletes the object held so far, once.
  g_log.clear();
  inner.Reset(new CoInner(nullptr));
  // The second Reset deletes the first object, giving one "~inner "; the new one lives until the
  // empty Reset below.
  inner.Reset(new CoInner(nullptr));
  EXPECT_EQ("~inner ", g_log);
  inner.Reset();
  EXPECT_EQ("~inner ~inner ", g_log);
}

TEST(Object, EveryCountedPointerOffersTheSameOperations) {
  g_log.clear();
  CoPtr<IFoo> pFoo = CoFooBar::Create("e");
  CoFooBar* object = static_cast<CoFooBar*>(pFoo.Get());
  CoPtrC<IFoo> a(pFoo);
  CoPtrC<IFoo> b;
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_TRUE(a == b);
  // One reference each for pFoo, a and b.
  EXPECT_EQ(3, object->Count());
  b = nullptr;
  EXPECT_EQ(2, object->Count());
  // Adopting takes no reference; detaching hands it over.
  b.Attach(a.Detach());
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(2, object->Count());
  // Receive empties the pointer and yields the slot an out-parameter fills.
  const IFoo** slot = b.Receive();
  EXPECT_EQ(1, object->Count());
  *slot = pFoo.Get();
  // The raw write through the slot counts nothing, but b will release what it holds, so its
  // reference is added by hand.
  pFoo.Get()->AddRef();
  EXPECT_EQ(2, object->Count());
  // Moving transfers pFoo's reference and leaves the count at 2; the two Clear calls below then
  // take it to 0.
  CoPtrC<IFoo> moved(std::move(pFoo));
  EXPECT_TRUE(pFoo.IsEmpty());
  moved.Clear();
  b.Clear();
  EXPECT_EQ("~e ", g_log);

  // DPtr owns without counting: assigning null deletes the object.
  DPtr<IAggregatedObject> d(new CoInner(nullptr));
  d = nullptr;
  EXPECT_EQ("~e ~inner ", g_log);
}

namespace {

struct ICounted {
  virtual LONG AddRef() = 0;
  virtual LONG Release() = 0;
  virtual ~ICounted() = default;
};

class Counted final : public ICounted {
  QUARN_PLAIN_REFCOUNT_IMPL()
 public:
  explicit Counted(LONG* pSeen) : m_pSeen(pSeen) {}
  ~Counted() override {
    // Counting done by the destructor's own work must not destroy it again.
    AddRef();
    Release();
    *m_pSeen = GetRefCount_();
  }

 private:
  // Written by the destructor, so the variable it points to must outlive the object.
  LONG* m_pSeen;
};

}  // namespace

TEST(Object, PlainCountedObjectStores0xFFFFWhenItDies) {
  LONG seen = 0;
  RefPtr<ICounted> p(new Counted(&seen), false);
  RefPtr<ICounted> q = p;
  // p, q and this call make three, so p accounts for exactly one count when built with false.
  EXPECT_EQ(3, q->AddRef());
  EXPECT_EQ(2, q->Release());
  q.Clear();
  EXPECT_EQ(0, seen);
  p.Clear();
  // The count already stands at 0xFFFF when the destructor body runs. Its AddRef and Release go to
  // 0x10000 and back, never reaching 0, so no second destruction starts.
  EXPECT_EQ(0xFFFF, seen);
}

namespace {

// A COM object whose destructor hands itself around once more.
class CoSelfCounting final : public IFoo {
  QUARN_UNKNOWN_IMPL(CoSelfCounting)
 public:
  explicit CoSelfCounting(LONG* pSeen) : m_pSeen(pSeen) {}
  int Foo() override { return 0; }

 protected:
  HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<IFoo>(this, riid, ppv); }

 private:
  ~CoSelfCounting() {
    // This pair would bring a count of 0 to 1 and back to 0, destroying the object again. With the
    // count parked at 1 it goes to 2 and back to 1.
    AddRef();
    Release();
    *m_pSeen = m_Unknown.GetRefCount_();
    g_log += "~self ";
  }
  LONG* m_pSeen;
};

}  // namespace

TEST(Object, ComObjectCountedByItsOwnDestructorDiesOnce) {
  g_log.clear();
  LONG seen = 0;
  CoPtr<IFoo> p = CreateInstance_<IFoo>(new CoSelfCounting(&seen));
  p.Clear();
  EXPECT_EQ(1, seen);  // parked at 1, not back to 0
  EXPECT_EQ("~self ", g_log);
}

TEST(Object, AlignedAllocByteCountRoundsUpToTheGranule) {
  // Sizes round up to a multiple of 16: 1 becomes 16, an exact 16 stays, 17 becomes 32 and 0 stays
  // 0.
  EXPECT_EQ(16, GetAlignedAllocByteCount(1));
  EXPECT_EQ(16, GetAlignedAllocByteCount(16));
  EXPECT_EQ(32, GetAlignedAllocByteCount(17));
  EXPECT_EQ(0, GetAlignedAllocByteCount(0));
}

TEST(Object, GuidsParseInComLayout) {
  constexpr GUID g = MakeGUID("3F4DACA4-160D-11D2-A8E9-00104B365C9F");
  EXPECT_EQ(0x3F4DACA4u, g.Data1);
  EXPECT_EQ(0x160D, g.Data2);
  EXPECT_EQ(0x11D2, g.Data3);
  // The last eight bytes keep their written order, from A8 to 9F, unlike the integer fields before
  // them, whose bytes follow the machine's order.
  EXPECT_EQ(0xA8, g.Data4[0]);
  EXPECT_EQ(0x9F, g.Data4[7]);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&g);
  EXPECT_EQ(0xA4, bytes[0]);  // little-endian first field
  EXPECT_TRUE(IsEqualGUID(g, MakeGUID("3F4DACA4-160D-11D2-A8E9-00104B365C9F")));
  EXPECT_FALSE(IsEqualGUID(g, uuidT<IUnknown>::uuid()));
}

TEST(Object, AggregatableObjectStandingAloneCountsForItself) {
  g_log.clear();
  CoPtr<IBar> pBar = CreateInstance_<IBar>(new CoInner(nullptr));
  CoInner* inner = static_cast<CoInner*>(pBar.Get());
  IUnknown* u = nullptr;
  ASSERT_EQ(S_OK, pBar->QueryInterface(uuidT<IUnknown>::uuid(), reinterpret_cast<void**>(&u)));
  EXPECT_NE(static_cast<void*>(u), static_cast<void*>(pBar.Get()));  // its own IUnknown, the counting member
  EXPECT_EQ(3u, u->AddRef());                                        // pBar, the query and this one
  // Two releases, one for the AddRef above and one for the query, leave only pBar's reference.
  u->Release();
  u->Release();
  void* pv = nullptr;
  EXPECT_EQ(S_OK, inner->AggregatedQueryInterface(uuidT<IBar>::uuid(), &pv));
  // The query stored an IBar pointer in pv, so it must be cast back to IBar. CoInner has another
  // base as well, and its own address may differ.
  static_cast<IBar*>(pv)->Release();
  pBar.Clear();
  EXPECT_EQ("~inner ", g_log);
}

TEST(Object, AggregatedUnknownForwardsEverythingToTheControllingObject) {
  g_log.clear();
  CoPtr<IFoo> pFoo = CoFooBar::Create("ctl");
  CoFooBar* object = static_cast<CoFooBar*>(pFoo.Get());
  {
    // Takes no reference of its own: the first AddRef through it gives 2, which is pFoo's plus
    // that one. Its end must not release anything either, as the empty log after the block shows.
    AggregatedUnknown embedded(pFoo.Get());
    EXPECT_EQ(2u, embedded.AddRef());
    IBar* pBar = nullptr;
    EXPECT_EQ(S_OK, embedded.QueryInterface(uuidT<IBar>::uuid(), reinterpret_cast<void**>(&pBar)));
    EXPECT_EQ(3, object->Count());
    pBar->Release();
    EXPECT_EQ(1u, embedded.Release());
  }
  EXPECT_EQ("", g_log);
  pFoo.Clear();
  EXPECT_EQ("~ctl ", g_log);
}

TEST(Object, EveryHolderNamesTheTypeItHoldsWhenEmpty) {
  const auto messageOf = [](auto f) {
    try {
      f();
    } catch (const NullDataException& e) {
      return std::string(e.what());
    }
    // Returned when nothing was thrown. It contains none of the searched names, so a missing
    // exception fails the test.
    return std::string("<no exception>");
  };
  EXPECT_NE(std::string::npos, messageOf([] { (void)*CoPtrC<IFoo>(); }).find("IFoo const *'"));
  EXPECT_NE(std::string::npos, messageOf([] { RefPtr<ICounted>()->AddRef(); }).find("ICounted *'"));
  // Library types are named without their namespace, as a host writes them.
  EXPECT_NE(std::string::npos, messageOf([] {
                                 DPtr<IAggregatedObject>()->AggregatedQueryInterface(uuidT<IUnknown>::uuid(), nullptr);
                               }).find("'IAggregatedObject *'"));

  CoPtr<IFoo> pFoo = CoFooBar::Create("d");
  CoPtrC<IFoo> pConst(pFoo);
  // The const pointer converts under the same rules: a missing interface throws, an available one
  // gives a filled pointer.
  EXPECT_THROW(CoPtrC<IMissing> p(pConst), InvalidCastException);
  CoPtrC<IBar> pBar(pConst);
  EXPECT_FALSE(pBar.IsEmpty());
}

TEST(Object, StreamPointersAreNamedAsHostsWriteThem) {
  try {
    CoPtr<ITextWriteStreamA> p;
    p->NewLine();
    FAIL();
  } catch (const NullDataException& e) {
    // This was "TextWriteStreamT<char> *": an alias has no type information.
    EXPECT_NE(std::string::npos, std::string(e.what()).find("'ITextWriteStreamA *'")) << e.what();
  }
}

// Each pointer is its one raw pointer and nothing more.
static_assert(sizeof(CoPtr<IFoo>) == sizeof(void*) && sizeof(CoPtrC<IFoo>) == sizeof(void*) &&
              sizeof(RefPtr<ICounted>) == sizeof(void*) && sizeof(DPtr<IAggregatedObject>) == sizeof(void*));
