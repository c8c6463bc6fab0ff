/*
 * Tests how messages travel from a broadcaster to its bound receivers, and how message,
 * broadcaster and receiver objects behave as parts of an outer COM-style object. Node carries one
 * broadcaster and one receiver; its callbacks append to a shared log and then run a per-phase
 * hook, through which a test unbinds, nests, throws or destroys in the middle of a pass. The
 * broadcasting tests then compare the log, the link counts on both sides and the reference counts.
 * Receiver order within a pass is left open, so tests that depend on who comes first work it out
 * from the log or put the same hook on each candidate.
 */
#include "quarn/broadcasters.h"
#include "quarn/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <initializer_list>
#include <vector>

#include "quarn/quarn.h"
#include "support/expect_assert.h"

using namespace quarn;
using namespace quarn::Messages_;

namespace {

// Handed to the shared helper with each expected expression, so the binding, enabling and iterator
// assertions are all looked for under this one module name.
constexpr const char* kModule = "source\\quarn_comessages";

template <class F>
void ExpectAssert(F f, const char* expression) {
  quarn_test::ExpectAssert(f, expression, kModule);
}

struct ITestNode : public IUnknown {
 protected:
  // Protected and non-virtual, so nobody can delete a node through the interface; its lifetime is
  // ended by Release alone.
  ~ITestNode() = default;
};

}  // namespace

QUARN_DEFINE_UUID(ITestNode, "6B1D2E77-0C55-4F3A-9E61-3D0B7A9C1E42");

namespace {

using Log = std::vector<std::string>;

// Joins pieces (g++ 12 warns falsely on chains of std::string operator+).
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string s;
  for (std::string_view piece : pieces) s.append(piece);
  return s;
}
// The values index both kPhaseNames and Node::m_Hooks, and their order is the order of the passes.
// A new phase needs an entry in the name table and a larger hook array.
enum Phase { kPre, kBefore, kReceive, kAfter, kPost };
const char* const kPhaseNames[] = {"pre", "before", "receive", "after", "post"};

// An outer object with a broadcaster and a receiver as parts. Every
// callback logs "name:phase:id" and then runs the hook of its phase.
class Node final : public ITestNode {
  QUARN_UNKNOWN_IMPL(Node)

 public:
  using Hook = std::function<void(Node&, const IMessagePtr&)>;

  // The false takes over the reference the new object starts with, so the count is 1 on return.
  // Passing true would add a second one that nobody releases.
  static CoPtr<Node> Create(Log* pLog, std::string name) { return CoPtr<Node>(new Node(pLog, std::move(name)), false); }

  CoBroadcaster m_Broadcaster;
  CoReceiver m_Receiver;
  Hook m_Hooks[5];
  // Counts destructor runs over all nodes and is not reset, so a test has to compare against a
  // value it saved earlier.
  static int s_nDestroyed;

  // Here the true adds a reference, because the returned pointer will release one when it goes
  // away. That reference is counted on the node, not on the receiver part.
  IReceiverPtr ReceiverPtr() { return IReceiverPtr(&m_Receiver, true); }
  void BindTo(CoBroadcaster& b, bool bind = true) { b.BindReceiver(ReceiverPtr(), bind); }
  // One count serves the node and both of its parts, since the parts are built on the node's own
  // unknown.
  LONG GetRefCount() const { return m_Unknown.GetRefCount_(); }
  const std::string& Name() const { return m_sName; }

  // Tries the node's own interface, then the broadcaster, then the receiver. Only E_NOINTERFACE
  // moves on to the next candidate; success or another error is returned at once. The parts answer
  // just for themselves here, so the search does not come back to the node.
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<ITestNode>(this, riid, ppv);
    if (hr == E_NOINTERFACE) hr = m_Broadcaster.QueryInterface_(riid, ppv);
    if (hr == E_NOINTERFACE) hr = m_Receiver.QueryInterface_(riid, ppv);
    return hr;
  }

 private:
  // The delivery callback goes in through the receiver's constructor, while the other four are
  // assigned afterwards. The log pointer and the name are initialised after both parts, so no
  // callback may run while the parts are being constructed.
  Node(Log* pLog, std::string name)
      : m_Broadcaster(m_Unknown.GetUnknown_()),
        m_Receiver(m_Unknown.GetUnknown_(), MessageCallback(this, &Node::OnReceive)),
        m_pLog(pLog),
        m_sName(std::move(name)) {
    m_Receiver.m_OnPreBroadcast = MessageCallback(this, &Node::OnPre);
    m_Receiver.m_OnBeforeBroadcast = MessageCallback(this, &Node::OnBefore);
    m_Receiver.m_OnAfterBroadcast = MessageCallback(this, &Node::OnAfter);
    m_Receiver.m_OnPostBroadcast = MessageCallback(this, &Node::OnPost);
  }
  ~Node() { ++s_nDestroyed; }

  // The entry is written before the hook runs, so it is in the log even if the hook throws or
  // tears things down. Node "a" in kBefore with message 7 gives "a:before:7"; an empty message
  // pointer is logged with identifier 0.
  void On(Phase phase, const IMessagePtr& message) {
    m_pLog->push_back(
        Cat({m_sName, ":", kPhaseNames[phase], ":", std::to_string(message.IsEmpty() ? 0 : message->GetID())}));
    if (m_Hooks[phase]) m_Hooks[phase](*this, message);
  }
  void OnPre(IMessagePtr m) { On(kPre, m); }
  void OnBefore(IMessagePtr m) { On(kBefore, m); }
  void OnReceive(IMessagePtr m) { On(kReceive, m); }
  void OnAfter(IMessagePtr m) { On(kAfter, m); }
  void OnPost(IMessagePtr m) { On(kPost, m); }

  Log* m_pLog;
  std::string m_sName;
};

