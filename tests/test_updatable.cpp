/*
 * Drives the object from CreateUpdatable() through brackets, changes and observer attachment, and
 * compares the order of the calls its observers receive with an expected log. An observer's
 * callbacks pass through Rec() or Rec2() into one Recorder, which logs the event, checks the
 * argument and then runs an optional hook. Hooks let a test call back into the object, throw, or
 * alter the observer set in the middle of a notification. The fixture creates the object first and
 * asks it for its event source, so both handles reach the same object. The closing tests embed the
 * object in an owner that forwards interface queries to it, and count references.
 */
#include "quarn/updatable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/quarn.h"

using namespace quarn;

namespace {

using Log = std::vector<std::string>;

// Takes views so that literals, strings and the event argument can be mixed in one list. The views
// need to live only for the call, since the result owns its characters.
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string s;
  for (std::string_view piece : pieces) s.append(piece);
  return s;
}

// What every observer writes: "name:event". Events of IUpdatableEvents are
// begin, changed, end; those of IUpdatableEvents2 carry a 2 or name the
// outer bracket.
struct Recorder {
  // Not owned and not checked for null: it must be set before the first event and outlive the last
  // one.
  Log* m_pLog = nullptr;
  std::string m_sName;
  IUpdatable* m_pExpected = nullptr;  // the argument every call must pass
  // Runs after the event is logged, so a hook that throws or re-enters the object still leaves its
  // own entry ahead of whatever it causes.
  std::function<void(std::string_view event, IUpdatable* p)> m_Hook;

  void Record(std::string_view event, IUpdatable* p) {
    m_pLog->push_back(Cat({m_sName, ":", event}));
    if (m_pExpected != nullptr) {
      EXPECT_EQ(m_pExpected, p) << m_sName << ":" << event;
    }
    if (m_Hook) m_Hook(event, p);
  }
};

// Both event interfaces declare OnBeginUpdate, OnChanged and OnEndUpdate with the same signature.
// One class overriding them for both could not tell which interface was called, so each gets a
// part of its own and logs different words, such as "changed" and "changed2".
class Events1Part : public IUpdatableEvents {
 public:
  void STDMETHODCALLTYPE OnBeginUpdate(IUpdatable* p) override { Rec().Record("begin", p); }
  void STDMETHODCALLTYPE OnChanged(IUpdatable* p) override { Rec().Record("changed", p); }
  void STDMETHODCALLTYPE OnEndUpdate(IUpdatable* p) override { Rec().Record("end", p); }

 protected:
  ~Events1Part() = default;
  virtual Recorder& Rec() = 0;
};

class Events2Part : public IUpdatableEvents2 {
 public:
  void STDMETHODCALLTYPE OnAfterOuterUpdate(IUpdatable* p) override { Rec2().Record("afterOuter", p); }
  void STDMETHODCALLTYPE OnBeforeOuterEndUpdate(IUpdatable* p) override { Rec2().Record("beforeOuterEnd", p); }
  void STDMETHODCALLTYPE OnBeforeOuterUpdate(IUpdatable* p) override { Rec2().Record("beforeOuter", p); }
  void STDMETHODCALLTYPE OnBeginOuterUpdate(IUpdatable* p) override { Rec2().Record("beginOuter", p); }
  void STDMETHODCALLTYPE OnBeginUpdate(IUpdatable* p) override { Rec2().Record("begin2", p); }
  void STDMETHODCALLTYPE OnChanged(IUpdatable* p) override { Rec2().Record("changed2", p); }
  void STDMETHODCALLTYPE OnEndUpdate(IUpdatable* p) override { Rec2().Record("end2", p); }

 protected:
  ~Events2Part() = default;
  // Observer returns the same Recorder here as from Rec(), so calls through either interface share
  // one name, one hook and one log.
  virtual Recorder& Rec2() = 0;
};

// Bits, tested with & in QueryInterface_: kBoth is 1 | 2 = 3.
enum Kinds { kEvents1 = 1, kEvents2 = 2, kBoth = 3, kNeither = 0 };

