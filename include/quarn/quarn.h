// The library's one public header: includes every public header.
#pragma once

#include "quarn/platform/wintypes.h"
#include "quarn/platform/uuid.h"
#include "quarn/platform/exceptions.h"
#include "quarn/platform/objectsupport.h"
#include "quarn/platform/strings.h"
#include "quarn/platform/com.h"
#include "quarn/platform/regexp.h"

#include "quarn/object.h"
#include "quarn/platform/stringobjects.h"
#include "quarn/platform/streams.h"
#include "quarn/logging.h"
#include "quarn/iterators.h"
#include "quarn/arrays.h"
#include "quarn/lists.h"
#include "quarn/hashtables.h"
#include "quarn/inserters.h"
#include "quarn/eolliterals.h"
#include "quarn/comstring.h"
#include "quarn/text.h"
#include "quarn/eol.h"