int Node::s_nDestroyed = 0;

// A receiver that only counts what broadcasters tell it.
class CountingReceiver final : public IReceiver {
  QUARN_UNKNOWN_IMPL(CountingReceiver)

 public:
  static CoPtr<CountingReceiver> Create() { return CoPtr<CountingReceiver>(new CountingReceiver, false); }
  // m_nOther lumps the four phases around delivery together, so one complete broadcast adds 1 to
  // m_nReceived and 4 to m_nOther.
  int m_nAdded = 0, m_nRemoved = 0, m_nReceived = 0, m_nOther = 0;
  LONG GetRefCount() const { return m_Unknown.GetRefCount_(); }

  // The comma expression counts the call and then returns true, so the link is accepted.
  bool STDMETHODCALLTYPE AddBroadcaster(IBroadcaster*) override { return ++m_nAdded, true; }
  bool STDMETHODCALLTYPE RemoveBroadcaster(IBroadcaster*) override { return ++m_nRemoved, true; }
  void STDMETHODCALLTYPE DoAfterBroadcast(IMessagePtr) override { ++m_nOther; }
  void STDMETHODCALLTYPE DoBeforeBroadcast(IMessagePtr) override { ++m_nOther; }
  void STDMETHODCALLTYPE DoPostBroadcast(IMessagePtr) override { ++m_nOther; }
  void STDMETHODCALLTYPE DoPreBroadcast(IMessagePtr) override { ++m_nOther; }
  void STDMETHODCALLTYPE Receive(IMessagePtr) override { ++m_nReceived; }

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<IReceiver>(this, riid, ppv); }

 private:
  CountingReceiver() = default;
  ~CountingReceiver() = default;
};

// A message that is not a CoMessage: it has no visited sets.
class PlainMessage final : public IMessage {
  QUARN_UNKNOWN_IMPL(PlainMessage)

 public:
  static IMessagePtr Create(int id) { return CreateInstance_<IMessage>(new PlainMessage(id)); }
  int STDMETHODCALLTYPE GetID() const override { return m_nID; }
  // Answers for IMessage but not for IReceiverVisitor, which leaves a broadcaster no place to
  // record who was already visited.
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<IMessage>(this, riid, ppv); }

 private:
  explicit PlainMessage(int id) : m_nID(id) {}
  ~PlainMessage() = default;
  int m_nID;
};

// A plain outer object for aggregated messages.
class Outer final : public ITestNode {
  QUARN_UNKNOWN_IMPL(Outer)

 public:
  static CoPtr<Outer> Create() { return CoPtr<Outer>(new Outer, false); }
  IUnknown* GetUnknown() { return m_Unknown.GetUnknown_(); }
  LONG GetRefCount() const { return m_Unknown.GetRefCount_(); }
  // Owned by the outer object, yet its references are counted on that outer object. It is null
  // until a test sets it, because the message needs the outer's unknown for its construction.
  std::unique_ptr<CoMessage> m_pMessage;
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<ITestNode>(this, riid, ppv);
    // Without a message the E_NOINTERFACE from the line above stands, so an Outer with m_pMessage
    // unset hides the interfaces of a message built on it.
    if (hr == E_NOINTERFACE && m_pMessage) hr = m_pMessage->AggregatedQueryInterface(riid, ppv);
    return hr;
  }

 private:
  Outer() = default;
  ~Outer() = default;
};

// The inner pointer takes over the initial reference and the returned one holds its own, so the
// message lives as long as the caller's pointers to it.
IMessagePtr NewMessage(int id) { return IMessagePtr(CoMessagePtr(new CoMessage(id), false)); }

// Matches a substring anywhere in the entry, not a whole field: ":receive:1" would also pick up
// ":receive:12". Tests that filter by identifier therefore keep to single digits.
std::vector<std::string> Only(const Log& log, const std::string& part) {
  std::vector<std::string> v;
  for (const auto& s : log)
    if (s.find(part) != std::string::npos) v.push_back(s);
  return v;
}

