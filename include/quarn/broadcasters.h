// Broadcasters and receivers.
//
// A broadcaster delivers a message (messages.h) to the receivers bound to it
// in five passes, always in this order: pre, before, delivery, after, post.
// Each pass runs over all bound receivers before the next one begins, so
// receivers can prepare for a message, take it, and clean up after every
// receiver has taken it. Among receivers there is no order a host may rely
// on: a pass follows the receiver set's hash order, not the binding order.
//
// Links are weak in both directions: a broadcaster holds no reference to its
// receivers and a receiver none to its broadcasters. Destroying either side
// unlinks it from the other.
//
// What a running broadcast guarantees (all on one thread):
// - A callback may bind, unbind or broadcast again, on this broadcaster or
//   another. A receiver unbound during a pass that the pass has not reached
//   yet is skipped; the receiver whose callback runs may unbind itself.
// - A receiver bound during a broadcast may or may not be reached by the
//   passes still running, and a pass that meets it after the set has grown
//   may meet other receivers twice; the visited sets of a CoMessage keep a
//   CoReceiver from acting twice in one phase.
// - Broadcasts nest: each pass registers its iterator, the running iterators
//   form a stack, and unbinding moves all of them past the receiver.
// - UnlinkAllReceivers, and destroying the broadcaster, during one of its
//   own broadcasts end the running passes cleanly: nothing of the
//   broadcaster is touched after it is gone, and the outer Broadcast calls
//   return without running their remaining passes.
// - A broadcast made while broadcasts are disabled is dropped, not kept.
// - An exception from a receiver ends the broadcast at once and reaches the
//   caller; bindings stay as they are.
#pragma once

#include <cstring>
#include <type_traits>

#include "quarn/hashtables.h"
#include "quarn/lists.h"
#include "quarn/messages.h"
#include "quarn/object.h"

namespace quarn::Messages_ {

struct IBroadcaster;

struct IReceiver : public IUnknown {
  // Broadcasters call these two to keep the receiver's side of a binding.
  virtual bool STDMETHODCALLTYPE AddBroadcaster(IBroadcaster* pBroadcaster) = 0;
  virtual void STDMETHODCALLTYPE DoAfterBroadcast(CoPtr<IMessage> message) = 0;
  virtual void STDMETHODCALLTYPE DoBeforeBroadcast(CoPtr<IMessage> message) = 0;
  virtual void STDMETHODCALLTYPE DoPostBroadcast(CoPtr<IMessage> message) = 0;
  virtual void STDMETHODCALLTYPE DoPreBroadcast(CoPtr<IMessage> message) = 0;
  virtual void STDMETHODCALLTYPE Receive(CoPtr<IMessage> message) = 0;
  virtual bool STDMETHODCALLTYPE RemoveBroadcaster(IBroadcaster* pBroadcaster) = 0;

 protected:
  ~IReceiver() = default;
};

struct IBroadcaster : public IUnknown {
  // Binds the receiver when bind is true, unbinds it when false.
  virtual void STDMETHODCALLTYPE BindReceiver(CoPtr<IReceiver> receiver, bool bind) = 0;
  virtual void STDMETHODCALLTYPE Broadcast(CoPtr<IMessage> message) = 0;

 protected:
  ~IBroadcaster() = default;
};

using IReceiverPtr = CoPtr<IReceiver>;
using IReceiverPtrC = CoPtrC<IReceiver>;
using IBroadcasterPtr = CoPtr<IBroadcaster>;
using ReceiverHashTableIterator = HashTableIteratorT<IReceiver*, HashTableTraits_Default<IReceiver*>>;
using BroadcasterHashTable = HashTableT<IBroadcaster*, HashTableTraits_Default<IBroadcaster*>>;
using BroadcasterHashTableIterator = HashTableIteratorT<IBroadcaster*, HashTableTraits_Default<IBroadcaster*>>;

}  // namespace quarn::Messages_

