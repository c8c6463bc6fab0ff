// Interfaces by which objects offer their text or their hash.
#pragma once

#include "quarn/platform/strings/lightstring.h"
#include "quarn/platform/strings/sharedstring.h"
#include "quarn/platform/uuid.h"
#include "quarn/platform/wintypes.h"

namespace quarn {

// Like every interface, these are released, never deleted through.

struct ISupportAsStringW : public IUnknown {
  virtual StringW STDMETHODCALLTYPE GetStringW() const = 0;

 protected:
  ~ISupportAsStringW() = default;
};

struct ISupportAsLightStringW : public IUnknown {
  // The view stays valid while the object lives and does not change.
  virtual LightStringW STDMETHODCALLTYPE GetLightStringW() const = 0;

 protected:
  ~ISupportAsLightStringW() = default;
};

struct IHashObject : public IUnknown {
  virtual int STDMETHODCALLTYPE GetHashValue() const = 0;

 protected:
  ~IHashObject() = default;
};

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::IHashObject, "7184FC05-F17B-4B19-8312-E3371651E137");
QUARN_DEFINE_UUID(quarn::ISupportAsStringW, "F08200FE-D538-43AA-BB9D-C7A49C2944A8");
QUARN_DEFINE_UUID(quarn::ISupportAsLightStringW, "B1EB7C27-6709-4719-A826-F9EFFF659DD2");
