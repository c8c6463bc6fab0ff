// The stream library: byte and text stream interfaces, the memory stream
// objects over them, and debug printing of objects to a text stream.
//
// This header gathers the parts, one concept each, under streams/; the
// cores the objects are built on are in streamcores.h.
#pragma once

#include "quarn/platform/streamcores.h"
#include "quarn/platform/streams/debugprint.h"
#include "quarn/platform/streams/interfaces.h"
#include "quarn/platform/streams/memtextread.h"
#include "quarn/platform/streams/memtextwrite.h"
