// Golden results of the whole matcher: fixed, seeded sets of genuine-like and impostor-like
// template pairs go through verification, identification and self-matching under several
// parameter settings, and a 64-bit digest over every score, alignment field and mated pair
// must stay what it is. The hot loops are written for speed; this pins that no rewrite of
// them changes a single result, rounding or tie.
#include "MatchDigest.h"
#include "TemplateUtil.h"

#include <orvella/VMatcher.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

using templates::Minutia;
using templates::Pack;

using matchdigest::Digest;

// Raw engine output only (no distributions): the same on every standard library.
class Rng {
  public:
    // The standard fixes the output of std::mt19937 for a given seed, so the seed alone decides
    // the data set of a run.
    explicit Rng(uint32_t seed) : engine_(seed) {}
    // Takes exactly one draw and needs n above zero. Adding, removing or reordering a call shifts
    // the draws of the code after it, and with them the digests.
    int Below(int n) { return static_cast<int>(engine_() % static_cast<uint32_t>(n)); }
    int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }

  private:
    std::mt19937 engine_;
};

// Uses four draws without extras and six to eight with them. The braced list is evaluated from
// left to right, so the order of the draws is fixed; as arguments of a plain function call it
// would not be.
Minutia RandomMinutia(Rng& rng, bool extras) {
    Minutia m{rng.Between(10, 489), rng.Between(10, 589), rng.Below(3),
              static_cast<uint8_t>(rng.Below(256))};
    if (extras) {
        // Some minutiae without values, most with.
        m.curvature = rng.Below(8) == 0 ? 255 : static_cast<uint8_t>(rng.Below(60));
        // 255 stands for no value. Drawn values end at 59 for the curvature and at 79 here, so
        // they can't collide with it.
        m.g = rng.Below(8) == 0 ? 255 : static_cast<uint8_t>(rng.Below(80));
    }
    return m;
}

// Minutiae kept apart (less so for large sets, which would not fit otherwise).
std::vector<Minutia> RandomSet(Rng& rng, int count, bool extras) {
    const int apart = count > 120 ? 3 : 10;
    std::vector<Minutia> out;
    int attempts = 0;
    // The attempt limit ends the loop when the field is too crowded, so the set may come back
    // smaller than count.
    while (static_cast<int>(out.size()) < count && attempts < 200000) {
        ++attempts;
        const Minutia m = RandomMinutia(rng, extras);
        bool ok = true;
        for (const Minutia& o : out) {
            // One axis is enough to separate two minutiae: with 10, offsets (0, 11) pass and (10,
            // 10) do not. A rejected candidate has already used up its draws.
            ok = ok && (std::abs(o.x - m.x) > apart || std::abs(o.y - m.y) > apart);
        }
        if (ok) {
            out.push_back(m);
        }
    }
    return out;
}

// A second impression: rotated about a random point, shifted, every minutia perturbed, some
// dropped, some spurious ones added, the order partly shuffled.
std::vector<Minutia> Impression(Rng& rng, const std::vector<Minutia>& in, bool extras) {
    const int steps = rng.Between(-40, 40);
    // Directions count 256 steps to a full turn, so 32 steps give pi / 4 and the limit of 40 steps
    // is 56.25 degrees.
    const double a = steps * 2 * std::acos(-1.0) / 256;
    const double cx = rng.Between(150, 350), cy = rng.Between(150, 450);
    const int sx = rng.Between(-60, 60), sy = rng.Between(-60, 60);
    const int dropPercent = rng.Between(0, 35);
    std::vector<Minutia> out;
    for (Minutia m : in) {
        if (rng.Below(100) < dropPercent) {
            continue;
        }
        // Both offsets are taken before m.x is overwritten, because the new y needs the old x too.
        // With 32 steps, centre (200, 300) and offsets (100, 0), the point lands on (271, 371)
        // before shift and noise.
        const double dx = m.x - cx, dy = m.y - cy;
        m.x = static_cast<int>(std::lround(cx + dx * std::cos(a) - dy * std::sin(a))) + sx +
              rng.Between(-4, 4);
        m.y = static_cast<int>(std::lround(cy + dx * std::sin(a) + dy * std::cos(a))) + sy +
              rng.Between(-4, 4);
        // The cast wraps the sum round the circle: 250 + 10 + 2 = 262 becomes 6.
        m.direction = static_cast<uint8_t>(m.direction + steps + rng.Between(-6, 6));
        if (rng.Below(10) == 0) {
            m.type = rng.Below(3);
        }
        // Missing values stay missing, and the clamp to 254 keeps a perturbed value from becoming
        // the 255 that means none.
        if (extras && m.curvature != 255) {
            m.curvature =
                static_cast<uint8_t>(std::clamp(m.curvature + rng.Between(-8, 8), 0, 254));
        }
        if (extras && m.g != 255) {
            m.g = static_cast<uint8_t>(std::clamp(m.g + rng.Between(-12, 12), 0, 254));
        }
        if (m.x >= 0 && m.x < 500 && m.y >= 0 && m.y < 600) {
            out.push_back(m);
        }
    }
    // Forty input minutiae give zero to nine spurious ones; an empty input can still gain one.
    const int added = rng.Between(0, 1 + static_cast<int>(in.size()) / 5);
    for (int k = 0; k < added && out.size() < 255; ++k) {
        out.push_back(RandomMinutia(rng, extras));
    }
    // Adding to k instead of subtracting from the size keeps an empty set from underflowing, and
    // it leaves Below a positive argument. With ten elements and k = 0 the partner is one of 1 to
    // 9.
    for (size_t k = 0; k + 1 < out.size(); k += 1 + rng.Below(4)) {
        std::swap(out[k], out[k + 1 + rng.Below(static_cast<int>(out.size() - k - 1))]);
    }
    return out;
}

