// Event sources: the set of event sinks attached to an owner object.
//
// An event source keeps sinks as raw pointers and holds no reference to
// them: a sink must be detached before it dies, and the event source never
// calls or releases a sink. Whoever notifies walks the sinks through
// IEventList and asks each one for the event interface it wants. Sink
// identity is the pointer value: a sink is detached through the same
// interface pointer it was attached through.
//
// An owner aggregates its event source (CreateEventSource with its own
// controlling IUnknown), keeps it in a DPtr<IAggregatedObject>, and answers
// IEventSource and IEventList by asking it through AggregatedQueryInterface.
#pragma once

#include "quarn/iterators.h"
#include "quarn/object.h"
#include "quarn/platform/export.h"
#include "quarn/platform/objectsupport.h"

namespace quarn {

struct IEventSource : public IUnknown {
  // The event source's own interface map, bypassing an outer object; the
  // same operation as IAggregatedObject's.
  virtual HRESULT STDMETHODCALLTYPE AggregatedQueryInterface(REFIID riid, void** ppv) = 0;
  // Adding a sink that is there already, or removing one that is not, does nothing.
  virtual void STDMETHODCALLTYPE AttachSink(CoPtr<IUnknown> pSink) = 0;
  virtual void STDMETHODCALLTYPE DetachSink(CoPtr<IUnknown> pSink) = 0;
};

struct IEventList : public IUnknown {
  // The attached sinks, one counted pointer each, in the order of the set
  // (by pointer hash, not by attachment). The iterator walks the live set:
  // the set must not change and the event source must live while it is used.
  virtual IteratorT_<CoPtr<IUnknown>> STDMETHODCALLTYPE GetSinks() = 0;
};

using IEventSourcePtr = CoPtr<IEventSource>;
using IEventListPtr = CoPtr<IEventList>;

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::IEventSource, "3AB187AC-B331-4B9E-817E-E32C3F255C2D");
QUARN_DEFINE_UUID(quarn::IEventList, "756518F4-2CBB-4E36-B264-76F097712141");

namespace quarn {

// A stand-alone event source; the result holds the only reference.
[[nodiscard]] QUARN_EXPORT IEventSourcePtr CreateEventSource();
// An event source aggregated into pOuter, which owns the result.
[[nodiscard]] QUARN_EXPORT IAggregatedObject* CreateEventSource(IUnknown* pOuter);

}  // namespace quarn