// An observer that answers the event interfaces it is told to.
class Observer final : public Events1Part, public Events2Part {
  QUARN_UNKNOWN_IMPL(Observer)

 public:
  // Passing false adopts the reference the new object starts with. Adding another would leave the
  // count at 2 where a later test expects 1.
  static CoPtr<Observer> Create(Log* pLog, std::string name, int kinds) {
    return CoPtr<Observer>(new Observer(pLog, std::move(name), kinds), false);
  }
  // Takes the IUnknown from m_Unknown instead of querying for it, so even a kNeither observer can
  // be offered to AttachSink. Passing true adds a reference for the returned pointer.
  CoPtr<IUnknown> Unknown() { return CoPtr<IUnknown>(m_Unknown.GetUnknown_(), true); }
  Recorder m_Recorder;
  LONG GetRefCount() const { return m_Unknown.GetRefCount_(); }

  // With kBoth a miss in the first list falls through to the second, whose result is final. With
  // kEvents1 alone, a query for IUpdatableEvents2 misses the first list, skips the second and ends
  // with a null pointer and E_NOINTERFACE.
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    if ((m_nKinds & kEvents1) != 0 && QueryInterfaceList_<IUpdatableEvents>(this, riid, ppv) == S_OK) return S_OK;
    if ((m_nKinds & kEvents2) != 0) return QueryInterfaceList_<IUpdatableEvents2>(this, riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  Observer(Log* pLog, std::string name, int kinds) : m_nKinds(kinds) {
    m_Recorder.m_pLog = pLog;
    m_Recorder.m_sName = std::move(name);
  }
  ~Observer() = default;
  Recorder& Rec() override { return m_Recorder; }
  Recorder& Rec2() override { return m_Recorder; }

  int m_nKinds;
};

class Updatables : public ::testing::Test {
 protected:
  // Declared first and therefore destroyed last, so observers still have a log while the object
  // below goes away.
  Log m_Log;
  IUpdatablePtr m_pUpdatable = CreateUpdatable();
  // Initialised from m_pUpdatable, so it has to stay below it. It holds a reference of its own to
  // the object.
  CoPtr<IUpdatableEventsSource> m_pSource{m_pUpdatable};

  // Sets the expected argument before attaching, so that no call goes unchecked. The returned
  // pointer is the test's own reference, apart from whatever the source holds.
  CoPtr<Observer> Attached(const char* name, int kinds) {
    CoPtr<Observer> p = Observer::Create(&m_Log, name, kinds);
    p->m_Recorder.m_pExpected = m_pUpdatable.Get();
    m_pSource->AttachSink(p->Unknown());
    return p;
  }
  IUpdatable& U() { return *m_pUpdatable; }
};

}  // namespace

// Outside a bracket, Changed() raises the count to 1 while observers run and lowers it to 0
// afterwards. Observers therefore see IsUpdating() as true even though nobody called
// BeginUpdate().
TEST_F(Updatables, ChangedWhileIdleNotifiesAtOnceWithTheDepthRaised) {
  CoPtr<Observer> one = Attached("one", kEvents1), two = Attached("two", kEvents2);
  std::vector<int> depths;
  auto depth = [&](std::string_view, IUpdatable* p) {
    EXPECT_TRUE(p->IsUpdating());
    depths.push_back(p->GetUpdateCount());
  };
  one->m_Recorder.m_Hook = depth;
  two->m_Recorder.m_Hook = depth;
  U().Changed();
  EXPECT_EQ((Log{"one:changed", "two:changed2"}), m_Log);
  EXPECT_EQ((std::vector<int>{1, 1}), depths);
  EXPECT_EQ(0, U().GetUpdateCount());
}

