// Filling a component's version record: the SDK's components share company, legal notice and
// version number, and differ in title and product.
#pragma once

#include <orvella/VCore.h>

// Clears the last error; -11 for a NULL record; otherwise writes the strings (each shorter
// than 64 units) and version 2.1.0.2 with both reserved fields -1.
VResult VVersionInfoFill(VVersionInfo* pInfo, const VChar* title, const VChar* product);
