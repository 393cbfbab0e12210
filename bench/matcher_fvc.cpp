// The matcher on the FVC2002 "B" sets, per protocol: a digest of every result and every match
// detail over all ordered template pairs (verification, identification with LockData 0 and 1,
// self-matches), so that two builds can be compared result for result, and the time per
// comparison of each protocol.
//
//   matcher_fvc [--no-digest] [--no-verify] [--repeat N] [folder...]
//
// Without folders it runs DB1_B..DB4_B below the image data folder (ORVELLA_TEST_DATA, or
// the one the build was configured with). The matcher keeps its defaults except
// MatchingThreshold 0, so that every score counts.
#include "bench/FvcEvaluation.h"
#include "tests/matcher/MatchDigest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Extracts the templates of each folder once, then runs them through the matcher in several
// protocols, printing one row of times and digests per folder. Timing and digesting are separate
// passes over the same templates: Time asks for no match details and skips empty templates, while
// the digest functions fold in every result code, score and detail. Each pass creates its own
// matcher through NewMatcher and frees it, so no matcher state passes from one protocol to the
// next. Identification follows a fixed order: IdentifyStart with one template, IdentifyNext for
// the others, then IdentifyEnd before the next start.
constexpr uint32_t kMatchingThreshold = 200;
constexpr uint32_t kLockData = 290;

// A variable that is set but empty counts as not set and falls back to the configured folder.
std::filesystem::path DataRoot() {
    const char* root = std::getenv("ORVELLA_TEST_DATA");
    if (root != nullptr && *root != '\0') {
        return root;
    }
    return ORVELLA_TEST_DATA_DIR;
}

using matchdigest::Digest;

// Ends the process when creation fails, so callers use the result without a check. The caller
// frees it with VMatcherFree. Parameters are passed by address, which is why the threshold needs a
// variable.
VMatcher* NewMatcher(uint32_t lock) {
    VMatcher* matcher = nullptr;
    if (V_FAILED(VMatcherCreate(&matcher))) {
        std::fprintf(stderr, "cannot create the matcher\n");
        std::exit(1);
    }
    const int32_t threshold = 0;
    VMatcherSetParameter(matcher, kMatchingThreshold, &threshold);
    VMatcherSetParameter(matcher, kLockData, &lock);
    return matcher;
}

uint32_t Size(const std::vector<uint8_t>& t) {
    return static_cast<uint32_t>(t.size());
}

// Runs b over the full range for every a, so both orders of a pair and each template against
// itself are covered: 3 images would give 9 comparisons. The loop order is part of the digest,
// because the same results folded in another order give another value.
uint64_t VerifyDigest(const fvc::Templates& t) {
    Digest d;
    VMatcher* matcher = NewMatcher(0);
    for (int a = 0; a < fvc::kImages; ++a) {
        for (int b = 0; b < fvc::kImages; ++b) {
            VMatchDetails* details = nullptr;
            // Reset for every pair, so a call that leaves the score alone digests as -7 and not as
            // the score of the pair before.
            int32_t score = -7;
            // Empty templates are not skipped here: they go in with size 0 and the code that comes
            // back is digested like any other. The call stands in its own statement because score
            // and details may only be read after it.
            d.Add(VMatcherVerify(matcher, t.Data[a].data(), Size(t.Data[a]), t.Data[b].data(),
                                 Size(t.Data[b]), &details, &score));
            d.Add(score);
            d.AddDetails(details);
            VMatcherFreeMatchDetails(details);
        }
    }
    VMatcherFree(matcher);
    return d.value;
}