// The cases run one after another on the same object and observers, so each has to end at depth 0
// with no change pending, or it would distort the next.
TEST_F(Updatables, BracketSequencesForBothObserverKinds) {
  CoPtr<Observer> one = Attached("one", kEvents1), two = Attached("two", kEvents2);
  struct {
    const char* name;
    std::function<void(IUpdatable&)> run;
    Log expected;
  } cases[] = {
      {"changes inside one bracket come once, after the end",
       [](IUpdatable& u) {
         // Depth goes 0 to 1, the three changes only mark the object as changed, and the end back
         // to 0 delivers them as one notification to each observer.
         u.BeginUpdate();
         u.Changed();
         u.Changed();
         u.Changed();
         u.EndUpdate();
       },
       {"two:beforeOuter", "two:beginOuter", "one:begin", "two:begin2", "one:end", "two:end2", "two:beforeOuterEnd",
        "one:changed", "two:changed2", "two:afterOuter"}},
      {"nested brackets: the outer events once, begin and end twice",
       [](IUpdatable& u) {
         // The outer events fire only on the steps 0 to 1 and 1 to 0, while the steps 1 to 2 and 2
         // to 1 give just begin and end. The change waits for depth 0.
         u.BeginUpdate();
         u.BeginUpdate();
         u.Changed();
         u.EndUpdate();
         u.EndUpdate();
       },
       {"two:beforeOuter", "two:beginOuter", "one:begin", "two:begin2", "one:begin", "two:begin2", "one:end",
        "two:end2", "one:end", "two:end2", "two:beforeOuterEnd", "one:changed", "two:changed2", "two:afterOuter"}},
      {"a bracket without changes",
       [](IUpdatable& u) {
         u.BeginUpdate();
         u.EndUpdate();
       },
       {"two:beforeOuter", "two:beginOuter", "one:begin", "two:begin2", "one:end", "two:end2", "two:beforeOuterEnd",
        "two:afterOuter"}},
      {"ResetChanged drops the pending change",
       [](IUpdatable& u) {
         // The mark set by Changed() is gone before the end, so the log equals that of a bracket
         // without changes; afterOuter still comes.
         u.BeginUpdate();
         u.Changed();
         u.ResetChanged();
         u.EndUpdate();
       },
       {"two:beforeOuter", "two:beginOuter", "one:begin", "two:begin2", "one:end", "two:end2", "two:beforeOuterEnd",
        "two:afterOuter"}},
      {"EndUpdate at depth 0 calls nobody", [](IUpdatable& u) { u.EndUpdate(); }, {}},
  };
  for (const auto& c : cases) {
    m_Log.clear();
    c.run(U());
    EXPECT_EQ(c.expected, m_Log) << c.name;
    // Also covers the unmatched EndUpdate(), which must leave the count at 0 and not take it to
    // -1.
    EXPECT_EQ(0, U().GetUpdateCount()) << c.name;
  }
}

TEST_F(Updatables, UpdateCountFollowsTheDepth) {
  std::vector<int> depths{U().GetUpdateCount()};
  U().BeginUpdate();
  depths.push_back(U().GetUpdateCount());
  U().BeginUpdate();
  depths.push_back(U().GetUpdateCount());
  EXPECT_TRUE(U().IsUpdating());
  U().EndUpdate();
  depths.push_back(U().GetUpdateCount());
  U().EndUpdate();
  depths.push_back(U().GetUpdateCount());
  EXPECT_FALSE(U().IsUpdating());
  EXPECT_EQ((std::vector<int>{0, 1, 2, 1, 0}), depths);
}

TEST_F(Updatables, ObserverWithBothInterfacesIsAttachedAsTheSecondOnly) {
  CoPtr<Observer> both = Attached("both", kBoth);
  // Attaching the same object a second time adds nothing: the change below is logged once, and a
  // single detach is enough to silence it.
  m_pSource->AttachSink(both->Unknown());
  U().Changed();
  EXPECT_EQ((Log{"both:changed2"}), m_Log);
  // Detached through another of its interfaces.
  m_pSource->DetachSink(CoPtr<IUnknown>(CoPtr<IUpdatableEvents>(both)));
  m_Log.clear();
  U().Changed();
  EXPECT_TRUE(m_Log.empty());
  // Detaching again, or something never attached, is ignored.
  m_pSource->DetachSink(both->Unknown());
  m_pSource->DetachSink(Observer::Create(&m_Log, "stranger", kEvents1)->Unknown());
}

