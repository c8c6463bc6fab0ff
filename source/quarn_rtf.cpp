// The RTF reader.
#include "quarn/rtf.h"

#include "quarn_rtf_internal.h"

namespace quarn {

CoPtr<IRTFReader> CreateRTFReader() { ThrowException("The RTF reader is not available yet"); }
bool RTFToPlain(const StringT<char>&, StringT<wchar_t>&, EolFormat) {
  ThrowException("The RTF reader is not available yet");
}
bool RTFToPlain(const StringT<wchar_t>&, StringT<wchar_t>&, EolFormat) {
  ThrowException("The RTF reader is not available yet");
}
bool RTFIsEmpty(const StringT<char>&) { ThrowException("The RTF reader is not available yet"); }
bool RTFIsEmpty(const StringT<wchar_t>&) { ThrowException("The RTF reader is not available yet"); }

}  // namespace quarn
