/*
 * Wraps the C heap, block operations and UTF-16 string operations so that failures come back as a
 * VResult with the last-error record set. VAlloc and VCAlloc share one path, and that path and
 * VReAlloc consult a per-thread countdown which can force a failure. The block helpers test the
 * count before the pointers, while the string helpers clear the error record first and then test
 * their pointers.
 */
#include "core/VMemory.h"

#include "core/VError.h"

#include <cstdlib>
#include <cstring>

namespace {

// Allocations left until the forced failure, where 0 means off. Being thread_local, a countdown
// set on one thread does not affect another.
thread_local uint32_t t_failAfter = 0;

// True when fault injection says this allocation fails.
bool InjectedFailure() {
    if (t_failAfter == 0) {
        return false;
    }
    // Set to 3, the counter goes to 2 and 1 with no failure, then reaches 0 and fails the third
    // call. Reaching 0 also switches injection off, so it fires once.
    return --t_failAfter == 0;
}

VResult FailNull(const VChar* message) {
    VErrorSet(V_E_ARGUMENT_NULL, message, 0);
    return V_E_ARGUMENT_NULL;
}

VResult AllocWith(uint32_t size, void** ppBlock, bool zero) {
    if (ppBlock == nullptr) {
        return FailNull(u"ppBlock is NULL");
    }
    // Handled before InjectedFailure, so an empty request does not use up the countdown. malloc(0)
    // may return null, which is why its result is not tested.
    if (size == 0) {
        *ppBlock = std::malloc(0);
        return V_OK;
    }
    void* block = InjectedFailure() ? nullptr : (zero ? std::calloc(1, size) : std::malloc(size));
    *ppBlock = block;
    // *ppBlock has already been set to null here, so the caller's pointer is overwritten even on
    // failure, unlike in VReAlloc.
    if (block == nullptr) {
        return VErrorFail(V_E_OUT_OF_MEMORY);
    }
    return V_OK;
}

} // namespace

VResult VMemoryFailTooLarge() {
    return VErrorFail(V_E_OUT_OF_MEMORY);
}

VResult VAlloc(uint32_t size, void** ppBlock) {
    return AllocWith(size, ppBlock, false);
}

VResult VCAlloc(uint32_t size, void** ppBlock) {
    return AllocWith(size, ppBlock, true);
}

VResult VReAlloc(void** ppBlock, uint32_t size) {
    if (ppBlock == nullptr) {
        return FailNull(u"ppBlock is NULL");
    }
    // realloc with size 0 behaves differently between C libraries, so the block is freed
    // explicitly and the pointer cleared.
    if (size == 0) {
        std::free(*ppBlock);
        *ppBlock = nullptr;
        return V_OK;
    }
    void* block = InjectedFailure() ? nullptr : std::realloc(*ppBlock, size);
    if (block == nullptr) {
        // The caller keeps the old block, still valid.
        return VErrorFail(V_E_OUT_OF_MEMORY);
    }
    *ppBlock = block;
    return V_OK;
}

void VFree(void* block) {
    std::free(block);
}

VResult VCopyMemory(void* pDstBlock, const void* pSrcBlock, uint32_t count) {
    if (count == 0) {
        return V_OK;
    }
    if (pDstBlock == nullptr) {
        return FailNull(u"pDstBlock is NULL");
    }
    if (pSrcBlock == nullptr) {
        return FailNull(u"pSrcBlock is NULL");
    }
    std::memcpy(pDstBlock, pSrcBlock, count);
    return V_OK;
}

VResult VMoveMemory(void* pDstBlock, const void* pSrcBlock, uint32_t count) {
    if (count == 0) {
        return V_OK;
    }
    if (pDstBlock == nullptr) {
        return FailNull(u"pDstBlock is NULL");
    }
    if (pSrcBlock == nullptr) {
        return FailNull(u"pSrcBlock is NULL");
    }
    // memmove allows the ranges to overlap, which VListInsertRange needs when it shifts the tail
    // of a list to open a gap.
    std::memmove(pDstBlock, pSrcBlock, count);
    return V_OK;
}

