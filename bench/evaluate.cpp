// Runs the FVC protocol on FVC2002 "B" sets and prints one table: failures to enrol, EER,
// FMR100, FMR1000, ZeroFMR, extraction milliseconds per image (mean and maximum) and
// microseconds per comparison, with a digest of the templates so that two builds can be
// compared byte for byte. The options are in kUsage below.
//
// The extractor and the matcher keep their defaults except the matcher's MatchingThreshold,
// set to 0 so that every score is reported.
#include "bench/FvcEvaluation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Turns the command line into a list of folders with their resolutions, then takes each through
// extraction, scoring and one printed row. ParseArguments does its checks before the extractor and
// matcher are created, and main goes on only when it returns a negative value. One extractor and
// one matcher serve all the sets in turn. The templates of a set feed ScoreSet, whose scores give
// the error rates and the optional CSV rows. An image that fails does not stop the run: its set
// still gets a row, and the exit status becomes 1.
std::filesystem::path DataRoot() {
    const char* root = std::getenv("ORVELLA_TEST_DATA");
    if (root != nullptr && *root != '\0') {
        return root;
    }
    return ORVELLA_TEST_DATA_DIR;
}

// True when the folder holds at least one of the protocol's images.
bool HasImages(const std::filesystem::path& folder) {
    // With an error code passed in, a missing or unreadable folder makes the test below false
    // instead of throwing.
    std::error_code error;
    for (int f = 0; f < fvc::kFingers; ++f) {
        for (int i = 0; i < fvc::kImpressions; ++i) {
            if (std::filesystem::is_regular_file(fvc::ImagePath(folder, f, i), error)) {
                return true;
            }
        }
    }
    return false;
}

const char kUsage[] =
    "usage: evaluate [--help] [--csv FILE] [[--ppi N] FOLDER...]\n"
    "\n"
    "Runs the FVC protocol on each FOLDER of N_M.tif images (fingers 101 to 110, impressions\n"
    "1 to 8) and prints one row per folder.\n"
    "\n"
    "  --help      print this text and exit\n"
    "  --csv FILE  also write the score of every pair to FILE\n"
    "  --ppi N     the resolution, in pixels per inch (50 to 5000), of the folders that\n"
    "              follow, until the next --ppi; a folder without one is taken as 500 ppi\n"
    "\n"
    "Without a folder it runs the FVC2002 sets DB1_B to DB4_B of the image data folder\n"
    "(ORVELLA_TEST_DATA, or the one the build was configured with), DB2_B at 569 ppi and the\n"
    "others at 500.\n"
    "\n"
    "Exit status: 0 done, 1 an image could not be read or extracted, 2 wrong arguments.\n";

constexpr float kDefaultPpi = 500.0f;

// One folder to evaluate. The member order matters: the brace initialisers in ParseArguments and
// the structured binding in main rely on it.
struct Set {
    std::filesystem::path Folder;
    float Ppi;
};

// The sets stand in the order they are run and printed. An empty CsvPath means no CSV file.
struct Arguments {
    std::vector<Set> Sets;
    std::string CsvPath;
};

