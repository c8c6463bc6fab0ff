// The one export macro of the library. Everything a host may call is marked
// with it; everything else stays hidden (the build uses hidden visibility).
#pragma once

#if defined(_WIN32)
#  if defined(QUARN_BUILDING)
#    define QUARN_EXPORT __declspec(dllexport)
#  else
#    define QUARN_EXPORT __declspec(dllimport)
#  endif
#else
#  define QUARN_EXPORT __attribute__((visibility("default")))
#endif