VResult VFillMemory(void* pBlock, uint8_t value, uint32_t count) {
    if (count == 0) {
        return V_OK;
    }
    if (pBlock == nullptr) {
        return FailNull(u"pBlock is NULL");
    }
    std::memset(pBlock, value, count);
    return V_OK;
}

VResult VFillBlock(void* pBlock, uint8_t value, uint32_t count) {
    return VFillMemory(pBlock, value, count);
}

// count is in 32-bit elements here, not in bytes as in the other block helpers.
VResult VFillRow(uint32_t* pRow, uint32_t value, uint32_t count) {
    if (count == 0) {
        return V_OK;
    }
    if (pRow == nullptr) {
        return FailNull(u"pRow is NULL");
    }
    for (uint32_t i = 0; i < count; ++i) {
        pRow[i] = value;
    }
    return V_OK;
}

// pResult is checked ahead of the count because an empty comparison still writes 0 to it. For
// other counts only the sign of the result has meaning, as with memcmp.
VResult VCompareMemory(const void* pBlock1, const void* pBlock2, uint32_t count, int32_t* pResult) {
    if (pResult == nullptr) {
        return FailNull(u"pResult is NULL");
    }
    if (count == 0) {
        *pResult = 0;
        return V_OK;
    }
    if (pBlock1 == nullptr) {
        return FailNull(u"pBlock1 is NULL");
    }
    if (pBlock2 == nullptr) {
        return FailNull(u"pBlock2 is NULL");
    }
    *pResult = std::memcmp(pBlock1, pBlock2, count);
    return V_OK;
}

VResult VStringGetLength(const VChar* string, uint32_t* pLength) {
    VErrorClear();
    if (string == nullptr) {
        return FailNull(u"string is NULL");
    }
    if (pLength == nullptr) {
        return FailNull(u"pLength is NULL");
    }
    uint32_t length = 0;
    while (string[length] != 0) {
        ++length;
    }
    *pLength = length;
    return V_OK;
}

VResult VStringCopy(const VChar* srcString, VChar* dstString) {
    VErrorClear();
    if (srcString == nullptr) {
        return FailNull(u"srcString is NULL");
    }
    uint32_t length = 0;
    while (srcString[length] != 0) {
        ++length;
    }
    // The length travels in the VResult itself: "abc" gives 3, so a caller must test with V_FAILED
    // rather than compare with V_OK.
    if (dstString == nullptr) {
        return static_cast<VResult>(length);
    }
    std::memcpy(dstString, srcString, (static_cast<size_t>(length) + 1) * sizeof(VChar));
    return V_OK;
}

VResult VStringCompare(const VChar* string1, const VChar* string2, int32_t* pResult) {
    VErrorClear();
    if (string1 == nullptr) {
        return FailNull(u"string1 is NULL");
    }
    if (string2 == nullptr) {
        return FailNull(u"string2 is NULL");
    }
    if (pResult == nullptr) {
        return FailNull(u"pResult is NULL");
    }
    size_t i = 0;
    // Testing one string for the terminator is enough, since the units are equal at that point.
    // "ab" against "abc" stops at index 2, where 0 against 'c' gives -1.
    while (string1[i] == string2[i] && string1[i] != 0) {
        ++i;
    }
    const auto a = static_cast<uint16_t>(string1[i]);
    const auto b = static_cast<uint16_t>(string2[i]);
    *pResult = a < b ? -1 : (a > b ? 1 : 0);
    return V_OK;
}

namespace vmemory_internal {

uint32_t FailAllocationAfter(uint32_t n) {
    const uint32_t previous = t_failAfter;
    t_failAfter = n;
    return previous;
}

} // namespace vmemory_internal