QUARN_DEFINE_UUID(quarn::Messages_::IBroadcaster, "9E863637-447B-47BF-871A-B079ED86E134");
QUARN_DEFINE_UUID(quarn::Messages_::IReceiver, "03628500-4AA8-4C30-9FB4-FDC752480F8A");

namespace quarn::Messages_ {

// Registers the iterator of one pass at the end of a broadcaster's list of
// running iterators for the pass's lifetime. Passes nest, so the iterator
// must still be the last one when the pass ends.
class QUARN_EXPORT ActiveReceiverIterator_TempAppender {
 public:
  ActiveReceiverIterator_TempAppender(ListT<ReceiverHashTableIterator*>* pActiveReceiverIterators,
                                      ReceiverHashTableIterator* it);
  ~ActiveReceiverIterator_TempAppender() noexcept(false);
  ActiveReceiverIterator_TempAppender(const ActiveReceiverIterator_TempAppender&) = delete;
  ActiveReceiverIterator_TempAppender& operator=(const ActiveReceiverIterator_TempAppender&) = delete;

  // The list went away with its broadcaster: the destructor leaves it alone.
  void Orphan_() noexcept { m_ActiveReceiverIterators = nullptr; }

 private:
  ListT<ReceiverHashTableIterator*>* m_ActiveReceiverIterators;
  ReceiverHashTableIterator* m_it;
};

// An object and one of its member functions taking the message; empty when
// made without a function (or with a null one). An empty callback is never
// called.
class MessageCallback {
 public:
  MessageCallback() noexcept = default;
  template <class T>
  MessageCallback(T* pObject, void (T::*pMethod)(IMessagePtr)) noexcept {
    static_assert(sizeof pMethod <= sizeof m_Method, "member function pointer too large for MessageCallback");
    if (pObject == nullptr || pMethod == nullptr) return;
    m_pObject = pObject;
    std::memcpy(m_Method, &pMethod, sizeof pMethod);
    m_pInvoke = &Invoke_<T>;
  }

  bool IsEmpty() const noexcept { return m_pInvoke == nullptr; }
  // Calls the function; the caller tests IsEmpty first.
  void operator()(IMessagePtr message) const { m_pInvoke(m_pObject, m_Method, static_cast<IMessagePtr&&>(message)); }

 private:
  using Invoke = void (*)(void*, const unsigned char*, IMessagePtr);

  template <class T>
  static void Invoke_(void* pObject, const unsigned char* pMethod, IMessagePtr message) {
    void (T::*pm)(IMessagePtr);
    std::memcpy(&pm, pMethod, sizeof pm);
    (static_cast<T*>(pObject)->*pm)(static_cast<IMessagePtr&&>(message));
  }

  void* m_pObject = nullptr;
  Invoke m_pInvoke = nullptr;
  // Large enough for a member function pointer of any class on the
  // supported compilers (up to four words with virtual bases).
  alignas(void*) unsigned char m_Method[4 * sizeof(void*)] = {};
};

// A broadcaster meant to be a part of an outer object: it has no count of
// its own and forwards QueryInterface, AddRef and Release to the outer
// IUnknown, whose interface map calls QueryInterface_ for IBroadcaster.
class QUARN_EXPORT CoBroadcaster : public IBroadcaster {
 public:
  explicit CoBroadcaster(IUnknown* pOuter);
  // Unlinks all receivers; a broadcast of this broadcaster still running
  // ends without touching it again.
  ~CoBroadcaster();
  CoBroadcaster(const CoBroadcaster&) = delete;
  CoBroadcaster& operator=(const CoBroadcaster&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return m_Unknown.QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_Unknown.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return m_Unknown.Release(); }
  // A null receiver fails with an assertion.
  void STDMETHODCALLTYPE BindReceiver(IReceiverPtr receiver, bool bind) override;
  void STDMETHODCALLTYPE Broadcast(IMessagePtr message) override;
  // Answers IBroadcaster only.
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv);

