// Messages, the identifier registry, broadcasters and receivers.
#include "quarn/broadcasters.h"
#include "quarn/messages.h"

namespace quarn::Messages_ {

namespace {

constexpr const char kModule[] = "source\\quarn_comessages";

// Built when the library is loaded, gone when it is unloaded; entries are
// never removed. Used by one thread at a time, like the rest of the library.
HashMapT<int, LightStringT<char>, HashTableTraits_Default<int>> g_MessageIDStrings;
int g_nLastMessageID = 0;

}  // namespace

// ---------------------------------------------------------------------------
// Identifiers and names.

// Nothing guards against running past the largest int; the step is made in
// unsigned arithmetic so that doing so wraps instead of being undefined.
int GenerateMessageID_() {
  g_nLastMessageID = static_cast<int>(static_cast<unsigned>(g_nLastMessageID) + 1u);
  return g_nLastMessageID;
}

LightStringT<char> RegisterMessageIDString(int id, const char* name) {
  const LightStringT<char> view = name != nullptr ? LightStringT<char>(name) : LightStringT<char>();
  g_MessageIDStrings.Set(id, view);
  LightStringT<char> stored;
  g_MessageIDStrings.Lookup(id, stored);
  return stored;
}

// ---------------------------------------------------------------------------
// CoMessage

CoMessage::CoMessage(int id) : CoMessage(nullptr, id) {}

CoMessage::CoMessage(IUnknown* pOuter, int id) : m_Unknown(pOuter), m_nID(id) {}

CoMessage::~CoMessage() = default;

HRESULT CoMessage::QueryInterface_(REFIID riid, void** ppv) {
  HRESULT hr = QueryInterfaceList_<IMessage, IReceiverVisitor, IMessageDebug>(this, riid, ppv);
  if (hr == E_NOINTERFACE && !IsAggregated()) hr = QueryClass_<CoMessage, IMessage>(this, riid, ppv);
  return hr;
}

bool CoMessage::Visit_(ReceiverHashTable& visited, const CoPtrC<IReceiver>& receiver) {
  return visited.Insert(const_cast<IReceiver*>(receiver.Get()));
}

bool CoMessage::AfterVisitReceiver(CoPtrC<IReceiver> receiver) { return Visit_(m_AfterVisitedReceivers, receiver); }
bool CoMessage::BeforeVisitReceiver(CoPtrC<IReceiver> receiver) { return Visit_(m_BeforeVisitedReceivers, receiver); }
bool CoMessage::PostVisitReceiver(CoPtrC<IReceiver> receiver) { return Visit_(m_PostVisitedReceivers, receiver); }
bool CoMessage::PreVisitReceiver(CoPtrC<IReceiver> receiver) { return Visit_(m_PreVisitedReceivers, receiver); }
bool CoMessage::VisitReceiver(CoPtrC<IReceiver> receiver) { return Visit_(m_VisitedReceivers, receiver); }

LightStringT<char> CoMessage::GetIDString() const {
  LightStringT<char> name(nullptr, 0);
  g_MessageIDStrings.Lookup(m_nID, name);
  return name;
}

// ---------------------------------------------------------------------------
// CoMessageWithStringA

CoMessageWithStringA::CoMessageWithStringA(int id, const StringT<char>& s) : CoMessageWithStringA(nullptr, id, s) {}

CoMessageWithStringA::CoMessageWithStringA(IUnknown* pOuter, int id, const StringT<char>& s)
    : m_Unknown(pOuter), m_Message(m_Unknown.GetUnknown_(), id), m_String(s) {}

CoMessageWithStringA::~CoMessageWithStringA() = default;

HRESULT CoMessageWithStringA::QueryInterface_(REFIID riid, void** ppv) {
  const HRESULT hr = m_Message.AggregatedQueryInterface(riid, ppv);
  if (hr >= 0) return hr;
  if (ppv == nullptr) return E_POINTER;
  if (riid == uuidT<CoMessageWithStringA>::uuid() && !IsAggregated()) {
    AddRef();
    *ppv = this;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------
// ActiveReceiverIterator_TempAppender

ActiveReceiverIterator_TempAppender::ActiveReceiverIterator_TempAppender(
    ListT<ReceiverHashTableIterator*>* pActiveReceiverIterators, ReceiverHashTableIterator* it)
    : m_ActiveReceiverIterators(pActiveReceiverIterators), m_it(it) {
  m_ActiveReceiverIterators->Append(m_it);
}

ActiveReceiverIterator_TempAppender::~ActiveReceiverIterator_TempAppender() noexcept(false) {
  if (m_ActiveReceiverIterators == nullptr) return;
  QUARN_ASSERT_IN(kModule, m_ActiveReceiverIterators->LastElement() == m_it);
  m_ActiveReceiverIterators->RemoveLast();
}

// ---------------------------------------------------------------------------
// CoBroadcaster

// Pushes a frame for one Broadcast or pass and pops it again, unless the
// broadcaster has been destroyed meanwhile.
class CoBroadcaster::FrameScope_ {
 public:
  FrameScope_(CoBroadcaster* pBroadcaster, ActiveReceiverIterator_TempAppender* pAppender) noexcept
      : m_pBroadcaster(pBroadcaster), m_Frame{pBroadcaster->m_pInnermostFrame_, pAppender, false} {
    pBroadcaster->m_pInnermostFrame_ = &m_Frame;
  }
  ~FrameScope_() {
    if (!m_Frame.m_bBroadcasterGone) m_pBroadcaster->m_pInnermostFrame_ = m_Frame.m_pOuter;
  }
  FrameScope_(const FrameScope_&) = delete;
  FrameScope_& operator=(const FrameScope_&) = delete;

  bool BroadcasterGone() const noexcept { return m_Frame.m_bBroadcasterGone; }

 private:
  CoBroadcaster* m_pBroadcaster;
  Frame_ m_Frame;
};

CoBroadcaster::CoBroadcaster(IUnknown* pOuter)
    : m_Unknown(pOuter), m_nDisableBroadcastsCount(0), m_pInnermostFrame_(nullptr) {}

CoBroadcaster::~CoBroadcaster() {
  UnlinkAllReceivers();
  // Broadcasts of this broadcaster still running further up the stack (a
  // callback destroyed it) must not touch its members when they resume.
  for (Frame_* pFrame = m_pInnermostFrame_; pFrame != nullptr; pFrame = pFrame->m_pOuter) {
    pFrame->m_bBroadcasterGone = true;
    if (pFrame->m_pAppender != nullptr) pFrame->m_pAppender->Orphan_();
  }
}

HRESULT CoBroadcaster::QueryInterface_(REFIID riid, void** ppv) {
  return QueryInterfaceList_<IBroadcaster>(this, riid, ppv);
}

void CoBroadcaster::AdvanceActiveIterators_(IReceiver* pReceiver) {
  for (auto* pItem = m_ActiveReceiverIterators.GetFirst(); pItem != nullptr; pItem = pItem->m_pNext) {
    ReceiverHashTableIterator* it = pItem->m_Value;
    if (!it->IsEnd() && it->Get() == pReceiver) it->Next();
  }
}

void CoBroadcaster::BindReceiver(IReceiverPtr receiver, bool bind) {
  IReceiver* pReceiver = receiver.Get();
  QUARN_ASSERT_IN(kModule, pReceiver != NULL);
  if (bind) {
    // A rehash under a running pass would reorder the set and let the pass
    // skip receivers bound before the broadcast: hold the buckets until then.
    ReceiverHashTable::Item* pItem = nullptr;
    if (m_Receivers.Insert(pReceiver, pItem, m_ActiveReceiverIterators.IsEmpty())) pReceiver->AddBroadcaster(this);
  } else {
    AdvanceActiveIterators_(pReceiver);
    if (m_Receivers.Remove(pReceiver)) pReceiver->RemoveBroadcaster(this);
  }
}

void CoBroadcaster::UnlinkAllReceivers() {
  // One registered pass over the set, so that receivers unbound from inside
  // RemoveBroadcaster are stepped over as in a broadcast; receivers bound
  // meanwhile may be missed by it, hence the outer loop.
  while (!m_Receivers.IsEmpty()) {
    RefPtr<ReceiverHashTableIterator> it = m_Receivers.CreateIterator();
    ActiveReceiverIterator_TempAppender appender(&m_ActiveReceiverIterators, it.Get());
    while (!it->IsEnd()) {
      IReceiver* pReceiver = it->Get();
      // Every running pass (this one included) moves past the receiver.
      AdvanceActiveIterators_(pReceiver);
      pReceiver->RemoveBroadcaster(this);
      m_Receivers.Remove(pReceiver);
    }
  }
}

void CoBroadcaster::EnableBroadcasts() {
  QUARN_ASSERT_IN(kModule, m_nDisableBroadcastsCount > 0);
  --m_nDisableBroadcastsCount;
}

void CoBroadcaster::RunPass_(const IMessagePtr& message, void (STDMETHODCALLTYPE IReceiver::*pOperation)(IMessagePtr)) {
  RefPtr<ReceiverHashTableIterator> it = m_Receivers.CreateIterator();
  ActiveReceiverIterator_TempAppender appender(&m_ActiveReceiverIterators, it.Get());
  FrameScope_ frame(this, &appender);
  while (!it->IsEnd()) {
    IReceiver* pReceiver = it->Get();
    // Advanced before the call: during it the iterator names the next
    // receiver, which unbinding moves it past.
    it->Next();
    (pReceiver->*pOperation)(message);
    if (frame.BroadcasterGone()) return;
  }
}

void CoBroadcaster::Broadcast(IMessagePtr message) {
  if (m_nDisableBroadcastsCount > 0) return;
  FrameScope_ frame(this, nullptr);
  DoPreBroadcast(message);
  if (frame.BroadcasterGone()) return;
  DoBeforeBroadcast(message);
  if (frame.BroadcasterGone()) return;
  RunPass_(message, &IReceiver::Receive);
  if (frame.BroadcasterGone()) return;
  DoAfterBroadcast(message);
  if (frame.BroadcasterGone()) return;
  DoPostBroadcast(message);
}

void CoBroadcaster::DoPreBroadcast(IMessagePtr message) {
  if (m_nDisableBroadcastsCount > 0) return;
  RunPass_(message, &IReceiver::DoPreBroadcast);
}

void CoBroadcaster::DoBeforeBroadcast(IMessagePtr message) {
  if (m_nDisableBroadcastsCount > 0) return;
  RunPass_(message, &IReceiver::DoBeforeBroadcast);
}

void CoBroadcaster::DoAfterBroadcast(IMessagePtr message) {
  if (m_nDisableBroadcastsCount > 0) return;
  RunPass_(message, &IReceiver::DoAfterBroadcast);
}

void CoBroadcaster::DoPostBroadcast(IMessagePtr message) {
  if (m_nDisableBroadcastsCount > 0) return;
  RunPass_(message, &IReceiver::DoPostBroadcast);
}

void CoBroadcaster::Broadcast_(const CoMessage& message) {
  const CoMessagePtrC self = message.Self();
  // A checked cast: a message whose outer does not give IMessage fails here.
  IMessagePtr pMessage(CoMessagePtr(const_cast<CoMessage*>(self.Get()), true));
  Broadcast(pMessage);
}

void CoBroadcaster::Broadcast_(int id) {
  CoMessage message(id);
  Broadcast(IMessagePtr(message.Self()));
}

// ---------------------------------------------------------------------------
// CoReceiver

CoReceiver::CoReceiver(IUnknown* pOuter, MessageCallback onReceive) : m_Unknown(pOuter), m_OnReceive(onReceive) {}

CoReceiver::~CoReceiver() { UnlinkAllBroadcasters(); }

HRESULT CoReceiver::QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<IReceiver>(this, riid, ppv); }

bool CoReceiver::AddBroadcaster(IBroadcaster* pBroadcaster) { return m_Broadcasters.Insert(pBroadcaster); }

bool CoReceiver::RemoveBroadcaster(IBroadcaster* pBroadcaster) { return m_Broadcasters.Remove(pBroadcaster); }

void CoReceiver::UnlinkAllBroadcasters() {
  RefPtr<BroadcasterHashTableIterator> it = m_Broadcasters.CreateIterator();
  while (!it->IsEnd()) {
    IBroadcaster* pBroadcaster = it->Get();
    // Past the broadcaster before it removes itself from the set.
    it->Next();
    pBroadcaster->BindReceiver(IReceiverPtr(this, true), false);
  }
}

void CoReceiver::Handle_(IMessagePtr& message, bool (STDMETHODCALLTYPE IReceiverVisitor::*pVisit)(IReceiverPtrC),
                         const MessageCallback& callback) {
  IReceiverVisitorPtr visitor;
  if (!message.IsEmpty()) {
    (void)message->QueryInterface(uuidT<IReceiverVisitor>::uuid(), reinterpret_cast<void**>(visitor.Receive()));
  }
  // Already handled by this receiver in this phase.
  if (!visitor.IsEmpty() && !(visitor.Get()->*pVisit)(IReceiverPtrC(this, true))) return;
  // The operation owns its counted message: the callback gets that
  // reference rather than one more.
  if (!callback.IsEmpty()) callback(static_cast<IMessagePtr&&>(message));
}

void CoReceiver::DoPreBroadcast(IMessagePtr message) {
  Handle_(message, &IReceiverVisitor::PreVisitReceiver, m_OnPreBroadcast);
}
void CoReceiver::DoBeforeBroadcast(IMessagePtr message) {
  Handle_(message, &IReceiverVisitor::BeforeVisitReceiver, m_OnBeforeBroadcast);
}
void CoReceiver::Receive(IMessagePtr message) { Handle_(message, &IReceiverVisitor::VisitReceiver, m_OnReceive); }
void CoReceiver::DoAfterBroadcast(IMessagePtr message) {
  Handle_(message, &IReceiverVisitor::AfterVisitReceiver, m_OnAfterBroadcast);
}
void CoReceiver::DoPostBroadcast(IMessagePtr message) {
  Handle_(message, &IReceiverVisitor::PostVisitReceiver, m_OnPostBroadcast);
}

}  // namespace quarn::Messages_
