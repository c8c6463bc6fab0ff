// Event sources.
#include "quarn/events.h"

#include "quarn/hashtables.h"

namespace quarn_Events_Impl {

using namespace quarn;

// The set of sinks of one owner. It holds raw pointers and no reference:
// the owner's sinks are detached before they die.
class Events final : public IAggregatedObject, public IEventSource, public IEventList {
  QUARN_AGGREGATABLE_UNKNOWN_IMPL(Events)

 public:
  explicit Events(IUnknown* pOuter) noexcept : m_Unknown(pOuter) {}
  ~Events() override = default;

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    return QueryInterfaceList_<IEventSource, IEventList>(this, riid, ppv);
  }

  void STDMETHODCALLTYPE AttachSink(CoPtr<IUnknown> pSink) override { m_Sinks.Insert(pSink.Get()); }
  void STDMETHODCALLTYPE DetachSink(CoPtr<IUnknown> pSink) override { m_Sinks.Remove(pSink.Get()); }
  IteratorT_<CoPtr<IUnknown>> STDMETHODCALLTYPE GetSinks() override {
    using Adapter =
        IteratorAdapterT<IteratorT_<IUnknown*>, CoPtr<IUnknown>, DefaultIteratorAdapterTraitsT<IUnknown, IUnknown>>;
    IteratorT_<IUnknown*> it(m_Sinks.CreateIterator());
    return IteratorT_<CoPtr<IUnknown>>(RefPtr<IteratorT<CoPtr<IUnknown>>>(new Adapter(it), false));
  }

 private:
  HashTableT<IUnknown*, HashTableTraits_Default<IUnknown*>> m_Sinks;
};

}  // namespace quarn_Events_Impl

namespace quarn {

IEventSourcePtr CreateEventSource() { return CreateInstance_<IEventSource>(new quarn_Events_Impl::Events(nullptr)); }

IAggregatedObject* CreateEventSource(IUnknown* pOuter) { return new quarn_Events_Impl::Events(pOuter); }

}  // namespace quarn
