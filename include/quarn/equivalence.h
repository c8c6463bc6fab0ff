// Equivalence: whether two COM objects stand for the same thing.
//
// StringWEquivalence treats two objects as equivalent when the wide strings
// they hold are equal, with or without regard to case. It understands the
// string objects (LightStringObjectT<wchar_t>); any other object, and a null
// one, counts as the empty string. Create it with new and hand it on as
// IEquivalence: the last Release deletes it.
#pragma once

#include "quarn/object.h"
#include "quarn/platform/strings.h"

namespace quarn {

struct IEquivalence : public IUnknown {
  virtual bool STDMETHODCALLTYPE Equal(const CoPtrC<IUnknown>& a, const CoPtrC<IUnknown>& b) const = 0;

 protected:
  ~IEquivalence() = default;
};

using IEquivalencePtr = CoPtr<IEquivalence>;
using IEquivalencePtrC = CoPtrC<IEquivalence>;

class StringWEquivalence;

}  // namespace quarn

QUARN_DEFINE_UUID(quarn::IEquivalence, "ADC0D429-3B3F-4567-B9EA-0FDCC4DDD4A7");
QUARN_DEFINE_UUID(quarn::StringWEquivalence, "D7C1B56A-59DF-4591-B314-7D90F3E979F2");

namespace quarn {

class QUARN_EXPORT StringWEquivalence final : public IEquivalence {
  QUARN_UNKNOWN_IMPL(StringWEquivalence)

 public:
  // Count 1.
  explicit StringWEquivalence(bool bCaseSensitive);

  // Code unit order when case-sensitive; otherwise after simple case
  // folding (StrCompareIC).
  bool STDMETHODCALLTYPE Equal(const CoPtrC<IUnknown>& a, const CoPtrC<IUnknown>& b) const override;
  // The text Equal compares for object: a view of the string a string object
  // holds (valid while that object lives), else an empty view.
  LightStringT<wchar_t> GetString(const CoPtrC<IUnknown>& object) const;

  // IEquivalence, then the class identifier.
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv);

 private:
  ~StringWEquivalence();

  bool m_bCaseSensitive;
};

}  // namespace quarn