struct Finger {
    std::vector<Minutia> main;
    std::vector<Minutia> inverted;
    // Separate from the vector because an inverted set that is present but empty is a case of its
    // own, which PackFinger passes on as a non-null pointer.
    bool hasInverted = false;
    bool extras = false;
};

std::vector<uint8_t> PackFinger(const Finger& f) {
    return Pack(f.main, f.hasInverted ? &f.inverted : nullptr);
}

// One draw in six gives a tiny set, possibly empty, and one in six a large one; the rest are of
// ordinary size.
int RandomSize(Rng& rng) {
    switch (rng.Below(6)) {
    case 0:
        return rng.Between(0, 12);
    case 1:
        return rng.Between(100, 255);
    default:
        return rng.Between(20, 70);
    }
}

Finger RandomFinger(Rng& rng) {
    Finger f;
    f.extras = rng.Below(3) == 0;
    f.main = RandomSet(rng, RandomSize(rng), f.extras);
    f.hasInverted = rng.Below(3) == 0;
    if (f.hasInverted) {
        f.inverted = RandomSet(rng, rng.Between(0, 60), f.extras);
    }
    return f;
}

Finger SecondImpression(Rng& rng, const Finger& f) {
    Finger g;
    g.extras = f.extras;
    g.main = Impression(rng, f.main, f.extras);
    // An inverted set survives three times in four. A finger without one gains an unrelated set
    // one time in six, so pairs with it on one side alone occur too.
    g.hasInverted = f.hasInverted ? rng.Below(4) != 0 : rng.Below(6) == 0;
    if (g.hasInverted) {
        g.inverted = f.hasInverted ? Impression(rng, f.inverted, f.extras)
                                   : RandomSet(rng, rng.Between(0, 40), f.extras);
    }
    return g;
}

struct Setting {
    const char* name;
    // Applied in this order on top of the defaults. Order matters next to id 1000, since setting a
    // mode overwrites some of the other parameters.
    std::vector<std::pair<uint32_t, int64_t>> parameters; // id, value
    uint64_t expected;
};

// The setter reads the value through an untyped pointer, so the variable behind it must have the
// parameter's width. These ids take one byte, the others used here four.
bool IsByteParameter(uint32_t id) {
    return id == 201 || id == 20202 || id == 20221 || id == 20231 || id == 20232;
}

void Apply(VMatcher* matcher, const Setting& setting) {
    for (const auto& [id, value] : setting.parameters) {
        if (IsByteParameter(id)) {
            const uint8_t v = static_cast<uint8_t>(value);
            ASSERT_EQ(VMatcherSetParameter(matcher, id, &v), V_OK) << id;
        } else {
            const int32_t v = static_cast<int32_t>(value);
            ASSERT_EQ(VMatcherSetParameter(matcher, id, &v), V_OK) << id;
        }
    }
}

