// The matcher on arbitrary bytes: as the gallery of a verification against a fixed template,
// as the probe of an identification, and as the template of a self-match. The first byte picks
// LockData and the place of the correspondence vote.
#include "tests/matcher/TemplateUtil.h"

#include <orvella/VMatcher.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0xFFFFFFFFu) {
        return 0;
    }
    static const std::vector<uint8_t> fixed = [] {
        const auto main = templates::Random(1, 40);
        const auto inverted = templates::Random(2, 30);
        return templates::Pack(main, &inverted);
    }();
    const uint8_t options = data[0];
    const uint8_t* bytes = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);

    VMatcher* matcher = nullptr;
    if (VMatcherCreate(&matcher) != V_OK) {
        return 0;
    }
    const uint32_t lock = options & 1;
    VMatcherSetParameter(matcher, 290, &lock);
    const int32_t correspondences = 1 + ((options >> 1) & 3) % 3;
    VMatcherSetParameter(matcher, 29100, &correspondences);

    VMatchDetails* details = nullptr;
    int32_t score = 0;
    if (VMatcherVerify(matcher, fixed.data(), static_cast<uint32_t>(fixed.size()), bytes, length,
                       &details, &score) == V_OK) {
        VMatcherFreeMatchDetails(details);
    }
    details = nullptr;
    if (VMatcherIdentifyStart(matcher, bytes, length, &details) == V_OK) {
        VMatcherIdentifyNext(matcher, fixed.data(), static_cast<uint32_t>(fixed.size()), details,
                             &score);
        VMatcherIdentifyNext(matcher, bytes, length, details, &score);
        VMatcherIdentifyEnd(matcher);
        VMatcherFreeMatchDetails(details);
    }
    VMatchDetailsPart parts[2][2];
    if (VMatcherSelfMatch(matcher, bytes, length, options >> 3, parts) == V_OK) {
        for (auto& row : parts) {
            for (auto& part : row) {
                VMatchDetailsPartFree(&part);
            }
        }
    }
    VMatcherFree(matcher);
    return 0;
}
