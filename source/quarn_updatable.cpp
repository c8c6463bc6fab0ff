// Updatable objects: brackets of changes and their observers.
#include "quarn/updatable.h"

#include <vector>

#include "quarn/hashtables.h"
#include "quarn/platform/strings.h"

namespace quarn {

class Updatable final : public IAggregatedObject, public IUpdatable, public IUpdatableEventsSource {
  QUARN_AGGREGATABLE_UNKNOWN_IMPL(Updatable)

 public:
  explicit Updatable(IUnknown* pOuter) : m_Unknown(pOuter), m_nUpdateCount(0), m_bChanged(false) {}

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IUpdatable, IUpdatableEventsSource>(this, riid, ppv);
  }

  void STDMETHODCALLTYPE BeginUpdate() override {
    if (m_nUpdateCount == 0) Notify_(m_Events2, &IUpdatableEvents2::OnBeforeOuterUpdate);
    ++m_nUpdateCount;
    if (m_nUpdateCount == 1) Notify_(m_Events2, &IUpdatableEvents2::OnBeginOuterUpdate);
    Notify_(m_Events, &IUpdatableEvents::OnBeginUpdate);
    Notify_(m_Events2, &IUpdatableEvents2::OnBeginUpdate);
  }

  void STDMETHODCALLTYPE Changed() override {
    if (m_nUpdateCount > 0) {
      m_bChanged = true;
      return;
    }
    // Observers see a depth of 1, so a Changed() of theirs is only noted.
    tolm::TempIncrement<int> updating(m_nUpdateCount);
    Notify_(m_Events, &IUpdatableEvents::OnChanged);
    Notify_(m_Events2, &IUpdatableEvents2::OnChanged);
  }

  void STDMETHODCALLTYPE EndUpdate() override {
    if (m_nUpdateCount == 0) return;
    Notify_(m_Events, &IUpdatableEvents::OnEndUpdate);
    Notify_(m_Events2, &IUpdatableEvents2::OnEndUpdate);
    if (m_nUpdateCount == 1) Notify_(m_Events2, &IUpdatableEvents2::OnBeforeOuterEndUpdate);
    --m_nUpdateCount;
    if (m_nUpdateCount != 0) return;
    if (m_bChanged) {
      m_bChanged = false;
      Notify_(m_Events, &IUpdatableEvents::OnChanged);
      Notify_(m_Events2, &IUpdatableEvents2::OnChanged);
    }
    Notify_(m_Events2, &IUpdatableEvents2::OnAfterOuterUpdate);
  }

  int STDMETHODCALLTYPE GetUpdateCount() override { return m_nUpdateCount; }
  bool STDMETHODCALLTYPE IsUpdating() override { return m_nUpdateCount > 0; }
  void STDMETHODCALLTYPE ResetChanged() override { m_bChanged = false; }

  void STDMETHODCALLTYPE AttachSink(CoPtr<IUnknown> pSink) override {
    if (pSink.IsEmpty()) return;
    IUpdatableEvents2Ptr pEvents2 = QueryEvents2_(pSink);
    if (!pEvents2.IsEmpty()) {
      m_Events2.Insert(pEvents2.Get());
      return;
    }
    IUpdatableEventsPtr pEvents(pSink);
    m_Events.Insert(pEvents.Get());
  }

  void STDMETHODCALLTYPE DetachSink(CoPtr<IUnknown> pSink) override {
    if (pSink.IsEmpty()) return;
    IUpdatableEvents2Ptr pEvents2 = QueryEvents2_(pSink);
    if (!pEvents2.IsEmpty()) {
      m_Events2.Remove(pEvents2.Get());
      return;
    }
    IUpdatableEventsPtr pEvents(pSink);
    m_Events.Remove(pEvents.Get());
  }

 private:
  template <class I>
  using SinkTable = HashTableT<I*, HashTableTraits_Default<I*>>;

  ~Updatable() override = default;

  // Asks without raising an error when the observer refuses.
  static IUpdatableEvents2Ptr QueryEvents2_(const CoPtr<IUnknown>& pSink) {
    IUpdatableEvents2Ptr p;
    (void)pSink->QueryInterface(uuidT<IUpdatableEvents2>::uuid(), reinterpret_cast<void**>(p.Receive()));
    return p;
  }

  // One pass over a set. Observers may attach and detach observers from
  // inside a call, which may free items of the set or rehash it, so the pass
  // walks a copy of the set taken when it begins and calls only those still
  // attached when it comes to them: nobody twice, nobody detached.
  template <class I>
  void Notify_(SinkTable<I>& sinks, void (STDMETHODCALLTYPE I::*pEvent)(IUpdatable*)) {
    const int nCount = sinks.GetCount();
    if (nCount == 0) return;
    IUpdatable* pThis = this;
    if (nCount == 1) {
      // The common case needs no copy: the one observer is called before
      // anybody can change the set.
      I* pSink = sinks.CreateIterator()->Get();
      (pSink->*pEvent)(pThis);
      return;
    }
    std::vector<I*> snapshot;
    snapshot.reserve(static_cast<size_t>(nCount));
    for (RefPtr<HashTableIteratorT<I*, HashTableTraits_Default<I*>>> it = sinks.CreateIterator(); !it->IsEnd();
         it->Next()) {
      snapshot.push_back(it->Get());
    }
    for (I* pSink : snapshot) {
      if (sinks.Find(pSink)) (pSink->*pEvent)(pThis);
    }
  }

  int m_nUpdateCount;
  bool m_bChanged;
  SinkTable<IUpdatableEvents> m_Events;
  SinkTable<IUpdatableEvents2> m_Events2;
};

IUpdatablePtr CreateUpdatable() { return CreateInstance_<IUpdatable>(new Updatable(nullptr)); }

IAggregatedObject* CreateUpdatable(IUnknown* pOuter) { return new Updatable(pOuter); }

}  // namespace quarn
