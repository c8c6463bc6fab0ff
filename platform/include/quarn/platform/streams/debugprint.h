// Debug printing of any object to a text stream.
#pragma once

#include <cstdio>

#include "quarn/platform/counted.h"
#include "quarn/platform/streams/interfaces.h"

namespace quarn {

// Writes a debugging description of any object: an object that offers
// ITextDebugStreamable prints itself; any other is written as "Object(",
// the address of its IUnknown, ")"; an empty pointer as "null".
inline void dbg_WriteTo(CoPtr<TextWriteStreamT<char>> pStream, CoPtrC<IUnknown> pObject) {
  if (pObject.IsEmpty()) {
    pStream->PutCString("null");
    return;
  }
  IUnknown* pUnknown = const_cast<IUnknown*>(pObject.Get());
  CoPtr<ITextDebugStreamable> pDebug;
  if (SUCCEEDED(
          pUnknown->QueryInterface(uuidT<ITextDebugStreamable>::uuid(), reinterpret_cast<void**>(pDebug.Receive()))) &&
      !pDebug.IsEmpty()) {
    pDebug->dbg_WriteTo(pStream);
    return;
  }
  // The identity IUnknown, so that every interface of one object prints alike.
  CoPtr<IUnknown> pIdentity;
  if (FAILED(pUnknown->QueryInterface(uuidT<IUnknown>::uuid(), reinterpret_cast<void**>(pIdentity.Receive()))) ||
      pIdentity.IsEmpty())
    pIdentity = CoPtr<IUnknown>(pUnknown, true);
  char text[48];
  std::snprintf(text, sizeof text, "Object(%p)", static_cast<void*>(pIdentity.Get()));
  pStream->PutCString(text);
}

}  // namespace quarn
