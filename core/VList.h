// Growable lists and buffers: every variable-length array of the SDK.
//
// VList<T> is a typed array with a used count, VBuffer<T> a typed buffer that only knows its
// allocated length. Both grow by one rule: a positive GrowthDelta adds that many elements, a
// negative one adds Capacity / |GrowthDelta| (computed once, from the capacity before the
// call; -1 doubles), and 0 means not growable. Storage never drops below 16 elements.
//
// Growth is computed in 64 bits: a request whose 32-bit sum would wrap fails with the
// "greater than" message, and a storage size past 32 bits fails with -4, leaving the list
// unchanged either way. A negative GrowthDelta whose magnitude exceeds the capacity steps by 1.
#pragma once

#include "core/VError.h"
#include "core/VMemory.h"

#include <cstdint>

template <class T>
struct VList {
    int32_t MaxCapacity;
    int32_t GrowthDelta;
    int32_t Capacity;
    int32_t Count;
    T* Items;
};

template <class T>
struct VBuffer {
    uint32_t MaxLength;
    int32_t GrowthDelta;
    uint32_t Length;
    T* Data;
};

inline constexpr int32_t kVListMinimumStorage = 16;

// The growth rule on raw fields; see V_LIST_ENSURE_CAPACITY. Items is resized in place.
VResult VListEnsureCapacityRaw(int32_t maxCapacity, int32_t growthDelta, int32_t* pCapacity,
                               int32_t count, void** pItems, uint32_t elementSize, int32_t needed);
VResult VBufferEnsureLengthRaw(uint32_t maxLength, int32_t growthDelta, uint32_t* pLength,
                               void** pData, uint32_t elementSize, uint32_t needed);

// Makes Capacity at least needed (the count the caller is about to reach). On failure the
// list is unchanged.
template <class T>
inline VResult VListEnsureCapacity(VList<T>& list, int32_t needed) {
    void* items = list.Items;
    const VResult result =
        VListEnsureCapacityRaw(list.MaxCapacity, list.GrowthDelta, &list.Capacity, list.Count,
                               &items, static_cast<uint32_t>(sizeof(T)), needed);
    list.Items = static_cast<T*>(items);
    return result;
}

template <class T>
inline VResult VBufferEnsureLength(VBuffer<T>& buffer, uint32_t needed) {
    void* data = buffer.Data;
    const VResult result =
        VBufferEnsureLengthRaw(buffer.MaxLength, buffer.GrowthDelta, &buffer.Length, &data,
                               static_cast<uint32_t>(sizeof(T)), needed);
    buffer.Data = static_cast<T*>(data);
    return result;
}

#define V_LIST_ENSURE_CAPACITY(list, needed) VListEnsureCapacity((list), (needed))
#define V_BUFFER_ENSURE_LENGTH(buffer, needed) VBufferEnsureLength((buffer), (needed))

// Sets the fields and allocates storage for the initial capacity (at least 16 elements).
template <class T>
inline VResult VListInit(VList<T>& list, int32_t capacity = kVListMinimumStorage,
                         int32_t growthDelta = -1, int32_t maxCapacity = 0x7FFFFFFF) {
    const int32_t storage = capacity < kVListMinimumStorage ? kVListMinimumStorage : capacity;
    list.MaxCapacity = maxCapacity;
    list.GrowthDelta = growthDelta;
    list.Count = 0;
    list.Capacity = 0;
    list.Items = nullptr;
    const VResult result = VAllocArray<T>(static_cast<uint64_t>(storage), &list.Items);
    if (V_FAILED(result)) {
        list.Items = nullptr;
        return result;
    }
    list.Capacity = storage;
    return V_OK;
}

// Releases the storage; the list can be initialized again.
template <class T>
inline void VListFree(VList<T>& list) {
    VFree(list.Items);
    list.Items = nullptr;
    list.Capacity = 0;
    list.Count = 0;
}

template <class T>
inline VResult VBufferInit(VBuffer<T>& buffer, uint32_t length = kVListMinimumStorage,
                           int32_t growthDelta = -1, uint32_t maxLength = 0xFFFFFFFFu) {
    const uint32_t storage = length < kVListMinimumStorage ? kVListMinimumStorage : length;
    buffer.MaxLength = maxLength;
    buffer.GrowthDelta = growthDelta;
    buffer.Length = 0;
    buffer.Data = nullptr;
    const VResult result = VAllocArray<T>(storage, &buffer.Data);
    if (V_FAILED(result)) {
        buffer.Data = nullptr;
        return result;
    }
    buffer.Length = storage;
    return V_OK;
}

template <class T>
inline void VBufferFree(VBuffer<T>& buffer) {
    VFree(buffer.Data);
    buffer.Data = nullptr;
    buffer.Length = 0;
}

// Inserts n elements at index (index == Count appends). countMessage is the site's
// "<Count expression> is less than zero" text, reported when the list's Count is negative.
template <class T>
inline VResult VListInsertRange(VList<T>& list, int32_t index, const T* items, int32_t n,
                                const VChar* countMessage) {
    if (list.Count < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE, countMessage);
    }
    const int64_t needed = static_cast<int64_t>(list.Count) + n;
    if (needed > INT32_MAX) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE,
                          u"V_LIST_ENSURE_CAPACITY_newCapacity is greater than VList.MaxCapacity");
    }
    VResult result = VListEnsureCapacity(list, static_cast<int32_t>(needed));
    if (V_FAILED(result)) {
        return result;
    }
    result = VMoveMemory(list.Items + index + n, list.Items + index,
                         static_cast<uint32_t>((list.Count - index) * sizeof(T)));
    if (V_FAILED(result)) {
        return result;
    }
    result = VCopyMemory(list.Items + index, items, static_cast<uint32_t>(n * sizeof(T)));
    if (V_FAILED(result)) {
        return result;
    }
    list.Count += n;
    return V_OK;
}

// Appends all elements of source. Each list's Count must not be negative; the messages are the
// sites' "<Count expression> is less than zero" texts for the destination and the source.
template <class T>
inline VResult VListAppendList(VList<T>& destination, const VList<T>& source,
                               const VChar* destinationMessage, const VChar* sourceMessage) {
    if (destination.Count < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE, destinationMessage);
    }
    if (source.Count < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE, sourceMessage);
    }
    return VListInsertRange(destination, destination.Count, source.Items, source.Count,
                            destinationMessage);
}

// Appends one element.
template <class T>
inline VResult VListAdd(VList<T>& list, const T& item, const VChar* countMessage) {
    return VListInsertRange(list, list.Count, &item, 1, countMessage);
}

// Copies the element at index. indexName names the index in the two range messages: pass the
// full texts ("index is less than zero", "index is greater than or equal to VList.Count").
template <class T>
inline VResult VListGet(const VList<T>& list, int32_t index, T* pItem, const VChar* lessMessage,
                        const VChar* greaterMessage) {
    if (index < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE, lessMessage);
    }
    if (index >= list.Count) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE, greaterMessage);
    }
    *pItem = list.Items[index];
    return V_OK;
}