uint64_t IdentifyDigest(const fvc::Templates& t, uint32_t lock) {
    Digest d;
    VMatcher* matcher = NewMatcher(lock);
    for (int a = 0; a < fvc::kImages; ++a) {
        // One details object serves a whole round: IdentifyStart provides it, every IdentifyNext
        // gets it again, and it is digested after each comparison, before the next call can change
        // it. It is freed once, after IdentifyEnd.
        VMatchDetails* details = nullptr;
        d.Add(VMatcherIdentifyStart(matcher, t.Data[a].data(), Size(t.Data[a]), &details));
        for (int b = 0; b < fvc::kImages; ++b) {
            int32_t score = -7;
            d.Add(
                VMatcherIdentifyNext(matcher, t.Data[b].data(), Size(t.Data[b]), details, &score));
            d.Add(score);
            d.AddDetails(details);
        }
        VMatcherIdentifyEnd(matcher);
        VMatcherFreeMatchDetails(details);
    }
    VMatcherFree(matcher);
    return d.value;
}

uint64_t SelfMatchDigest(const fvc::Templates& t) {
    Digest d;
    VMatcher* matcher = NewMatcher(1);
    for (int a = 0; a < fvc::kImages; ++a) {
        for (int rotation : {0, 20, 128}) {
            // Declared inside the rotation loop, so each call gets its own four parts. Each part
            // is digested first and freed straight after; with three rotations that makes 12 parts
            // per template.
            VMatchDetailsPart parts[2][2];
            d.Add(VMatcherSelfMatch(matcher, t.Data[a].data(), Size(t.Data[a]), rotation, parts));
            for (auto& row : parts) {
                for (auto& part : row) {
                    d.AddPart(part);
                    VMatchDetailsPartFree(&part);
                }
            }
        }
    }
    VMatcherFree(matcher);
    return d.value;
}

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Timing {
    double Start = 0;    // µs per IdentifyStart
    double Next = 0;     // µs per IdentifyNext, every other template
    double Impostor = 0; // µs per IdentifyNext, other fingers only
    double Verify = 0;   // µs per verification, every unordered pair
};

