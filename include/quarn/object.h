// Counted objects and counted pointers, as hosts include them. The object
// model itself lives at the platform layer, which needs it for its own COM
// classes; see quarn/platform/counted.h.
#pragma once

#include "quarn/platform/counted.h"
