// The SDK calls of the processing road that can fail in ways real images rarely show
// (extraction, fast extraction and its completion, generalization, verification), behind one
// small interface so that the document's failure roads can be driven by a stand-in. The
// document uses the real SDK unless told otherwise.
#pragma once

#include <orvella/VExtractor.h>
#include <orvella/VImages.h>
#include <orvella/VMatcher.h>

#include <cstdint>

class IFingerprintSdk {
  public:
    virtual ~IFingerprintSdk() = default;
    virtual VResult Extract(VExtractor* extractor, VImage* image, void* buffer, uint32_t bufferSize,
                            uint32_t* size) = 0;
    virtual VResult ExtractFast(VExtractor* extractor, VImage* image, void* buffer,
                                uint32_t bufferSize, uint32_t* size) = 0;
    // Completes the pending fast extraction without an image.
    virtual VResult CompleteFast(VExtractor* extractor, void* buffer, uint32_t bufferSize,
                                 uint32_t* size) = 0;
    virtual VResult ReleaseFast(VExtractor* extractor) = 0;
    virtual VResult Generalize(VExtractor* extractor, uint32_t count,
                               const uint8_t* const* templates, const uint32_t* sizes,
                               uint8_t* buffer, uint32_t bufferSize, uint32_t* size,
                               int32_t* baseIndex) = 0;
    virtual VResult Verify(VMatcher* matcher, const void* template1, uint32_t size1,
                           const void* template2, uint32_t size2, VMatchDetails** ppDetails,
                           int32_t* pScore) = 0;
};

// The real SDK: fieldA and fieldB of the extractions are 0.
class CFingerprintSdk : public IFingerprintSdk {
  public:
    VResult Extract(VExtractor* extractor, VImage* image, void* buffer, uint32_t bufferSize,
                    uint32_t* size) override {
        return VExtractorExtract(extractor, image, 0, 0, buffer, bufferSize, size);
    }
    VResult ExtractFast(VExtractor* extractor, VImage* image, void* buffer, uint32_t bufferSize,
                        uint32_t* size) override {
        return VExtractorExtractFast(extractor, image, 0, 0, buffer, bufferSize, size);
    }
    VResult CompleteFast(VExtractor* extractor, void* buffer, uint32_t bufferSize,
                         uint32_t* size) override {
        return VExtractorCompleteFast(extractor, nullptr, buffer, bufferSize, size);
    }
    VResult ReleaseFast(VExtractor* extractor) override { return VExtractorReleaseFast(extractor); }
    VResult Generalize(VExtractor* extractor, uint32_t count, const uint8_t* const* templates,
                       const uint32_t* sizes, uint8_t* buffer, uint32_t bufferSize, uint32_t* size,
                       int32_t* baseIndex) override {
        return VExtractorGeneralize(extractor, count, templates, sizes, buffer, bufferSize, size,
                                    baseIndex);
    }
    VResult Verify(VMatcher* matcher, const void* template1, uint32_t size1, const void* template2,
                   uint32_t size2, VMatchDetails** ppDetails, int32_t* pScore) override {
        return VMatcherVerify(matcher, template1, size1, template2, size2, ppDetails, pScore);
    }
};