  // Broadcasts a message object that the caller keeps (it may be on the stack).
  void Broadcast_(const CoMessage& message);
  // Broadcasts a temporary message with the identifier.
  void Broadcast_(int id);
  // The single passes; Broadcast runs the first two and the last two.
  void DoPreBroadcast(IMessagePtr message);
  void DoBeforeBroadcast(IMessagePtr message);
  void DoAfterBroadcast(IMessagePtr message);
  void DoPostBroadcast(IMessagePtr message);

  // Disabling nests: n calls of DisableBroadcasts need n EnableBroadcasts.
  void DisableBroadcasts() noexcept { ++m_nDisableBroadcastsCount; }
  void EnableBroadcasts();
  bool BroadcastsDisabled() const noexcept { return m_nDisableBroadcastsCount != 0; }
  void UnlinkAllReceivers();

  // The number of bound receivers.
  int GetReceiverCount() const noexcept { return m_Receivers.GetCount(); }

 private:
  // One running Broadcast or pass of this broadcaster, innermost first. The
  // destructor marks them all, so that the frames return without touching
  // the broadcaster again.
  struct Frame_ {
    Frame_* m_pOuter;
    ActiveReceiverIterator_TempAppender* m_pAppender;
    bool m_bBroadcasterGone;
  };
  class FrameScope_;

  void RunPass_(const IMessagePtr& message, void (STDMETHODCALLTYPE IReceiver::*pOperation)(IMessagePtr));
  // Moves every running iterator that stands on pReceiver on by one.
  void AdvanceActiveIterators_(IReceiver* pReceiver);

  AggregatedUnknown m_Unknown;
  int m_nDisableBroadcastsCount;
  ReceiverHashTable m_Receivers;
  ListT<ReceiverHashTableIterator*> m_ActiveReceiverIterators;
  Frame_* m_pInnermostFrame_;
};

// A receiver meant to be a part of an outer object, like CoBroadcaster.
// Each of the five receiver operations asks the message for
// IReceiverVisitor; when the message has already visited this receiver in
// that phase nothing more happens, otherwise the phase's callback runs.
// m_OnReceive is set by the constructor; the four others are set directly
// by the owner.
class QUARN_EXPORT CoReceiver : public IReceiver {
  AggregatedUnknown m_Unknown;

 public:
  CoReceiver(IUnknown* pOuter, MessageCallback onReceive);
  // Unbinds the receiver from every broadcaster. The counted pointers it
  // hands them on the way go to the outer object, which may be in its own
  // destruction: its count was stabilised there (object.h), so they cannot
  // destroy it a second time.
  ~CoReceiver();
  CoReceiver(const CoReceiver&) = delete;
  CoReceiver& operator=(const CoReceiver&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return m_Unknown.QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_Unknown.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return m_Unknown.Release(); }
  bool STDMETHODCALLTYPE AddBroadcaster(IBroadcaster* pBroadcaster) override;
  void STDMETHODCALLTYPE DoAfterBroadcast(IMessagePtr message) override;
  void STDMETHODCALLTYPE DoBeforeBroadcast(IMessagePtr message) override;
  void STDMETHODCALLTYPE DoPostBroadcast(IMessagePtr message) override;
  void STDMETHODCALLTYPE DoPreBroadcast(IMessagePtr message) override;
  void STDMETHODCALLTYPE Receive(IMessagePtr message) override;
  bool STDMETHODCALLTYPE RemoveBroadcaster(IBroadcaster* pBroadcaster) override;
  // Answers IReceiver only.
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv);

  void UnlinkAllBroadcasters();
  // The number of broadcasters this receiver is bound to.
  int GetBroadcasterCount() const noexcept { return m_Broadcasters.GetCount(); }

  MessageCallback m_OnReceive;
  MessageCallback m_OnAfterBroadcast;
  MessageCallback m_OnBeforeBroadcast;
  MessageCallback m_OnPostBroadcast;
  MessageCallback m_OnPreBroadcast;

 private:
  void Handle_(IMessagePtr& message, bool (STDMETHODCALLTYPE IReceiverVisitor::*pVisit)(IReceiverPtrC),
               const MessageCallback& callback);

  BroadcasterHashTable m_Broadcasters;
};

}  // namespace quarn::Messages_