// Compares whole entries, so unlike Only it cannot confuse message 1 with message 12.
int Count(const Log& log, const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// The phase of every entry, in order.
std::vector<std::string> Phases(const Log& log) {
  // Cuts out the text between the first and the last colon. For "a:before:7" the colons are at 1
  // and 8, so six characters from position 2 give "before". A node name containing a colon would
  // break this.
  std::vector<std::string> v;
  for (const auto& s : log) v.push_back(s.substr(s.find(':') + 1, s.rfind(':') - s.find(':') - 1));
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Identifiers and the registry.

TEST(Messages, GeneratedIdentifiersCountUpFromOne) {
  // No other test of this suite generates identifiers.
  EXPECT_EQ(1, GenerateMessageID_());
  EXPECT_EQ(2, GenerateMessageID_());
  EXPECT_EQ(3, GenerateMessageID_());
}

TEST(Messages, RegisteredNameIsAViewAndTheLastOneWins) {
  CoMessage before(9001);
  // An identifier without a registered name yields a null view of length 0, not an error.
  EXPECT_EQ(nullptr, before.GetIDString().GetBuffer());
  EXPECT_EQ(0, before.GetIDString().GetLength());

  // Static storage is needed because the registry keeps the pointer it is given, and the entry
  // stays after this test has returned.
  static const char kFirst[] = "first name";
  static const char kSecond[] = "second name";
  LightStringT<char> stored = RegisterMessageIDString(9001, kFirst);
  EXPECT_EQ(kFirst, stored.GetBuffer());  // not copied
  EXPECT_EQ(LightStringT<char>("first name"), stored);
  RegisterMessageIDString(9001, kSecond);
  // Also for a message made before the registration.
  EXPECT_EQ(LightStringT<char>(kSecond), before.GetIDString());
  // Comparing buffer addresses shows that the second registration replaced the first pointer,
  // where equal text alone would not.
  CoMessage after(9001);
  EXPECT_EQ(kSecond, after.GetIDString().GetBuffer());

  EXPECT_EQ(0, RegisterMessageIDString(9002, nullptr).GetLength());
  EXPECT_EQ(0, CoMessage(9002).GetIDString().GetLength());
  // Asked through the debug interface.
  CoPtr<IMessageDebug> pDebug(after.Self());
  EXPECT_EQ(LightStringT<char>(kSecond), pDebug->GetIDString());
}

// ---------------------------------------------------------------------------
// Messages.

TEST(Messages, EachPhaseVisitsAReceiverOnce) {
  Log log;
  CoPtr<Node> a = Node::Create(&log, "a"), b = Node::Create(&log, "b");
  CoMessage m(1);
  using Visit = bool (CoMessage::*)(CoPtrC<IReceiver>);
  // Member pointers let one loop drive all five visit functions on the same message. If two phases
  // shared a set, the first visit in the later one would already answer false.
  const Visit visits[] = {&CoMessage::PreVisitReceiver, &CoMessage::BeforeVisitReceiver, &CoMessage::VisitReceiver,
                          &CoMessage::AfterVisitReceiver, &CoMessage::PostVisitReceiver};
  for (Visit visit : visits) {
    // Each phase answers independently of the others visited before it.
    EXPECT_TRUE((m.*visit)(IReceiverPtrC(a->ReceiverPtr())));
    EXPECT_FALSE((m.*visit)(IReceiverPtrC(a->ReceiverPtr())));
    EXPECT_FALSE((m.*visit)(IReceiverPtrC(a->ReceiverPtr())));
    EXPECT_TRUE((m.*visit)(IReceiverPtrC(b->ReceiverPtr())));
  }
  // The sets hold no reference.
  EXPECT_EQ(1, a->GetRefCount());
}

TEST(Messages, StandAloneMessageAnswersItsInterfacesAndClass) {
  CoMessage* pRaw = new CoMessage(5);
  CoMessagePtr p(pRaw, false);
  EXPECT_FALSE(p->IsAggregated());
  const GUID* ids[] = {&uuidT<IMessage>::uuid(), &uuidT<IReceiverVisitor>::uuid(), &uuidT<IMessageDebug>::uuid(),
                       &uuidT<CoMessage>::uuid(), &uuidT<IUnknown>::uuid()};
  // Each successful query adds a reference, which has to be given back here or the message would
  // outlive p.
  for (const GUID* id : ids) {
    void* pv = nullptr;
    EXPECT_EQ(S_OK, p->QueryInterface(*id, &pv));
    ASSERT_NE(nullptr, pv);
    static_cast<IUnknown*>(pv)->Release();
  }
  // Starts as a non-null value, its own address, so that the null check below proves the failed
  // query cleared the output.
  void* pv = &pv;
  EXPECT_EQ(E_NOINTERFACE, p->QueryInterface(uuidT<IBroadcaster>::uuid(), &pv));
  EXPECT_EQ(nullptr, pv);
  EXPECT_EQ(5, IMessagePtr(p)->GetID());
  // The class identifier yields the object itself.
  CoMessagePtr again{IMessagePtr(p)};
  EXPECT_EQ(pRaw, again.Get());
}

TEST(Messages, AggregatedMessageCountsOnTheOuterAndHidesItsClass) {
  CoPtr<Outer> outer = Outer::Create();
  outer->m_pMessage = std::make_unique<CoMessage>(outer->GetUnknown(), 3);
  CoMessage& m = *outer->m_pMessage;
  EXPECT_TRUE(m.IsAggregated());
  void* pv = &pv;
  // QueryInterface_ asks the message itself and not its outer object. While aggregated it refuses
  // its class identifier, which a message standing alone does answer.
  EXPECT_EQ(E_NOINTERFACE, m.QueryInterface_(uuidT<CoMessage>::uuid(), &pv));
  EXPECT_EQ(nullptr, pv);
  {
    // The conversion queries the outer object, which passes the request on to m_pMessage. The
    // temporary is gone after this statement, so the count is 2: outer and pMessage. The self
    // pointer below makes it 3, although it points at the message.
    IMessagePtr pMessage{CoPtr<ITestNode>(outer)};
    EXPECT_EQ(3, pMessage->GetID());
    EXPECT_EQ(2, outer->GetRefCount());
    CoMessagePtr self = m.Self();
    EXPECT_EQ(3, outer->GetRefCount());
  }
  EXPECT_EQ(1, outer->GetRefCount());
  // A CoMessage given a null outer stands alone.
  CoMessage alone(nullptr, 4);
  EXPECT_FALSE(alone.IsAggregated());
  EXPECT_EQ(S_OK, alone.QueryInterface_(uuidT<CoMessage>::uuid(), &pv));
  // Gives back the reference that the class query added. The object is on the stack and still has
  // its initial reference, so the count does not reach zero here.
  alone.Release();
}

TEST(Messages, MessageWithStringAnswersThroughItsEmbeddedMessage) {
  auto* pRaw = new CoMessageWithStringA(12, StringT<char>("payload"));
  CoPtr<CoMessageWithStringA> p(pRaw, false);
  EXPECT_EQ(12, p->GetID());
  EXPECT_STREQ("payload", p->GetString().GetBuffer());
  EXPECT_FALSE(p->IsAggregated());

  void* pv = nullptr;
  for (const GUID* id : {&uuidT<IMessage>::uuid(), &uuidT<IReceiverVisitor>::uuid(), &uuidT<IMessageDebug>::uuid()}) {
    EXPECT_EQ(S_OK, p->QueryInterface(*id, &pv));
    static_cast<IUnknown*>(pv)->Release();
  }
  pv = &pv;
  // The enclosing object offers its own class identifier, used for the conversion below, but not
  // that of the CoMessage embedded in it.
  EXPECT_EQ(E_NOINTERFACE, p->QueryInterface(uuidT<CoMessage>::uuid(), &pv));
  EXPECT_EQ(nullptr, pv);

  // How a receiver reaches the payload: from the IMessage to the class.
  IMessagePtr pMessage(p);
  EXPECT_EQ(12, pMessage->GetID());
  CoPtr<CoMessageWithStringA> back(pMessage);
  EXPECT_EQ(pRaw, back.Get());
  EXPECT_STREQ("payload", back->GetString().GetBuffer());
  // The embedded message's references are the enclosing object's: dropping
  // all of them destroys it once (checked by the sanitizers).
}

TEST(Messages, AggregatedMessageWithStringHidesItsClass) {
  CoPtr<Outer> outer = Outer::Create();
  // On the stack, which works because its references are counted on outer; releasing an interface
  // obtained from it cannot delete it.
  CoMessageWithStringA m(outer->GetUnknown(), 7, StringT<char>("x"));
  EXPECT_TRUE(m.IsAggregated());
  EXPECT_EQ(outer->GetUnknown(), m.GetUnknown_());
  void* pv = &pv;
  EXPECT_EQ(E_NOINTERFACE, m.QueryInterface_(uuidT<CoMessageWithStringA>::uuid(), &pv));
  EXPECT_EQ(nullptr, pv);
  EXPECT_EQ(S_OK, m.QueryInterface_(uuidT<IMessage>::uuid(), &pv));
  EXPECT_EQ(2, outer->GetRefCount());
  // Lowers the count of the outer object from 2 to 1, undoing the query two lines above.
  static_cast<IMessage*>(pv)->Release();
  EXPECT_EQ(1, outer->GetRefCount());
}

// ---------------------------------------------------------------------------
// Broadcasting.

class Broadcasting : public ::testing::Test {
 protected:
  // Declared before the hub, which is created with its address, and therefore destroyed after it.
  Log m_Log;
  CoPtr<Node> m_pHub = Node::Create(&m_Log, "hub");
  CoBroadcaster& Hub() { return m_pHub->m_Broadcaster; }
  // The broadcaster holds no reference to a bound receiver, so the returned pointer is what keeps
  // the node alive. A caller that drops it destroys the node and thereby unbinds it.
  CoPtr<Node> Bound(const char* name) {
    CoPtr<Node> p = Node::Create(&m_Log, name);
    p->BindTo(Hub());
    return p;
  }
};

TEST_F(Broadcasting, PartsAnswerAndCountThroughTheirOuterObject) {
  CoPtr<Node> a = Node::Create(&m_Log, "a");
  CoPtr<ITestNode> outer{a};
  IBroadcasterPtr pBroadcaster{outer};
  IReceiverPtr pReceiver{outer};
  EXPECT_EQ(static_cast<IBroadcaster*>(&a->m_Broadcaster), pBroadcaster.Get());
  EXPECT_EQ(static_cast<IReceiver*>(&a->m_Receiver), pReceiver.Get());
  // Four pointers hold the node: a, outer, pBroadcaster and pReceiver. All of them count on the
  // same object although two point at its parts.
  EXPECT_EQ(4, a->GetRefCount());
  // Each part leads back to the outer object.
  CoPtr<ITestNode> back{pReceiver};
  EXPECT_EQ(outer.Get(), back.Get());
  void* pv = &pv;
  // Asked directly, the broadcaster part answers only for itself; the receiver is reached through
  // the outer object's query.
  EXPECT_EQ(E_NOINTERFACE, a->m_Broadcaster.QueryInterface_(uuidT<IReceiver>::uuid(), &pv));
  EXPECT_EQ(nullptr, pv);
  // Bound through the interfaces a host holds.
  pBroadcaster->BindReceiver(pReceiver, true);
  pBroadcaster->Broadcast(NewMessage(3));
  EXPECT_EQ(5u, m_Log.size());
  // The four from before plus back. Binding the node to its own broadcaster added nothing.
  EXPECT_EQ(5, a->GetRefCount());
}

TEST_F(Broadcasting, OneReceiverSeesThePassesInOrder) {
  CoPtr<Node> a = Bound("a");
  Hub().Broadcast(NewMessage(7));
  EXPECT_EQ((Log{"a:pre:7", "a:before:7", "a:receive:7", "a:after:7", "a:post:7"}), m_Log);
}

TEST_F(Broadcasting, EachPassReachesEveryReceiverBeforeTheNextPass) {
  CoPtr<Node> a = Bound("a"), b = Bound("b"), c = Bound("c");
  Hub().Broadcast(NewMessage(1));
  ASSERT_EQ(15u, m_Log.size());
  const std::vector<std::string> phases = Phases(m_Log);
  // With three receivers a pass fills three consecutive entries: 0 to 2 are "pre", 3 to 5
  // "before", and so on to 12 to 14 "post". Which receiver comes first within a pass is not
  // checked.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(kPhaseNames[i / 3], phases[i]) << i;
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(5u, Only(m_Log, Cat({name, ":"})).size());
}

TEST_F(Broadcasting, BindingTwiceBindsOnceAndUnbindingAStrangerDoesNothing) {
  CoPtr<CountingReceiver> r = CountingReceiver::Create();
  Hub().BindReceiver(IReceiverPtr(r), true);
  Hub().BindReceiver(IReceiverPtr(r), true);
  // The receiver is told about the link once, since the second bind finds it already in the set.
  EXPECT_EQ(1, r->m_nAdded);
  Hub().Broadcast_(1);
  EXPECT_EQ(1, r->m_nReceived);
  EXPECT_EQ(4, r->m_nOther);

  CoPtr<CountingReceiver> stranger = CountingReceiver::Create();
  Hub().BindReceiver(IReceiverPtr(stranger), false);
  // The receiver is not called back for a link that never existed.
  EXPECT_EQ(0, stranger->m_nRemoved);
  Hub().BindReceiver(IReceiverPtr(r), false);
  Hub().BindReceiver(IReceiverPtr(r), false);
  EXPECT_EQ(1, r->m_nRemoved);
  EXPECT_EQ(0, Hub().GetReceiverCount());
  // The broadcaster holds no reference.
  EXPECT_EQ(1, r->GetRefCount());
}

TEST_F(Broadcasting, EmptyBroadcasterRunsItsPassesOverNothing) {
  Hub().Broadcast(NewMessage(1));
  // With no receivers bound, even an empty message pointer is accepted.
  Hub().Broadcast(IMessagePtr());
  EXPECT_TRUE(m_Log.empty());
}

TEST_F(Broadcasting, NullReceiverIsAnAssertion) {
  ExpectAssert([&] { Hub().BindReceiver(IReceiverPtr(), true); }, "pReceiver != NULL");
  ExpectAssert([&] { Hub().BindReceiver(IReceiverPtr(), false); }, "pReceiver != NULL");
}

TEST_F(Broadcasting, DisablingNestsAndDropsBroadcasts) {
  CoPtr<Node> a = Bound("a");
  Hub().DisableBroadcasts();
  Hub().DisableBroadcasts();
  EXPECT_TRUE(Hub().BroadcastsDisabled());
  Hub().Broadcast(NewMessage(1));
  // A phase operation called directly is dropped as well, not just a complete broadcast.
  Hub().DoPreBroadcast(NewMessage(1));
  Hub().EnableBroadcasts();
  // Two disables and one enable leave the counter at 1, so broadcasts stay off until the second
  // enable.
  EXPECT_TRUE(Hub().BroadcastsDisabled());
  Hub().Broadcast(NewMessage(2));
  Hub().EnableBroadcasts();
  EXPECT_FALSE(Hub().BroadcastsDisabled());
  // Nothing was kept for later.
  EXPECT_TRUE(m_Log.empty());
  ExpectAssert([&] { Hub().EnableBroadcasts(); }, "m_nDisableBroadcastsCount > 0");
  // The failed call left the counter at 0: one broadcast now runs.
  EXPECT_FALSE(Hub().BroadcastsDisabled());
  Hub().Broadcast(NewMessage(3));
  EXPECT_EQ(5u, m_Log.size());
}

TEST_F(Broadcasting, DisablingDuringABroadcastSuppressesTheLaterPhasePasses) {
  struct {
    // Disabling in "pre" drops "before", "after" and "post" but still lets "receive" through;
    // disabling in "after" leaves only "post" to drop.
    Phase disableIn;
    std::vector<std::string> expected;
  } cases[] = {
      // The delivery pass tests nothing, the phase operations do.
      {kPre, {"pre", "receive"}},
      {kReceive, {"pre", "before", "receive"}},
      {kAfter, {"pre", "before", "receive", "after"}},
  };
  for (const auto& c : cases) {
    m_Log.clear();
    CoPtr<Node> a = Bound("a");
    a->m_Hooks[c.disableIn] = [this](Node&, const IMessagePtr&) { Hub().DisableBroadcasts(); };
    Hub().Broadcast(NewMessage(1));
    EXPECT_EQ(c.expected, Phases(m_Log)) << kPhaseNames[c.disableIn];
    // The hub is shared by all cases, so its counter has to be back at 0 before the next one
    // starts.
    Hub().EnableBroadcasts();
    a->BindTo(Hub(), false);
  }
}

TEST_F(Broadcasting, UnboundReceiverNotYetReachedIsSkipped) {
  CoPtr<Node> a = Bound("a"), b = Bound("b");
  // Whichever receives first unbinds the other, which the pass has not
  // reached yet.
  auto unbindOther = [&](Node& self, const IMessagePtr&) {
    Node& other = &self == a.Get() ? *b : *a;
    // The log shows whether the other node has already received message 1. Only the first receiver
    // finds no such entry, so the second one could not unbind the first in turn.
    if (Count(m_Log, Cat({other.Name(), ":receive:1"})) == 0) other.BindTo(Hub(), false);
  };
  a->m_Hooks[kReceive] = unbindOther;
  b->m_Hooks[kReceive] = unbindOther;
  Hub().Broadcast(NewMessage(1));
  // Names are one letter long, so the first character of "a:receive:1" is the name of the node
  // that came first.
  const std::string first = Only(m_Log, ":receive:")[0].substr(0, 1);
  const std::string second = first == "a" ? "b" : "a";
  EXPECT_EQ(1u, Only(m_Log, ":receive:").size());
  EXPECT_EQ(0u, Only(m_Log, Cat({second, ":after"})).size());
  EXPECT_EQ(0u, Only(m_Log, Cat({second, ":post"})).size());
  EXPECT_EQ(1u, Only(m_Log, Cat({first, ":post"})).size());
  EXPECT_EQ(1, Hub().GetReceiverCount());
  // Unbinding through the broadcaster also removed the link on the receiver's side.
  EXPECT_EQ(0, (first == "a" ? b : a)->m_Receiver.GetBroadcasterCount());
}

TEST_F(Broadcasting, ReceiverUnbindingItselfMissesTheLaterPassesOnly) {
  CoPtr<Node> a = Bound("a"), b = Bound("b"), c = Bound("c");
  // Removes the very element the running pass stands on. The pass has to step on from there
  // without losing a or c.
  b->m_Hooks[kReceive] = [this](Node& self, const IMessagePtr&) { self.BindTo(Hub(), false); };
  Hub().Broadcast(NewMessage(1));
  EXPECT_EQ((std::vector<std::string>{"b:pre:1", "b:before:1", "b:receive:1"}), Only(m_Log, "b:"));
  // The pass went on with the next receivers.
  EXPECT_EQ(1u, Only(m_Log, "a:receive").size());
  EXPECT_EQ(1u, Only(m_Log, "c:receive").size());
  EXPECT_EQ(1u, Only(m_Log, "a:post").size());
  EXPECT_EQ(1u, Only(m_Log, "c:post").size());
}

TEST_F(Broadcasting, MessageVisitsAReceiverOncePerPhaseAcrossBroadcasters) {
  CoPtr<Node> other = Node::Create(&m_Log, "other");
  CoPtr<Node> a = Bound("a");
  a->BindTo(other->m_Broadcaster);
  // The visited sets belong to this one message object, so a counts as visited in all five phases
  // whichever broadcaster sends it next.
  CoMessage m(4);
  Hub().Broadcast_(m);
  other->m_Broadcaster.Broadcast_(m);
  Hub().Broadcast_(m);
  EXPECT_EQ((Log{"a:pre:4", "a:before:4", "a:receive:4", "a:after:4", "a:post:4"}), m_Log);
  // A fresh message is delivered again.
  Hub().Broadcast_(4);
  // Same identifier but a new message object: visits are remembered per object, not per
  // identifier, so five more entries appear.
  EXPECT_EQ(10u, m_Log.size());
}

TEST_F(Broadcasting, MessageWithoutVisitorIsDeliveredEveryTime) {
  CoPtr<Node> a = Bound("a");
  IMessagePtr m = PlainMessage::Create(8);
  Hub().Broadcast(m);
  Hub().Broadcast(m);
  EXPECT_EQ(2, Count(m_Log, "a:receive:8"));
  // Two broadcasts of five phases each, since a message without visited sets filters nothing.
  EXPECT_EQ(10u, m_Log.size());
}

TEST_F(Broadcasting, NestedBroadcastRunsInsideTheOuterPass) {
  CoPtr<Node> a = Bound("a"), b = Bound("b");
  bool bNested = false;
  auto nest = [&](Node&, const IMessagePtr&) {
    if (bNested) return;
    // Set before the inner broadcast, because message 2 runs these same receive hooks; otherwise
    // each delivery would start another broadcast without end.
    bNested = true;
    Hub().Broadcast(NewMessage(2));
  };
  a->m_Hooks[kReceive] = nest;
  b->m_Hooks[kReceive] = nest;
  Hub().Broadcast(NewMessage(1));
  // Two messages, two receivers and five phases make 20 entries.
  ASSERT_EQ(20u, m_Log.size());
  // The ten entries of message 2 come together, right after the first
  // receive of message 1; the outer pass then goes on with the next receiver.
  auto firstTwo = std::find_if(m_Log.begin(), m_Log.end(), [](const std::string& s) { return s.back() == '2'; });
  ASSERT_NE(m_Log.end(), firstTwo);
  EXPECT_NE(std::string::npos, (firstTwo - 1)->find(":receive:1"));
  for (auto it = firstTwo; it != firstTwo + 10; ++it) EXPECT_EQ('2', it->back()) << *it;
  EXPECT_NE(std::string::npos, (firstTwo + 10)->find(":receive:1"));
  EXPECT_EQ(2u, Only(m_Log, ":receive:1").size());
  EXPECT_EQ(2u, Only(m_Log, ":post:1").size());
}

TEST_F(Broadcasting, ReceiversBoundDuringABroadcastActAtMostOncePerPhase) {
  std::vector<CoPtr<Node>> nodes;
  for (int i = 0; i < 3; ++i) nodes.push_back(Bound(Cat({"n", std::to_string(i)}).c_str()));
  // Binding many more grows the receiver set (a rehash) under the running pass.
  nodes[0]->m_Hooks[kReceive] = [&](Node&, const IMessagePtr&) {
    // The first receive binds the extra nodes and later calls do nothing. Growing the vector
    // inside the hook does not move the nodes, as its elements only point to them.
    if (nodes.size() > 3) return;
    for (int i = 3; i < 300; ++i) nodes.push_back(Bound(Cat({"n", std::to_string(i)}).c_str()));
  };
  Hub().Broadcast(NewMessage(1));
  for (const auto& n : nodes) {
    // Whether a pass meets a receiver bound while it runs is left open, so the late ones are only
    // held to at most one entry per phase.
    for (const char* phase : kPhaseNames) EXPECT_LE(Count(m_Log, Cat({n->Name(), ":", phase, ":1"})), 1) << n->Name();
  }
  // The receivers bound before the broadcast got every pass.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(5u, Only(m_Log, Cat({nodes[i]->Name(), ":"})).size());
}

TEST_F(Broadcasting, ExceptionFromACallbackLeavesTheBroadcast) {
  CoPtr<Node> a = Bound("a");
  a->m_Hooks[kBefore] = [](Node&, const IMessagePtr&) { throw std::runtime_error("callback failed"); };
  IMessagePtr m = NewMessage(1);
  // The exception reaches the caller of Broadcast unchanged. "before" is still in the log since
  // Node writes its entry ahead of the hook, and the later passes do not start.
  EXPECT_THROW(Hub().Broadcast(m), std::runtime_error);
  EXPECT_EQ((std::vector<std::string>{"pre", "before"}), Phases(m_Log));
  EXPECT_EQ(1, Hub().GetReceiverCount());
  // The pass iterator was unregistered: a later broadcast runs normally.
  a->m_Hooks[kBefore] = nullptr;
  m_Log.clear();
  Hub().Broadcast(NewMessage(2));
  EXPECT_EQ(5u, m_Log.size());
}

TEST_F(Broadcasting, BroadcastOfAnIdentifierDeliversThatIdentifier) {
  CoPtr<Node> a = Bound("a");
  Hub().Broadcast_(42);
  EXPECT_EQ(1, Count(m_Log, "a:receive:42"));
}

TEST_F(Broadcasting, MessageWhoseOuterHidesIMessageIsAnInvalidCast) {
  CoPtr<Node> a = Bound("a");
  CoPtr<Outer> outer = Outer::Create();  // does not hand out the message's interfaces
  CoMessage m(outer->GetUnknown(), 5);
  // The broadcaster needs the message's IMessage, and the query for it goes to the outer object,
  // which refuses. This happens ahead of the first pass, so nothing is logged.
  EXPECT_THROW(Hub().Broadcast_(m), InvalidCastException);
  EXPECT_TRUE(m_Log.empty());
  EXPECT_EQ(1, outer->GetRefCount());
}

TEST_F(Broadcasting, DestroyingEitherSideUnlinksTheOther) {
  CoPtr<Node> a = Bound("a");
  {
    CoPtr<Node> b = Bound("b");
    a->BindTo(b->m_Broadcaster);
    EXPECT_EQ(2, a->m_Receiver.GetBroadcasterCount());
    // a and b are bound to the hub, while a is also bound to b's broadcaster. When the block ends,
    // destroying b alone brings both counts down to 1.
    EXPECT_EQ(2, Hub().GetReceiverCount());
  }
  // b's receiver left the hub, b's broadcaster left a.
  EXPECT_EQ(1, Hub().GetReceiverCount());
  EXPECT_EQ(1, a->m_Receiver.GetBroadcasterCount());
  // Works from the receiver's side, but takes the receiver out of the broadcaster's set too.
  a->m_Receiver.UnlinkAllBroadcasters();
  EXPECT_EQ(0, Hub().GetReceiverCount());
  EXPECT_EQ(0, a->m_Receiver.GetBroadcasterCount());
}

TEST_F(Broadcasting, ReceiverDestroyedWithItsOuterObjectDestroysItOnce) {
  // Unbinding from inside the outer object's destructor hands out counted
  // pointers to it; they must not destroy it again.
  const int nBefore = Node::s_nDestroyed;
  CoPtr<Node> a = Bound("a");
  // The temporary node dies at the end of this statement, so a is linked to it and unlinked again
  // at once. It is the first of the two destructions counted below.
  a->BindTo(Node::Create(&m_Log, "short-lived")->m_Broadcaster);
  CoPtr<Node> b = Node::Create(&m_Log, "b");
  a->BindTo(b->m_Broadcaster);
  a.Clear();
  // The short-lived node and a, once each. A second destruction of a would make it three.
  EXPECT_EQ(nBefore + 2, Node::s_nDestroyed);
  EXPECT_EQ(0, Hub().GetReceiverCount());
  EXPECT_EQ(0, b->m_Broadcaster.GetReceiverCount());
}

TEST_F(Broadcasting, UnlinkAllReceiversDuringABroadcastEndsItCleanly) {
  CoPtr<Node> a = Bound("a"), b = Bound("b"), c = Bound("c");
  bool bDone = false;
  auto unlink = [&](Node&, const IMessagePtr&) {
    // All three nodes carry this hook because any of them may be reached first. Once the set is
    // empty the pass finds no further receiver, which is why a single receive is expected.
    if (!bDone) Hub().UnlinkAllReceivers();
    bDone = true;
  };
  for (Node* n : {a.Get(), b.Get(), c.Get()}) n->m_Hooks[kReceive] = unlink;
  Hub().Broadcast(NewMessage(1));
  EXPECT_EQ(1u, Only(m_Log, ":receive").size());
  EXPECT_EQ(0u, Only(m_Log, ":after").size());
  EXPECT_EQ(0, Hub().GetReceiverCount());
  for (Node* n : {a.Get(), b.Get(), c.Get()}) EXPECT_EQ(0, n->m_Receiver.GetBroadcasterCount());
  // The broadcaster works as before.
  a->BindTo(Hub());
  m_Log.clear();
  Hub().Broadcast(NewMessage(2));
  EXPECT_EQ(5u, m_Log.size());
}

// The parameter chooses where the hub dies: false in the receive pass of the first broadcast, true
// in the pre pass of a second broadcast started from that receive pass.
class DestroyingTheBroadcaster : public ::testing::TestWithParam<bool> {};

TEST_P(DestroyingTheBroadcaster, DuringItsBroadcastEndsTheRunningPasses) {
  const bool bNested = GetParam();
  Log log;
  CoPtr<Node> hub = Node::Create(&log, "hub");
  CoBroadcaster* pHub = &hub->m_Broadcaster;
  std::vector<CoPtr<Node>> nodes;
  for (const char* name : {"a", "b", "c"}) {
    nodes.push_back(Node::Create(&log, name));
    nodes.back()->BindTo(*pHub);
  }
  int nCalls = 0;
  auto hook = [&](Node&, const IMessagePtr& m) {
    // Only the first delivery acts. A further one would have hub already cleared and pHub pointing
    // to a destroyed broadcaster.
    if (nCalls++ > 0) return;
    if (bNested) {
      // Destroy it from inside a second broadcast of its own.
      nodes[0]->m_Hooks[kPre] = nodes[1]->m_Hooks[kPre] =
          nodes[2]->m_Hooks[kPre] = [&](Node&, const IMessagePtr&) { hub.Clear(); };
      // The pre pass of message 1 is over by now, so the new pre hooks see only message 2, whose
      // first callback clears the hub. When this call returns, two broadcasts are still unwinding
      // and pHub must not be used again.
      pHub->Broadcast(NewMessage(m->GetID() + 1));
    } else {
      hub.Clear();  // the last reference to the broadcaster's outer object
    }
  };
  for (auto& n : nodes) n->m_Hooks[kReceive] = hook;
  // Called through a raw pointer: nothing else keeps the hub alive.
  pHub->Broadcast(NewMessage(1));
  EXPECT_TRUE(hub.IsEmpty());
  EXPECT_EQ(1u, Only(log, ":receive:1").size());
  EXPECT_EQ(0u, Only(log, ":after").size());
  // Destroying the broadcaster unlinked the receivers too, so none keeps a pointer to it.
  for (auto& n : nodes) EXPECT_EQ(0, n->m_Receiver.GetBroadcasterCount());
}

INSTANTIATE_TEST_SUITE_P(Broadcasting, DestroyingTheBroadcaster, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Becomes the suffix of the test name, so it has to stay unique and
                           // free of spaces.
                           return info.param ? "FromANestedBroadcast" : "FromItsReceivePass";
                         });

TEST(ActiveReceiverIterators, PassesMustEndInnermostFirst) {
  ReceiverHashTable table;
  RefPtr<ReceiverHashTableIterator> it1 = table.CreateIterator(), it2 = table.CreateIterator();
  ListT<ReceiverHashTableIterator*> list;
  // Constructing an appender puts its iterator at the end of the list and destroying it takes the
  // iterator off. Both are on the heap so that the test can end them in the wrong order.
  auto* pOuter = new ActiveReceiverIterator_TempAppender(&list, it1.Get());
  auto* pInner = new ActiveReceiverIterator_TempAppender(&list, it2.Get());
  EXPECT_EQ(2, list.GetCount());
  // The last element is it2 while pOuter stands for it1, so the check fails and it1 stays in the
  // list. Deleting pInner then leaves a count of 1. pOuter is used up by this attempt and must not
  // be deleted again.
  ExpectAssert([&] { delete pOuter; }, "m_ActiveReceiverIterators->LastElement() == m_it");
  delete pInner;
  EXPECT_EQ(1, list.GetCount());
}
