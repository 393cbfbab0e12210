// Memory and wide-string helpers. SDK logic never calls the C heap or the string functions
// directly: these check their pointer arguments and fail the SDK's way.
//
// The memory helpers do not clear the last-error record on entry; they set it only when they
// fail. A count of 0 is never an error and never looks at the pointers (except
// VCompareMemory's pResult). The string helpers clear the record on entry.
#pragma once

#include <orvella/VCore.h>

#include <cstdint>

VResult VAlloc(uint32_t size, void** ppBlock);
VResult VCAlloc(uint32_t size, void** ppBlock);
VResult VReAlloc(void** ppBlock, uint32_t size);
void VFree(void* block);
VResult VCopyMemory(void* pDstBlock, const void* pSrcBlock, uint32_t count);
VResult VMoveMemory(void* pDstBlock, const void* pSrcBlock, uint32_t count);
VResult VFillMemory(void* pBlock, uint8_t value, uint32_t count);
// VFillMemory under the name some callers use.
VResult VFillBlock(void* pBlock, uint8_t value, uint32_t count);
VResult VFillRow(uint32_t* pRow, uint32_t value, uint32_t count);
VResult VCompareMemory(const void* pBlock1, const void* pBlock2, uint32_t count, int32_t* pResult);

// Length in UTF-16 units, without the terminator.
VResult VStringGetLength(const VChar* string, uint32_t* pLength);
// With a destination: copies including the terminator (the destination must hold length + 1
// units) and returns 0. With NULL: copies nothing and returns the length without the
// terminator (the two-call protocol).
VResult VStringCopy(const VChar* srcString, VChar* dstString);
// *pResult = -1, 0 or 1, comparing units as unsigned 16-bit values.
VResult VStringCompare(const VChar* string1, const VChar* string2, int32_t* pResult);

// Sets -4 with its default message and returns it: a size that no allocation can hold.
VResult VMemoryFailTooLarge();

// Typed forms of the allocation helpers for internal C++ callers: count elements of T, with
// the byte size computed in 64 bits (a size past 32 bits is exhaustion, -4).
template <class T>
inline VResult VAllocArray(uint64_t count, T** ppItems) {
    if (count > UINT32_MAX / sizeof(T)) {
        return VMemoryFailTooLarge();
    }
    void* block = nullptr;
    const VResult result = VAlloc(static_cast<uint32_t>(count * sizeof(T)), &block);
    *ppItems = static_cast<T*>(block);
    return result;
}
template <class T>
inline VResult VCAllocArray(uint64_t count, T** ppItems) {
    if (count > UINT32_MAX / sizeof(T)) {
        return VMemoryFailTooLarge();
    }
    void* block = nullptr;
    const VResult result = VCAlloc(static_cast<uint32_t>(count * sizeof(T)), &block);
    *ppItems = static_cast<T*>(block);
    return result;
}
template <class T>
inline VResult VReAllocArray(T** ppItems, uint64_t count) {
    if (count > UINT32_MAX / sizeof(T)) {
        return VMemoryFailTooLarge();
    }
    void* block = *ppItems;
    const VResult result = VReAlloc(&block, static_cast<uint32_t>(count * sizeof(T)));
    *ppItems = static_cast<T*>(block);
    return result;
}

namespace vmemory_internal {
// Fault injection for tests: the n-th allocation from now (1 = the next one) made by this
// thread through VAlloc, VCAlloc or VReAlloc with a non-zero size fails as exhaustion; 0 turns
// it off. Returns the previous setting.
uint32_t FailAllocationAfter(uint32_t n);
} // namespace vmemory_internal
