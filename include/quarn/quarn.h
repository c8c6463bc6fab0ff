// The library's one public header: includes every public header.
#pragma once

#include "quarn/platform/wintypes.h"
#include "quarn/platform/uuid.h"
#include "quarn/platform/exceptions.h"
#include "quarn/platform/objectsupport.h"

#include "quarn/object.h"
#include "quarn/logging.h"
