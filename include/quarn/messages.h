// Messages and message identifiers.
//
// A message is a small counted object that a broadcaster carries to its
// receivers (broadcasters.h). It has an integer identifier, tells the name
// registered for it, and remembers for each of the five broadcast phases
// which receivers have handled it: one message object reaches one receiver
// at most once per phase, however many broadcasters it travels over and
// however often it is broadcast. A fresh message object is needed to deliver
// the same news again.
//
// Identifiers come from GenerateMessageID_ (1, 2, 3, ... from library load)
// or from the host; nothing detects a clash between the two. Names live in a
// module-wide registry of views: RegisterMessageIDString does not copy the
// text, which must stay valid while the name can be asked for (in practice a
// string literal). The counter and the registry are not locked.
//
// A message may live on the heap, held by counted pointers (construction
// leaves one reference with its creator), or on the stack for the length of
// a broadcast: the references receivers take and give back never bring its
// count to zero. No receiver may keep a reference to a stack message after
// the broadcast has returned.
#pragma once

#include "quarn/hashtables.h"
#include "quarn/object.h"
#include "quarn/platform/strings.h"

namespace quarn::Messages_ {

struct IReceiver;

struct IMessage : public IUnknown {
  virtual int STDMETHODCALLTYPE GetID() const = 0;

 protected:
  ~IMessage() = default;
};

// The visit of a receiver in one phase: true the first time that receiver
// is visited in that phase, false on every later visit.
struct IReceiverVisitor : public IUnknown {
  virtual bool STDMETHODCALLTYPE AfterVisitReceiver(CoPtrC<IReceiver> receiver) = 0;
  virtual bool STDMETHODCALLTYPE BeforeVisitReceiver(CoPtrC<IReceiver> receiver) = 0;
  virtual bool STDMETHODCALLTYPE PostVisitReceiver(CoPtrC<IReceiver> receiver) = 0;
  virtual bool STDMETHODCALLTYPE PreVisitReceiver(CoPtrC<IReceiver> receiver) = 0;
  virtual bool STDMETHODCALLTYPE VisitReceiver(CoPtrC<IReceiver> receiver) = 0;

 protected:
  ~IReceiverVisitor() = default;
};

struct IMessageDebug : public IUnknown {
  // The name registered for the identifier now, or an empty view.
  virtual LightStringT<char> STDMETHODCALLTYPE GetIDString() const = 0;

 protected:
  ~IMessageDebug() = default;
};

class CoMessage;
class CoMessageWithStringA;

using IMessagePtr = CoPtr<IMessage>;
using IReceiverVisitorPtr = CoPtr<IReceiverVisitor>;
using CoMessagePtr = CoPtr<CoMessage>;
using CoMessagePtrC = CoPtrC<CoMessage>;
// A set of raw receiver pointers; it holds no reference to them.
using ReceiverHashTable = HashTableT<IReceiver*, HashTableTraits_Default<IReceiver*>>;

// Adds 1 to the module counter and returns it: 1 on the first call.
QUARN_EXPORT int GenerateMessageID_();
// Stores a view of name for id (a null name gives an empty view), replacing
// an earlier name, and returns the view now stored.
QUARN_EXPORT LightStringT<char> RegisterMessageIDString(int id, const char* name);

}  // namespace quarn::Messages_

QUARN_DEFINE_UUID(quarn::Messages_::IMessage, "5366EBD2-29FC-4858-A15C-A75655C3A07C");
QUARN_DEFINE_UUID(quarn::Messages_::IReceiverVisitor, "2878E9BD-A707-456A-AFC4-9E89E0EBC086");
QUARN_DEFINE_UUID(quarn::Messages_::IMessageDebug, "01D14EFA-0B3D-401E-BE20-EE75CAB4DC89");
QUARN_DEFINE_UUID(quarn::Messages_::CoMessage, "3CAB6598-76E8-4007-A7ED-3E17E0ED9532");
QUARN_DEFINE_UUID(quarn::Messages_::CoMessageWithStringA, "10F61803-8DC3-4611-800A-B62A54DDAC79");

