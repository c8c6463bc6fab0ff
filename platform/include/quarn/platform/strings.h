// Strings: the owned, copy-on-write StringT<C>, the view LightStringT<C>,
// number formatting and parsing, character classes, comparison and
// code-page conversion. C is char or wchar_t; a wchar_t holds one UTF-16
// code unit on every platform, so lengths and positions count UTF-16 units.
//
// Narrow text is in a Windows code page. Where no code page is named, the
// default ANSI code page is meant (code page 0): 1252 unless the host sets
// another with SetDefaultAnsiCodePage.
//
// This header gathers the parts, one concept each, under strings/.
#pragma once

#include "quarn/platform/strings/charclass.h"
#include "quarn/platform/strings/codepages.h"
#include "quarn/platform/strings/compare.h"
#include "quarn/platform/strings/find.h"
#include "quarn/platform/strings/hash.h"
#include "quarn/platform/strings/inserter.h"
#include "quarn/platform/strings/interfaces.h"
#include "quarn/platform/strings/iterator.h"
#include "quarn/platform/strings/lightstring.h"
#include "quarn/platform/strings/match.h"
#include "quarn/platform/strings/sharedstring.h"
#include "quarn/platform/strings/tempincrement.h"
