// Updatable objects: tell observers that their owner changed, once per
// bracket of changes.
//
// BeginUpdate and EndUpdate bracket a series of changes and nest. Changed()
// outside a bracket notifies at once; inside one it is remembered and
// delivered once, when the outermost bracket closes (ResetChanged forgets
// it). Observers attach through IUpdatableEventsSource with one of two
// interfaces. An IUpdatableEvents2 observer sees one outermost bracket with
// changes as
//   OnBeforeOuterUpdate, OnBeginOuterUpdate, OnBeginUpdate,
//   (inner brackets: OnBeginUpdate ... OnEndUpdate),
//   OnEndUpdate, OnBeforeOuterEndUpdate, OnChanged (once), OnAfterOuterUpdate;
// an IUpdatableEvents observer sees OnBeginUpdate, the inner pairs,
// OnEndUpdate, OnChanged. Where both kinds are called at one step, the
// IUpdatableEvents observers come first. Every call passes the object's
// IUpdatable part without an added reference.
//
// During an immediate notification (Changed() outside a bracket) the depth
// is 1, so a Changed() from an observer only sets the flag; during the
// OnChanged calls of the outermost EndUpdate the depth is 0 and a Changed()
// notifies at once.
//
// Observer links are weak: an observer must detach before it dies; the
// object neither keeps observers alive nor tells them when it dies. An
// observer that has both interfaces is attached as IUpdatableEvents2 only.
//
// Observers may attach and detach observers (themselves included) from
// inside a notification. A pass calls the observers attached when it began,
// each at most once, skipping those detached before the pass reaches them;
// observers attached during a pass are called from the next pass on.
//
// An exception from an observer ends the operation at once and reaches the
// caller; the bracket depth stays as far as the operation had got, except
// that Changed() always restores it.
#pragma once

#include "quarn/object.h"

namespace quarn {

struct IUpdatable : public IUnknown {
  virtual void STDMETHODCALLTYPE BeginUpdate() = 0;
  virtual void STDMETHODCALLTYPE Changed() = 0;
  // Without a matching BeginUpdate it does nothing.
  virtual void STDMETHODCALLTYPE EndUpdate() = 0;
  virtual int STDMETHODCALLTYPE GetUpdateCount() = 0;
  virtual bool STDMETHODCALLTYPE IsUpdating() = 0;
  // Forgets a change reported inside the current bracket.
  virtual void STDMETHODCALLTYPE ResetChanged() = 0;

 protected:
  ~IUpdatable() = default;
};

struct IUpdatableEventsSource : public IUnknown {
  // Attaches as IUpdatableEvents2 when the observer has it, else as
  // IUpdatableEvents; an observer with neither raises the invalid-cast
  // error. A null observer is ignored.
  virtual void STDMETHODCALLTYPE AttachSink(CoPtr<IUnknown> pSink) = 0;
  // The same queries; an observer that is not attached is ignored.
  virtual void STDMETHODCALLTYPE DetachSink(CoPtr<IUnknown> pSink) = 0;

 protected:
  ~IUpdatableEventsSource() = default;
};

struct IUpdatableEvents : public IUnknown {
  virtual void STDMETHODCALLTYPE OnBeginUpdate(IUpdatable* pUpdatable) = 0;
  virtual void STDMETHODCALLTYPE OnChanged(IUpdatable* pUpdatable) = 0;
  virtual void STDMETHODCALLTYPE OnEndUpdate(IUpdatable* pUpdatable) = 0;

 protected:
  ~IUpdatableEvents() = default;
};

struct IUpdatableEvents2 : public IUnknown {
  virtual void STDMETHODCALLTYPE OnAfterOuterUpdate(IUpdatable* pUpdatable) = 0;
  virtual void STDMETHODCALLTYPE OnBeforeOuterEndUpdate(IUpdatable* pUpdatable) = 0;
  virtual void STDMETHODCALLTYPE OnBeforeOuterUpdate(IUpdatable* pUpdatable) = 0;
  virtual void STDMETHODCALLTYPE OnBeginOuterUpdate(IUpdatable* pUpdatable) = 0;
  virtual void STDMETHODCALLTYPE OnBeginUpdate(IUpdatable* pUpdatable) = 0;
  virtual void STDMETHODCALLTYPE OnChanged(IUpdatable* pUpdatable) = 0;
  virtual void STDMETHODCALLTYPE OnEndUpdate(IUpdatable* pUpdatable) = 0;

 protected:
  ~IUpdatableEvents2() = default;
};

// The implementation class; it has no identifier of its own.
class Updatable;

using IUpdatablePtr = CoPtr<IUpdatable>;
using IUpdatableEventsPtr = CoPtr<IUpdatableEvents>;
using IUpdatableEvents2Ptr = CoPtr<IUpdatableEvents2>;
using UpdatablePtr = CoPtr<Updatable>;

// A stand-alone updatable object; the result holds the only reference.
[[nodiscard]] QUARN_EXPORT IUpdatablePtr CreateUpdatable();
// One aggregated into pOuter, which owns it (DPtr<IAggregatedObject>) and
// answers IUpdatable and IUpdatableEventsSource through
// AggregatedQueryInterface.
[[nodiscard]] QUARN_EXPORT IAggregatedObject* CreateUpdatable(IUnknown* pOuter);

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::IUpdatable, "63EE289B-5DC7-4806-AC1F-188364CA594D");
QUARN_DEFINE_UUID(quarn::IUpdatableEventsSource, "4DF53863-689F-4A23-A26C-AA4AB11FB974");
QUARN_DEFINE_UUID(quarn::IUpdatableEvents, "501BA8CF-27D0-4BB2-897C-D3A8E52047B6");
QUARN_DEFINE_UUID(quarn::IUpdatableEvents2, "BA0A85BE-88FA-4397-87AE-D96703CC9317");
