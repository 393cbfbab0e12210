// Runs the FVC protocol on FVC2002 "B" sets and prints one table: failures to enrol, EER,
// FMR100, FMR1000, ZeroFMR, extraction milliseconds per image (mean and maximum) and
// microseconds per comparison (verification, and IdentifyNext of the identification protocol),
// with a digest of the templates so that two builds can be compared byte for byte.
//
//   evaluate [--csv scores.csv] [folder...]
//
// Without folders it runs DB1_B..DB4_B below the image data folder (ORVELLA_TEST_DATA, or
// the one the build was configured with). The extractor and the matcher keep their defaults
// except the matcher's MatchingThreshold, set to 0 so that every score is reported.
#include "bench/FvcEvaluation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path DataRoot() {
    const char* root = std::getenv("ORVELLA_TEST_DATA");
    if (root != nullptr && *root != '\0') {
        return root;
    }
    return ORVELLA_TEST_DATA_DIR;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> folders;
    std::string csvPath;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--csv") == 0 && k + 1 < argc) {
            csvPath = argv[++k];
        } else {
            folders.emplace_back(argv[k]);
        }
    }
    if (folders.empty()) {
        for (const char* set : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"}) {
            folders.push_back(DataRoot() / "fvc2002" / set);
        }
    }
    std::ofstream csv;
    if (!csvPath.empty()) {
        csv.open(csvPath);
        csv << "set,kind,image1,image2,score\n";
    }

    VExtractor* extractor = nullptr;
    VMatcher* matcher = nullptr;
    if (V_FAILED(VExtractorCreate(&extractor)) || V_FAILED(VMatcherCreate(&matcher))) {
        std::fprintf(stderr, "cannot create the extractor or the matcher\n");
        return 1;
    }
    const int32_t rawScores = 0;
    VMatcherSetParameter(matcher, 200, &rawScores);
    std::printf("Settings: extractor defaults; matcher defaults with MatchingThreshold 0 (raw "
                "scores). EER by the FVC rule; FMR100, FMR1000 and ZeroFMR are the lowest FNMR "
                "at FMR <= 1 %%, 0.1 %%, 0 over the 2,880 impostor pairs.\n\n");
    std::printf("%-6s %4s %5s %8s %8s %8s %8s %8s %8s %8s %8s %8s  %s\n", "set", "ppi", "FTE",
                "EER45%", "EER%", "FMR100%", "FMR1000%", "ZeroFMR%", "ext_ms", "ext_max", "cmp_us",
                "idn_us", "digest");
    int status = 0;
    for (const auto& folder : folders) {
        const float ppi = fvc::SetResolution(folder);
        const fvc::Templates t = fvc::ExtractSet(extractor, folder, ppi);
        if (V_FAILED(t.Result)) {
            std::fprintf(stderr, "%s: error %d\n", t.FailedImage.c_str(), t.Result);
            status = 1;
        }
        const fvc::Scores s = fvc::ScoreSet(matcher, t);
        int fte = 0;
        double sum = 0, max = 0;
        for (int k = 0; k < fvc::kImages; ++k) {
            fte += t.Data[k].empty();
            sum += t.Milliseconds[k];
            max = std::max(max, t.Milliseconds[k]);
        }
        const std::string name = folder.filename().string();
        const double identifyUs = fvc::IdentifyMicroseconds(matcher, t);
        std::printf(
            "%-6s %4.0f %5d %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f  %016llx\n",
            name.c_str(), ppi, fte, 100 * fvc::Eer(s.Genuine, s.ImpostorFirst),
            100 * fvc::Eer(s.Genuine, s.ImpostorAll),
            100 * fvc::FnmrAtFmr(s.Genuine, s.ImpostorAll, 0.01),
            100 * fvc::FnmrAtFmr(s.Genuine, s.ImpostorAll, 0.001),
            100 * fvc::FnmrAtFmr(s.Genuine, s.ImpostorAll, 0.0), sum / fvc::kImages, max,
            s.MicrosecondsPerComparison, identifyUs,
            static_cast<unsigned long long>(fvc::Digest(t)));
        if (csv.is_open()) {
            const auto id = [](int index) {
                return std::to_string(101 + index / fvc::kImpressions) + "_" +
                       std::to_string(1 + index % fvc::kImpressions);
            };
            for (size_t k = 0; k < s.Genuine.size(); ++k) {
                csv << name << ",genuine," << id(s.GenuinePairs[k].first) << ","
                    << id(s.GenuinePairs[k].second) << "," << s.Genuine[k] << "\n";
            }
            for (size_t k = 0; k < s.ImpostorAll.size(); ++k) {
                csv << name << ",impostor," << id(s.ImpostorAllPairs[k].first) << ","
                    << id(s.ImpostorAllPairs[k].second) << "," << s.ImpostorAll[k] << "\n";
            }
        }
    }
    VMatcherFree(matcher);
    VExtractorFree(extractor);
    return status;
}
