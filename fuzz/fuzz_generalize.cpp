// Generalization on arbitrary input, in two ways chosen by bit 0 of the first byte.
//
// Templates (bit 0 clear): 3 to 5 templates, each either a fixed template made in code (a
// turned and shifted copy of one minutia set, so that the pairs match) or length-prefixed
// bytes of the input (u16 little endian, then the bytes), go through VExtractorGeneralize.
//
// Details (bit 0 set): 3 to 10 fixed templates and a details table read from the input, as the
// matching would leave it but with arbitrary scores, alignments and mated pairs (indexes out of
// range included), go through VRecordGeneralize and the packing of its result.
#include "extractor/VGeneralize.h"
#include "tests/matcher/TemplateUtil.h"

#include <orvella/VExtractor.h>
#include <orvella/VMatcher.h>
#include <orvella/VRecords.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return position_ < size_ ? data_[position_++] : 0; }
    uint16_t U16() {
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | (U8() << 8));
    }
    int32_t I16() { return static_cast<int16_t>(U16()); }
    const uint8_t* Take(size_t n, size_t* taken) {
        const size_t left = size_ - position_;
        *taken = n < left ? n : left;
        const uint8_t* p = data_ + position_;
        position_ += *taken;
        return p;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

const std::vector<std::vector<uint8_t>>& FixedTemplates() {
    static const std::vector<std::vector<uint8_t>> fixed = [] {
        std::vector<std::vector<uint8_t>> out;
        const auto main = templates::Random(21, 30);
        const auto inverted = templates::Random(22, 20);
        for (int k = 0; k < 10; ++k) {
            const auto movedMain = templates::Moved(main, 7 * k - 30, 3 * k, -2 * k);
            const auto movedInverted = templates::Moved(inverted, 7 * k - 30, 3 * k, -2 * k);
            out.push_back(templates::Pack(movedMain, k % 3 == 2 ? nullptr : &movedInverted));
        }
        return out;
    }();
    return fixed;
}

void RunTemplates(Input& in, uint8_t options) {
    const uint32_t count = 3 + (options >> 1) % 3;
    const uint8_t fixedMask = in.U8();
    const auto& fixed = FixedTemplates();
    std::vector<std::vector<uint8_t>> owned(count);
    std::vector<const uint8_t*> pointers(count);
    std::vector<uint32_t> sizes(count);
    for (uint32_t t = 0; t < count; ++t) {
        if ((fixedMask >> t) & 1) {
            pointers[t] = fixed[t].data();
            sizes[t] = static_cast<uint32_t>(fixed[t].size());
            continue;
        }
        size_t taken = 0;
        const uint8_t* bytes = in.Take(in.U16(), &taken);
        owned[t].assign(bytes, bytes + taken);
        pointers[t] = owned[t].data();
        sizes[t] = static_cast<uint32_t>(taken);
    }
    VExtractor* extractor = nullptr;
    if (VExtractorCreate(&extractor) != V_OK) {
        return;
    }
    const uint8_t rotation = static_cast<uint8_t>(in.U8() % 129);
    VExtractorSetParameter(extractor, 301, &rotation);
    std::vector<uint8_t> buffer(10000);
    uint32_t size = 0;
    int32_t base = 0;
    VExtractorGeneralize(extractor, count, pointers.data(), sizes.data(), buffer.data(),
                         static_cast<uint32_t>(buffer.size()), &size, &base);
    VExtractorFree(extractor);
}

void ReadPart(Input& in, VMatchDetailsPart* part, std::vector<VMatedMinutiaPair>* pairs) {
    part->CenterX = in.I16();
    part->CenterY = in.I16();
    part->Rotation = in.U8();
    part->TranslationX = in.I16();
    part->TranslationY = in.I16();
    const uint8_t n = in.U8();
    for (uint8_t p = 0; p < n; ++p) {
        // Mostly in range for the fixed templates (30 main, 20 inverted minutiae), sometimes not.
        const int32_t a = static_cast<int8_t>(in.U8());
        const int32_t b = static_cast<int8_t>(in.U8());
        pairs->push_back({a, b});
    }
    part->MatedCount = n == 255 ? -1 : static_cast<int32_t>(pairs->size());
    part->MatedPairs = pairs->empty() ? nullptr : pairs->data();
}

void RunDetails(Input& in, uint8_t options) {
    const uint32_t count = 3 + (options >> 1) % 8;
    const auto& fixed = FixedTemplates();
    std::vector<const uint8_t*> pointers(count);
    std::vector<uint32_t> sizes(count);
    for (uint32_t t = 0; t < count; ++t) {
        pointers[t] = fixed[t].data();
        sizes[t] = static_cast<uint32_t>(fixed[t].size());
    }
    const uint32_t entries = count * count;
    std::vector<VMatchDetails> details(entries);
    std::vector<std::vector<VMatedMinutiaPair>> pairs(2 * entries);
    std::vector<VMatchDetails*> table(entries, nullptr);
    bool stopped = false;
    for (uint32_t i = 0; i < count && !stopped; ++i) {
        for (uint32_t j = 0; j < count && !stopped; ++j) {
            if (i == j) {
                continue;
            }
            const uint32_t k = i * count + j;
            details[k].Score = in.U8();
            ReadPart(in, &details[k].MainPart, &pairs[2 * k]);
            ReadPart(in, &details[k].InvertedPart, &pairs[2 * k + 1]);
            table[k] = &details[k];
            // The matching makes nothing after a pair that scored 0.
            stopped = details[k].Score == 0;
        }
    }
    VRecord* record = nullptr;
    int32_t base = 0;
    if (VRecordGeneralize(count, pointers.data(), sizes.data(), table.data(), &record, &base) ==
            V_OK &&
        record != nullptr) {
        std::vector<uint8_t> buffer(10000);
        uint32_t size = 0;
        VRecordSaveToMemory(record, buffer.data(), static_cast<uint32_t>(buffer.size()), 0, &size);
        VRecordFree(record);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    Input in(data + 1, size - 1);
    const uint8_t options = data[0];
    if ((options & 1) == 0) {
        RunTemplates(in, options);
    } else {
        RunDetails(in, options);
    }
    return 0;
}