namespace quarn::Messages_ {

// The library's message: stand-alone, aggregated into an outer object, or
// embedded (CoMessageWithStringA). Answers IMessage, IReceiverVisitor,
// IMessageDebug, and its class identifier while it is not aggregated.
class QUARN_EXPORT CoMessage final : public IMessage, public IReceiverVisitor, public IMessageDebug {
  AggregatableUnknownImplT<CoMessage> m_Unknown;
  friend class AggregatableUnknownImplT<CoMessage>;

 public:
  explicit CoMessage(int id);
  // Aggregated into pOuter; stand-alone when pOuter is null.
  CoMessage(IUnknown* pOuter, int id);
  ~CoMessage();
  CoMessage(const CoMessage&) = delete;
  CoMessage& operator=(const CoMessage&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return m_Unknown.QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_Unknown.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return m_Unknown.Release(); }
  int STDMETHODCALLTYPE GetID() const override { return m_nID; }

  // The object's own interface map, bypassing the outer IUnknown.
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv);

  bool STDMETHODCALLTYPE AfterVisitReceiver(CoPtrC<IReceiver> receiver) override;
  bool STDMETHODCALLTYPE BeforeVisitReceiver(CoPtrC<IReceiver> receiver) override;
  bool STDMETHODCALLTYPE PostVisitReceiver(CoPtrC<IReceiver> receiver) override;
  bool STDMETHODCALLTYPE PreVisitReceiver(CoPtrC<IReceiver> receiver) override;
  bool STDMETHODCALLTYPE VisitReceiver(CoPtrC<IReceiver> receiver) override;
  LightStringT<char> STDMETHODCALLTYPE GetIDString() const override;

  // What an object that embeds or aggregates the message asks first.
  HRESULT AggregatedQueryInterface(REFIID riid, void** ppv) { return QueryInterface_(riid, ppv); }
  bool IsAggregated() const noexcept { return m_Unknown.IsAggregated(); }
  // A counted pointer to this object (one AddRef, to the outer when aggregated).
  CoMessagePtr Self() { return CoMessagePtr(this, true); }
  CoMessagePtrC Self() const { return CoMessagePtrC(this, true); }

 private:
  static bool Visit_(ReceiverHashTable& visited, const CoPtrC<IReceiver>& receiver);

  int m_nID;
  ReceiverHashTable m_AfterVisitedReceivers;
  ReceiverHashTable m_BeforeVisitedReceivers;
  ReceiverHashTable m_PostVisitedReceivers;
  ReceiverHashTable m_PreVisitedReceivers;
  ReceiverHashTable m_VisitedReceivers;
};

// A message that carries a narrow string. It derives from no interface: its
// first virtual operations are those of IUnknown, and GetUnknown_() gives
// its controlling IUnknown. A receiver holding the IMessage of one reaches
// the payload by asking that IMessage for this class's identifier.
class QUARN_EXPORT CoMessageWithStringA final {
  AggregatableUnknownImplT<CoMessageWithStringA> m_Unknown;
  friend class AggregatableUnknownImplT<CoMessageWithStringA>;

 public:
  CoMessageWithStringA(int id, const StringT<char>& s);
  CoMessageWithStringA(IUnknown* pOuter, int id, const StringT<char>& s);
  ~CoMessageWithStringA();
  CoMessageWithStringA(const CoMessageWithStringA&) = delete;
  CoMessageWithStringA& operator=(const CoMessageWithStringA&) = delete;

  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) {
    return m_Unknown.QueryInterface(riid, ppv);
  }
  virtual ULONG STDMETHODCALLTYPE AddRef() { return m_Unknown.AddRef(); }
  virtual ULONG STDMETHODCALLTYPE Release() { return m_Unknown.Release(); }
  // The embedded message's interfaces first, then the class identifier
  // while not aggregated.
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv);

  IUnknown* GetUnknown_() noexcept { return m_Unknown.GetUnknown_(); }
  bool IsAggregated() const noexcept { return m_Unknown.IsAggregated(); }
  int GetID() const { return static_cast<const IMessage&>(m_Message).GetID(); }
  StringT<char> GetString() const { return m_String; }

 private:
  CoMessage m_Message;
  StringT<char> m_String;
};

}  // namespace quarn::Messages_