uint64_t RunSetting(const Setting& setting, uint32_t seed) {
    Rng rng(seed);
    Digest digest;
    VMatcher* matcher = nullptr;
    EXPECT_EQ(VMatcherCreate(&matcher), V_OK);
    const uint32_t lock = 1;
    // With LockData on, the working data stays allocated between calls, so the digest also covers
    // buffers reused from one pair to the next.
    EXPECT_EQ(VMatcherSetParameter(matcher, 290, &lock), V_OK);
    Apply(matcher, setting);

    // Verification of genuine-like and impostor-like pairs, both orders.
    for (int k = 0; k < 40; ++k) {
        const Finger a = RandomFinger(rng);
        const Finger b = rng.Below(3) == 0 ? RandomFinger(rng) : SecondImpression(rng, a);
        const std::vector<uint8_t> pa = PackFinger(a), pb = PackFinger(b);
        EXPECT_FALSE(pa.empty());
        EXPECT_FALSE(pb.empty());
        for (int order = 0; order < 2; ++order) {
            const std::vector<uint8_t>& x = order == 0 ? pa : pb;
            const std::vector<uint8_t>& y = order == 0 ? pb : pa;
            VMatchDetails* details = nullptr;
            int32_t score = -1;
            const VResult result =
                VMatcherVerify(matcher, x.data(), static_cast<uint32_t>(x.size()), y.data(),
                               static_cast<uint32_t>(y.size()), &details, &score);
            // The result code goes into the digest instead of being asserted, so a refusal is
            // pinned just like a score.
            digest.Add(result);
            digest.Add(score);
            digest.AddDetails(details);
            VMatcherFreeMatchDetails(details);
        }
    }

    // Identification: a probe against mates and strangers, details and score only alternating.
    for (int round = 0; round < 3; ++round) {
        const Finger probe = RandomFinger(rng);
        const std::vector<uint8_t> pp = PackFinger(probe);
        VMatchDetails* details = nullptr;
        EXPECT_EQ(
            VMatcherIdentifyStart(matcher, pp.data(), static_cast<uint32_t>(pp.size()), &details),
            V_OK);
        for (int k = 0; k < 30; ++k) {
            const Finger g = rng.Below(3) == 0 ? SecondImpression(rng, probe) : RandomFinger(rng);
            const std::vector<uint8_t> pg = PackFinger(g);
            int32_t score = -1;
            // Every fourth comparison, k = 3, 7 and so on up to 27, passes no details; its score
            // is digested all the same.
            VMatchDetails* into = k % 4 == 3 ? nullptr : details;
            const VResult result = VMatcherIdentifyNext(
                matcher, pg.data(), static_cast<uint32_t>(pg.size()), into, &score);
            digest.Add(result);
            digest.Add(score);
            if (into != nullptr) {
                digest.AddDetails(into);
            }
        }
        EXPECT_EQ(VMatcherIdentifyEnd(matcher), V_OK);
        VMatcherFreeMatchDetails(details);
    }

    // Self-matches, every rotation limit kind.
    for (int k = 0; k < 6; ++k) {
        const Finger f = RandomFinger(rng);
        const std::vector<uint8_t> pf = PackFinger(f);
        VMatchDetailsPart parts[2][2];
        const VResult result =
            VMatcherSelfMatch(matcher, pf.data(), static_cast<uint32_t>(pf.size()), k * 20, parts);
        digest.Add(result);
        for (auto& row : parts) {
            for (auto& part : row) {
                // The parts are digested after success alone but freed in either case.
                if (result == V_OK) {
                    digest.AddPart(part);
                }
                VMatchDetailsPartFree(&part);
            }
        }
    }
    VMatcherFree(matcher);
    return digest.value;
}

// A row's position is part of its data, because the index is added to the seed. New rows belong at
// the end: one put in the middle would shift the rows after it to other seeds and break their
// digests.
const Setting kSettings[] = {
    {"defaults", {}, 0x817c10677c828c24ull},
    {"one line per sector", {{28002, 1}}, 0xb836d59bea9eac54ull},
    {"four sectors", {{28001, 4}}, 0xc2c598904c9e96f5ull},
    {"correspondences before rotation", {{29100, 1}}, 0x2a3fb92ee6dd0dfdull},
    {"correspondences before translation", {{29100, 2}}, 0x68159c4427aa45e6ull},
    {"wide errors", {{20201, 30}, {20202, 25}}, 0x8e3a2c0c6eb5d837ull},
    {"tight errors", {{20201, 6}, {20202, 4}, {20102, 35}, {20101, 120}}, 0x7b5c050d1a32c470ull},
    {"no types, curvatures, Gs", {{29001, 0}, {29002, 0}, {29003, 0}}, 0xbf7cae2a11d35401ull},
    {"rotation limit and threshold 0", {{201, 30}, {200, 0}}, 0x9f7961fe4b69f29eull},
    {"inverted used, no normalization", {{25101, 1}, {20300, 0}, {200, 0}}, 0x56a9287fc7cc3697ull},
    {"inverted only", {{25100, 0}, {25101, 1}, {200, 0}}, 0xd49e84560328cb97ull},
    {"mode 200", {{1000, 200}}, 0x787c6e61c2df0a7cull},
    {"lines longer than 255", {{20101, 400}, {20201, 40}}, 0xf0350b9c7dc53e1ull},
};

class MatcherGolden : public ::testing::TestWithParam<int> {};

TEST_P(MatcherGolden, DigestUnchanged) {
    const Setting& setting = kSettings[GetParam()];
    const uint64_t digest = RunSetting(setting, 20261219u + static_cast<uint32_t>(GetParam()));
    // A failure prints the new digest as a literal in the table's own form.
    EXPECT_EQ(digest, setting.expected) << setting.name << ": 0x" << std::hex << digest << "ull";
}

// The range comes from the table's size, so a new row is run without a change here.
INSTANTIATE_TEST_SUITE_P(Settings, MatcherGolden,
                         ::testing::Range(0, static_cast<int>(std::size(kSettings))));

} // namespace