// The arguments, or the exit status when the program ends here: 0 after --help, 2 (with a
// message on stderr) for arguments it cannot use.
int ParseArguments(int argc, char** argv, Arguments* pArguments) {
    float ppi = kDefaultPpi;
    bool ppiUnused = false; // a --ppi that no folder has followed yet
    // Prints the message and gives the status 2, so a caller can report and leave in one return
    // statement.
    const auto fail = [](const std::string& message) {
        std::fprintf(stderr, "evaluate: %s\nTry 'evaluate --help'.\n", message.c_str());
        return 2;
    };
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--csv" || argument == "--ppi") {
            if (k + 1 >= argc) {
                return fail(argument + " needs a value");
            }
            const std::string value = argv[++k];
            if (argument == "--csv") {
                pArguments->CsvPath = value;
                continue;
            }
            char* end = nullptr;
            // The whole text must be a number: "500x" leaves end at the x and is refused. The
            // range test is written as a negation so that "nan", which strtod accepts, is refused
            // as well, since its comparisons are false.
            const double parsed = std::strtod(value.c_str(), &end);
            // The extractor takes resolutions from 50 to 5000 ppi.
            if (value.empty() || *end != '\0' || !(parsed >= 50 && parsed <= 5000)) {
                return fail("--ppi wants a resolution from 50 to 5000, not '" + value + "'");
            }
            ppi = static_cast<float>(parsed);
            ppiUnused = true;
            continue;
        }
        // A lone "-" passes as a folder name; a folder whose name starts with a dash can be given
        // as ./-name.
        if (argument.size() > 1 && argument[0] == '-') {
            return fail("unknown option '" + argument + "'");
        }
        // Each folder takes the resolution in force at this point: in "A --ppi 569 B C", A gets
        // 500 and both B and C get 569.
        pArguments->Sets.push_back({argument, ppi});
        ppiUnused = false;
    }
    // This comes before the default sets are filled in, so a --ppi without any folder is an error
    // and is not silently ignored.
    if (ppiUnused) {
        return fail("--ppi applies to the folders after it, and none follows");
    }
    if (pArguments->Sets.empty()) {
        for (const char* set : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"}) {
            pArguments->Sets.push_back(
                {DataRoot() / "fvc2002" / set, fvc::Fvc2002SetResolution(set)});
        }
    }
    // All folders, the default ones included, are checked before any extraction, so a mistyped
    // last folder is reported at once and not after the others have run.
    for (const Set& set : pArguments->Sets) {
        if (!HasImages(set.Folder)) {
            return fail(set.Folder.string() + ": no N_M.tif images (101_1.tif to 110_8.tif)");
        }
    }
    // Negative means go on; 0 and above are exit statuses.
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    const int exitStatus = ParseArguments(argc, argv, &arguments);
    if (exitStatus >= 0) {
        return exitStatus;
    }
    const std::string& csvPath = arguments.CsvPath;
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
    std::printf("%-6s %4s %5s %8s %8s %8s %8s %8s %8s %8s %8s  %s\n", "set", "ppi", "FTE", "EER45%",
                "EER%", "FMR100%", "FMR1000%", "ZeroFMR%", "ext_ms", "ext_max", "cmp_us", "digest");
    int status = 0;
    for (const auto& [folder, ppi] : arguments.Sets) {
        const fvc::Templates t = fvc::ExtractSet(extractor, folder, ppi);
        if (V_FAILED(t.Result)) {
            std::fprintf(stderr, "%s: error %d\n", t.FailedImage.c_str(), t.Result);
            status = 1;
        }
        // Pairs with an empty template score 0 but stay in the lists, so failures to enrol raise
        // the false non-match rate at every threshold above 0.
        const fvc::Scores s = fvc::ScoreSet(matcher, t);
        int fte = 0;
        double sum = 0, max = 0;
        for (int k = 0; k < fvc::kImages; ++k) {
            fte += t.Data[k].empty();
            // An image that could not be read keeps 0 milliseconds, and the mean still divides by
            // all kImages.
            sum += t.Milliseconds[k];
            max = std::max(max, t.Milliseconds[k]);
        }
        const std::string name = folder.filename().string();
        // The two EER columns share the genuine scores and differ in the impostors: 45 pairs of
        // first impressions, then all 2,880. At that size a rate of 0.01 admits at most 28
        // impostor matches, 0.001 admits 2 and 0.0 admits none.
        std::printf("%-6s %4.0f %5d %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f  %016llx\n",
                    name.c_str(), ppi, fte, 100 * fvc::Eer(s.Genuine, s.ImpostorFirst),
                    100 * fvc::Eer(s.Genuine, s.ImpostorAll),
                    100 * fvc::FnmrAtFmr(s.Genuine, s.ImpostorAll, 0.01),
                    100 * fvc::FnmrAtFmr(s.Genuine, s.ImpostorAll, 0.001),
                    100 * fvc::FnmrAtFmr(s.Genuine, s.ImpostorAll, 0.0), sum / fvc::kImages, max,
                    s.MicrosecondsPerComparison, static_cast<unsigned long long>(fvc::Digest(t)));
        if (csv.is_open()) {
            // Reverses fvc::Index into the image's file name without its extension: index 13 is
            // finger 102, impression 6, so "102_6".
            const auto id = [](int index) {
                return std::to_string(101 + index / fvc::kImpressions) + "_" +
                       std::to_string(1 + index % fvc::kImpressions);
            };
            // ScoreSet appends a score and its pair together, so the same k addresses both lists.
            for (size_t k = 0; k < s.Genuine.size(); ++k) {
                csv << name << ",genuine," << id(s.GenuinePairs[k].first) << ","
                    << id(s.GenuinePairs[k].second) << "," << s.Genuine[k] << "\n";
            }
            // The 45 first-impression pairs get no rows of their own; they are among these, with
            // both names ending in _1.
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
