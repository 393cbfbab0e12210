// The length of a caller's stream, for readers that check what a header claims against the
// bytes that are really there before they allocate for it.
#pragma once

#include "core/VStream.h"

#include <cstdint>

// *pLength = the stream's length, its position left where it was. Fails as the position and
// seek operations do (a stream that cannot seek, a file that cannot be measured).
VResult VStreamGetLength(VStream* stream, uint64_t* pLength);
// *pRemaining = the bytes from the current position to the end (0 when the position lies
// beyond the end). Fails as VStreamGetLength does.
VResult VStreamGetRemaining(VStream* stream, uint64_t* pRemaining);
