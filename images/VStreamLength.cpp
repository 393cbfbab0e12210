/*
 * Measures a stream by seeking to its end and back, and takes the bytes left from that length.
 */
#include "images/VStreamLength.h"

VResult VStreamGetLength(VStream* stream, uint64_t* pLength) {
    uint64_t position = 0;
    VResult result = VStreamGetPosition(stream, &position);
    if (V_FAILED(result)) {
        return result;
    }
    result = VStreamSeek(stream, 0, 0, 2);
    if (V_FAILED(result)) {
        return result;
    }
    result = VStreamGetPosition(stream, pLength);
    if (V_FAILED(result)) {
        return result;
    }
    // The saved position goes back as low and high halves: 0x100000005 as 5 and 1. *pLength is
    // already set if this fails.
    return VStreamSetPosition(stream, static_cast<uint32_t>(position),
                              static_cast<int32_t>(position >> 32));
}

VResult VStreamGetRemaining(VStream* stream, uint64_t* pRemaining) {
    uint64_t position = 0;
    VResult result = VStreamGetPosition(stream, &position);
    if (V_FAILED(result)) {
        return result;
    }
    uint64_t length = 0;
    // On success the stream is back at position; on failure *pRemaining stays unwritten.
    result = VStreamGetLength(stream, &length);
    if (V_FAILED(result)) {
        return result;
    }
    *pRemaining = length > position ? length - position : 0;
    return V_OK;
}