TEST_F(Updatables, ObserverWithoutEventInterfacesIsAnInvalidCast) {
  CoPtr<Observer> neither = Observer::Create(&m_Log, "neither", kNeither);
  try {
    m_pSource->AttachSink(neither->Unknown());
    ADD_FAILURE() << "attached an object without event interfaces";
  } catch (const InvalidCastException& e) {
    // The message has to name both sides of the failed cast, the type given and the type wanted.
    EXPECT_NE(std::string::npos, e.GetMessage().find("'IUnknown *'")) << e.GetMessage();
    EXPECT_NE(std::string::npos, e.GetMessage().find("'IUpdatableEvents *'")) << e.GetMessage();
  }
  EXPECT_THROW(m_pSource->DetachSink(neither->Unknown()), InvalidCastException);
  // Unlike an object of the wrong kind, a null pointer is accepted by both calls and has no
  // effect.
  m_pSource->AttachSink(CoPtr<IUnknown>());
  m_pSource->DetachSink(CoPtr<IUnknown>());
  U().Changed();
  EXPECT_TRUE(m_Log.empty());
  // No reference is kept.
  EXPECT_EQ(1, neither->GetRefCount());
}

// During an immediate notification the depth is already 1, so a nested Changed() only leaves a
// mark. Nothing delivers that mark when the notification returns; the end of the next bracket
// does, even though no change was made inside it.
TEST_F(Updatables, ChangedFromAnImmediateNotificationWaitsForTheNextBracket) {
  CoPtr<Observer> one = Attached("one", kEvents1);
  one->m_Recorder.m_Hook = [](std::string_view event, IUpdatable* p) {
    if (event == "changed") p->Changed();
  };
  U().Changed();
  EXPECT_EQ((Log{"one:changed"}), m_Log);
  // Left in place, the hook would call Changed() again from the delivered change, where the depth
  // is 0, and add another entry to the log.
  one->m_Recorder.m_Hook = nullptr;
  U().BeginUpdate();
  U().EndUpdate();
  EXPECT_EQ((Log{"one:changed", "one:begin", "one:end", "one:changed"}), m_Log);
}

TEST_F(Updatables, ChangedFromTheDeliveredChangeNotifiesAtOnce) {
  CoPtr<Observer> one = Attached("one", kEvents1);
  bool bAgain = true;
  one->m_Recorder.m_Hook = [&](std::string_view event, IUpdatable* p) {
    if (event != "changed" || !bAgain) return;
    EXPECT_FALSE(p->IsUpdating());
    // Cleared before the nested call, which re-enters this hook at depth 1. With the flag still
    // set, the IsUpdating() check above would fail there.
    bAgain = false;
    p->Changed();
  };
  U().BeginUpdate();
  U().Changed();
  U().EndUpdate();
  EXPECT_EQ((Log{"one:begin", "one:end", "one:changed", "one:changed"}), m_Log);
}

TEST_F(Updatables, ExceptionFromAnObserverLeavesTheDepthWhereItGot) {
  CoPtr<Observer> one = Attached("one", kEvents1);
  std::string failOn;
  // Captures failOn by reference, so each assignment below picks the next event to throw from
  // without replacing the hook.
  one->m_Recorder.m_Hook = [&](std::string_view event, IUpdatable*) {
    if (event == failOn) throw std::runtime_error("observer failed");
  };
  failOn = "begin";
  EXPECT_THROW(U().BeginUpdate(), std::runtime_error);
  // The count is raised before observers hear "begin", so the bracket is open although
  // BeginUpdate() threw, and it still needs an EndUpdate().
  EXPECT_EQ(1, U().GetUpdateCount());
  failOn = "end";
  EXPECT_THROW(U().EndUpdate(), std::runtime_error);
  // Observers hear "end" before the count is lowered, so a throw there leaves the bracket open and
  // EndUpdate() can be called again.
  EXPECT_EQ(1, U().GetUpdateCount());
  failOn = "";
  U().EndUpdate();
  EXPECT_EQ(0, U().GetUpdateCount());
  failOn = "changed";
  EXPECT_THROW(U().Changed(), std::runtime_error);
  // The temporary raise to 1 around an immediate notification is undone even when an observer
  // throws.
  EXPECT_EQ(0, U().GetUpdateCount());
}

