// One allocation for all the working memory of a stage call, so that a call takes all its
// memory before it changes a pixel and fails (-4) with the images untouched.
#pragma once

#include <orvella/VCore.h>

#include "core/VMemory.h"

#include <cstdint>

// The working memory of one call, taken as one zero-filled block and carved into arrays
// (each 8-byte aligned): first every array is reserved, then the block is taken, then the
// arrays are placed.
class VWorkBlock {
  public:
    template <class T>
    uint64_t Reserve(uint64_t count) {
        const uint64_t offset = (size_ + 7) & ~uint64_t{7};
        size_ = offset + count * sizeof(T);
        return offset;
    }
    VResult Take() { return VCAllocArray<uint8_t>(size_ == 0 ? 1 : size_, &block_); }
    template <class T>
    T* At(uint64_t offset) const {
        return reinterpret_cast<T*>(block_ + offset);
    }
    ~VWorkBlock() { VFree(block_); }

  private:
    uint8_t* block_ = nullptr;
    uint64_t size_ = 0;
};