// Measures one pass with a single matcher: first identification, then verification. The details
// arguments are null, so the times cover comparisons without match details.
Timing Time(const fvc::Templates& t, uint32_t lock, bool verify) {
    Timing out;
    VMatcher* matcher = NewMatcher(lock);
    Clock::duration start{}, next{}, impostor{};
    int64_t starts = 0, nexts = 0, impostors = 0;
    for (int a = 0; a < fvc::kImages; ++a) {
        // Skipped templates are left out of the counts too, so the averages divide by the calls
        // really made.
        if (t.Data[a].empty()) {
            continue;
        }
        const auto t0 = Clock::now();
        VMatcherIdentifyStart(matcher, t.Data[a].data(), Size(t.Data[a]), nullptr);
        const auto t1 = Clock::now();
        start += t1 - t0;
        ++starts;
        for (int b = 0; b < fvc::kImages; ++b) {
            if (b == a || t.Data[b].empty()) {
                continue;
            }
            int32_t score = 0;
            const auto s0 = Clock::now();
            VMatcherIdentifyNext(matcher, t.Data[b].data(), Size(t.Data[b]), nullptr, &score);
            const auto s1 = Clock::now();
            next += s1 - s0;
            ++nexts;
            // Integer division turns an image index into its finger. With eight impressions per
            // finger, images 7 and 8 give 0 and 1, so they are an impostor pair, while 8 and 15
            // both give 1. The interval already added to next is added here again, not measured
            // twice.
            if (a / fvc::kImpressions != b / fvc::kImpressions) {
                impostor += s1 - s0;
                ++impostors;
            }
        }
        VMatcherIdentifyEnd(matcher);
    }
    int64_t verifies = 0;
    // Verification is timed as one block, loop included, unlike IdentifyNext with its two clock
    // readings per call. When verify is false the loop ends at once, no calls are counted and
    // Verify stays 0.
    const auto v0 = Clock::now();
    for (int a = 0; a < fvc::kImages && verify; ++a) {
        for (int b = a + 1; b < fvc::kImages; ++b) {
            if (t.Data[a].empty() || t.Data[b].empty()) {
                continue;
            }
            int32_t score = 0;
            VMatcherVerify(matcher, t.Data[a].data(), Size(t.Data[a]), t.Data[b].data(),
                           Size(t.Data[b]), nullptr, &score);
            ++verifies;
        }
    }
    const auto v1 = Clock::now();
    VMatcherFree(matcher);
    out.Start = starts > 0 ? Micros(start) / starts : 0;
    out.Next = nexts > 0 ? Micros(next) / nexts : 0;
    out.Impostor = impostors > 0 ? Micros(impostor) / impostors : 0;
    out.Verify = verifies > 0 ? Micros(v1 - v0) / verifies : 0;
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> folders;
    bool digest = true;
    bool verify = true;
    int repeat = 1;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--no-digest") == 0) {
            digest = false;
        } else if (std::strcmp(argv[k], "--no-verify") == 0) {
            verify = false;
        } else if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc) {
            // Values below 1, and text that atoi reads as 0, become one repetition, so best is
            // always filled.
            repeat = std::max(1, std::atoi(argv[++k]));
        } else {
            folders.emplace_back(argv[k]);
        }
    }
    if (folders.empty()) {
        for (const char* set : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"}) {
            folders.push_back(DataRoot() / "fvc2002" / set);
        }
    }
    VExtractor* extractor = nullptr;
    if (V_FAILED(VExtractorCreate(&extractor))) {
        std::fprintf(stderr, "cannot create the extractor\n");
        return 1;
    }
    std::printf("µs per operation, best of %d; identification: IdentifyNext against every other "
                "template (all) and other fingers only (imp)\n",
                repeat);
    std::printf("%-6s %8s %8s %8s %8s %8s %8s %8s", "set", "start", "idn0", "idn0imp", "idn1",
                "idn1imp", "ver0", "ver1");
    if (digest) {
        std::printf("  %-16s %-16s %-16s %-16s", "verify", "identify0", "identify1", "self");
    }
    std::printf("\n");
    int status = 0;
    for (const auto& folder : folders) {
        const fvc::Templates t = fvc::ExtractSet(
            extractor, folder, fvc::Fvc2002SetResolution(folder.filename().string()));
        // A failed set changes the exit status to 1, but its row is still timed and printed.
        if (V_FAILED(t.Result)) {
            std::fprintf(stderr, "%s: error %d\n", t.FailedImage.c_str(), t.Result);
            status = 1;
        }
        Timing best[2];
        for (int r = 0; r < repeat; ++r) {
            for (uint32_t lock = 0; lock < 2; ++lock) {
                const Timing now = Time(t, lock, verify);
                Timing& b = best[lock];
                // The first repetition is taken unconditionally, since best starts at 0 and no
                // time could be lower. Start, Next and Impostor are kept together from the run
                // with the lowest Next, while Verify is chosen on its own. With Next 5.0 then 4.0
                // and Verify 9.0 then 10.0, the row shows 4.0 with that run's Start, and 9.0.
                if (r == 0 || now.Next < b.Next) {
                    b.Start = now.Start;
                    b.Next = now.Next;
                    b.Impostor = now.Impostor;
                }
                if (r == 0 || now.Verify < b.Verify) {
                    b.Verify = now.Verify;
                }
            }
        }
        // The start column comes from the runs with LockData 1; the other columns are printed for
        // both settings.
        std::printf("%-6s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f",
                    folder.filename().string().c_str(), best[1].Start, best[0].Next,
                    best[0].Impostor, best[1].Next, best[1].Impostor, best[0].Verify,
                    best[1].Verify);
        if (digest) {
            // The digests are computed here, outside the timed passes. Argument evaluation order
            // doesn't matter, because each function uses its own matcher and digest.
            std::printf("  %016llx %016llx %016llx %016llx",
                        static_cast<unsigned long long>(VerifyDigest(t)),
                        static_cast<unsigned long long>(IdentifyDigest(t, 0)),
                        static_cast<unsigned long long>(IdentifyDigest(t, 1)),
                        static_cast<unsigned long long>(SelfMatchDigest(t)));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    VExtractorFree(extractor);
    return status;
}