TEST_F(Updatables, DestroyingTheObjectInsideABracketCallsNobody) {
  CoPtr<Observer> one = Attached("one", kEvents1), two = Attached("two", kEvents2);
  U().BeginUpdate();
  U().Changed();
  // Drops the entries of the opening bracket, so that whatever is logged from here on comes from
  // the destruction.
  m_Log.clear();
  // Both handles hold a reference, so the object goes away only once the second is cleared, with
  // the bracket open and a change pending.
  m_pSource.Clear();
  m_pUpdatable.Clear();
  EXPECT_TRUE(m_Log.empty());
}

// ---------------------------------------------------------------------------
// Observers that change the observer sets during a pass.

TEST_F(Updatables, ObserverDetachedBeforeThePassReachesItIsNotCalled) {
  CoPtr<Observer> a = Attached("a", kEvents1), b = Attached("b", kEvents1);
  // Whichever is called first detaches the other and drops it: the pass
  // must neither call it nor touch its freed memory.
  auto detachOther = [&](CoPtr<Observer>& other) {
    return [&](std::string_view, IUpdatable*) {
      if (other.IsEmpty()) return;
      // The detach has to come before the Clear(), because it needs the other observer alive to
      // obtain its IUnknown.
      m_pSource->DetachSink(other->Unknown());
      other.Clear();
    };
  };
  a->m_Recorder.m_Hook = detachOther(b);
  b->m_Recorder.m_Hook = detachOther(a);
  U().Changed();
  EXPECT_EQ(1u, m_Log.size());
  // Exactly one observer survives, but the test leaves open which, so it does not depend on the
  // order of calls within a pass.
  EXPECT_TRUE(a.IsEmpty() != b.IsEmpty());
}

TEST_F(Updatables, ObserversAttachedDuringAPassWaitForTheNextOne) {
  std::vector<CoPtr<Observer>> observers;
  for (int i = 0; i < 3; ++i) observers.push_back(Attached(Cat({"old", std::to_string(i)}).c_str(), kEvents2));
  // Attaching many grows the set (a rehash) under the running pass.
  observers[0]->m_Recorder.m_Hook = [&](std::string_view, IUpdatable*) {
    // Lets only the first pass attach. Otherwise the second pass would grow the set again, and the
    // final state would no longer be 3 + 100 = 103 observers.
    if (observers.size() > 3) return;
    for (int i = 0; i < 100; ++i) observers.push_back(Attached(Cat({"new", std::to_string(i)}).c_str(), kEvents2));
  };
  U().Changed();
  EXPECT_EQ(3u, m_Log.size());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(1, std::count(m_Log.begin(), m_Log.end(), Cat({"old", std::to_string(i), ":changed2"})));
  m_Log.clear();
  U().Changed();
  EXPECT_EQ(103u, m_Log.size());
}

TEST_F(Updatables, ObserverMayDetachItselfAndOthersAndAttachThemAgain) {
  CoPtr<Observer> a = Attached("a", kEvents1), b = Attached("b", kEvents1), c = Attached("c", kEvents1);
  // Each call detaches and re-attaches everybody: every observer is still
  // called once per pass.
  auto shuffle = [&](std::string_view, IUpdatable*) {
    for (Observer* o : {a.Get(), b.Get(), c.Get()}) m_pSource->DetachSink(o->Unknown());
    for (Observer* o : {c.Get(), b.Get(), a.Get()}) m_pSource->AttachSink(o->Unknown());
  };
  for (Observer* o : {a.Get(), b.Get(), c.Get()}) o->m_Recorder.m_Hook = shuffle;
  U().Changed();
  // Three entries mean that an observer already called is not called again after being
  // re-attached, and that one still waiting keeps its turn.
  ASSERT_EQ(3u, m_Log.size());
  for (const char* name : {"a:changed", "b:changed", "c:changed"})
    EXPECT_EQ(1, std::count(m_Log.begin(), m_Log.end(), name)) << name;
}

