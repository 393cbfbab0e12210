/*
 * Grows the storage behind typed lists and buffers, working on raw fields and a byte size per
 * element so that one copy serves every element type. Both functions follow the same path: work
 * out the new size, check it against the limits, raise it to the minimum storage, then reallocate.
 * The caller's size field is written last, so a failure at an earlier step leaves size and storage
 * matching.
 */
#include "core/VList.h"

namespace {

// The grown size: at least needed, reached from current by whole steps. 64-bit, so it cannot
// wrap; the callers compare it with their maximum.
int64_t GrownSize(int64_t current, int64_t growthDelta, int64_t needed) {
    int64_t step = growthDelta > 0 ? growthDelta : current / -growthDelta;
    if (step <= 0) {
        step = 1; // a negative delta larger than the capacity would never get anywhere
    }
    // The division rounds up to whole steps. With current 16, growthDelta -1 and needed 40, step
    // is 16, steps is (24 + 15) / 16 = 2 and the result is 48.
    const int64_t steps = (needed - current + step - 1) / step;
    return current + steps * step;
}

} // namespace

VResult VListEnsureCapacityRaw(int32_t maxCapacity, int32_t growthDelta, int32_t* pCapacity,
                               int32_t count, void** pItems, uint32_t elementSize, int32_t needed) {
    int64_t newCapacity = *pCapacity;
    if (needed > *pCapacity) {
        if (growthDelta == 0) {
            return VErrorFail(V_E_INVALID_OPERATION, u"VList is not growable");
        }
        newCapacity = GrownSize(*pCapacity, growthDelta, needed);
    }
    if (newCapacity < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE,
                          u"V_LIST_ENSURE_CAPACITY_newCapacity is less than zero");
    }
    if (newCapacity < count) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE,
                          u"V_LIST_ENSURE_CAPACITY_newCapacity is less than VList.Count");
    }
    if (newCapacity > maxCapacity) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE,
                          u"V_LIST_ENSURE_CAPACITY_newCapacity is greater than VList.MaxCapacity");
    }
    const int64_t storage = newCapacity < kVListMinimumStorage ? kVListMinimumStorage : newCapacity;
    // This also runs when needed already fits: a capacity of 0 with needed 0 still ends with 16
    // elements allocated.
    if (storage != *pCapacity) {
        const uint64_t bytes = static_cast<uint64_t>(storage) * elementSize;
        if (bytes > UINT32_MAX) {
            return VMemoryFailTooLarge();
        }
        // VReAlloc leaves *pItems alone on failure, so returning before the capacity update keeps
        // the old block and its old size paired.
        const VResult result = VReAlloc(pItems, static_cast<uint32_t>(bytes));
        if (V_FAILED(result)) {
            return result;
        }
        *pCapacity = static_cast<int32_t>(storage);
    }
    return V_OK;
}

VResult VBufferEnsureLengthRaw(uint32_t maxLength, int32_t growthDelta, uint32_t* pLength,
                               void** pData, uint32_t elementSize, uint32_t needed) {
    // Held as a signed 64-bit value because a uint32_t length may exceed INT32_MAX.
    int64_t newLength = *pLength;
    if (needed > *pLength) {
        if (growthDelta == 0) {
            return VErrorFail(V_E_INVALID_OPERATION, u"VBuffer is not growable");
        }
        newLength = GrownSize(*pLength, growthDelta, needed);
    }
    if (newLength > static_cast<int64_t>(maxLength)) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE,
                          u"V_BUFFER_ENSURE_LENGTH_newLength is greater than VBuffer.MaxLength");
    }
    const int64_t storage = newLength < kVListMinimumStorage ? kVListMinimumStorage : newLength;
    if (storage != *pLength) {
        const uint64_t bytes = static_cast<uint64_t>(storage) * elementSize;
        if (bytes > UINT32_MAX) {
            return VMemoryFailTooLarge();
        }
        const VResult result = VReAlloc(pData, static_cast<uint32_t>(bytes));
        if (V_FAILED(result)) {
            return result;
        }
        *pLength = static_cast<uint32_t>(storage);
    }
    return V_OK;
}