// ---------------------------------------------------------------------------
// Aggregation.

namespace {

// Adds no methods; it gives the owner an interface that the embedded object does not have, so that
// the way back from inner to outer can be tested.
struct IOwner : public IUnknown {
 protected:
  ~IOwner() = default;
};

}  // namespace

QUARN_DEFINE_UUID(IOwner, "2C6A9F14-7B3E-4D85-A0C1-5E8F2D7B9A63");

namespace {

class Owner final : public IOwner {
  QUARN_UNKNOWN_IMPL(Owner)

 public:
  static CoPtr<IOwner> Create() { return CreateInstance_<IOwner>(new Owner); }
  static int s_nDestroyed;

  // The owner's own interfaces are tried first, and only E_NOINTERFACE passes the query on.
  // IUpdatable, for instance, misses the list and is answered by the embedded object.
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<IOwner>(this, riid, ppv);
    if (hr == E_NOINTERFACE) hr = m_pUpdatable->AggregatedQueryInterface(riid, ppv);
    return hr;
  }

 private:
  // Hands over the owner's IUnknown as the outer object, which is how a query on the inner
  // interfaces can lead back to IOwner.
  Owner() : m_pUpdatable(CreateUpdatable(m_Unknown.GetUnknown_())) {}
  ~Owner() { ++s_nDestroyed; }
  DPtr<IAggregatedObject> m_pUpdatable;
};

int Owner::s_nDestroyed = 0;

}  // namespace

TEST(UpdatableAggregation, OwnerAnswersTheInterfacesAndKeepsTheCount) {
  Log log;
  // The counter is shared by the whole program, so the test compares with its value on entry, not
  // with zero.
  const int nBefore = Owner::s_nDestroyed;
  {
    CoPtr<IOwner> owner = Owner::Create();
    IUpdatablePtr u{owner};
    CoPtr<IUpdatableEventsSource> source{owner};
    // Back to the owner from the inner object's interfaces.
    CoPtr<IOwner> back{u};
    // Asking the inner interface for IOwner must give the very pointer the test started from, not
    // a second object.
    EXPECT_EQ(owner.Get(), back.Get());
    CoPtr<Observer> o = Observer::Create(&log, "o", kEvents2);
    o->m_Recorder.m_pExpected = u.Get();
    source->AttachSink(o->Unknown());
    u->BeginUpdate();
    u->Changed();
    u->EndUpdate();
    EXPECT_EQ(
        (Log{"o:beforeOuter", "o:beginOuter", "o:begin2", "o:end2", "o:beforeOuterEnd", "o:changed2", "o:afterOuter"}),
        log);
    source->DetachSink(o->Unknown());
  }
  EXPECT_EQ(nBefore + 1, Owner::s_nDestroyed);
}

TEST(UpdatableAggregation, StandAloneObjectHoldsOneReferenceAndNoClass) {
  IUpdatablePtr u = CreateUpdatable();
  // Starts out non-null, so that the null check after the failed query proves the query cleared
  // it.
  void* pv = &pv;
  EXPECT_EQ(E_NOINTERFACE, u->QueryInterface(uuidT<IUpdatableEvents>::uuid(), &pv));
  EXPECT_EQ(nullptr, pv);
  CoPtr<IUnknown> unknown{u};
  // One reference in u, one in unknown and the one just added make 3.
  EXPECT_EQ(3u, u->AddRef());
  u->Release();
  unknown.Clear();
  // The last reference destroys it (the sanitizers check that it is freed once).
  EXPECT_EQ(0u, u.Detach()->Release());
}
