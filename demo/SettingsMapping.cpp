/*
 * Converts between what the Options dialog shows and what the SDK takes. List indices become mode
 * ids or false acceptance rates, rates become thresholds, and degrees and percent become byte
 * values and back. The functions keep no state, and the index lookups have a fallback for an index
 * outside their list.
 */
#include "demo/SettingsMapping.h"

#include <cmath>

namespace settings {

// The position is the list index and differs from the id: index 3 gives 201. Row 0 is the
// fallback. A row fewer than kModeCount would leave a null text, which the dialog would try to add
// to its list.
const ScannerMode kModes[kModeCount] = {
    {0, u"General"},
    {100, u"DigitalPersona U.are.U"},
    {200, u"Biometrika FX2000"},
    {201, u"Biometrika FX3000"},
    {300, u"Keytronic Secure Desktop"},
    {400, u"Identix TouchView"},
    {401, u"Identix DFR 2090"},
    {500, u"Precise Biometrics 100CS"},
    {600, u"UPEK TouchChip TCRU1C/TCRU2C"},
    {700, u"IdenticatorTechnology DF90"},
    {800, u"AuthenTec AF-S2"},
    {810, u"AuthenTec AES4000"},
    {811, u"AuthenTec AES2501B"},
    {900, u"Atmel FingerChip"},
    {1000, u"BMF BLP100"},
    {1100, u"SecuGen Hamster III"},
    {1200, u"Ethentica"},
    {1300, u"CrossMatch Verifier 300"},
    {1400, u"NITGEN Fingkey Hamster"},
    {1500, u"Testech Bio-i"},
    {1600, u"Digent Izzix FD1000"},
    {1700, u"Startek FM200"},
    {1800, u"Fujitsu MBF200"},
    {1900, u"Futronic's FS80"},
    {2000, u"LighTuning LTT-C500"},
    {2100, u"Tacoma CMOS"},
};

const char16_t* const kFarTexts[kFarCount] = {u"0.1%", u"0.01%", u"0.001%"};

uint32_t ModeIdAt(int index) {
    return index >= 0 && index < kModeCount ? kModes[index].id : kModes[0].id;
}

double GeneralizationFar(int index) {
    switch (index) {
    case 1:
        return 0.01;
    case 2:
        return 0.001;
    default:
        return 0.1;
    }
}

double MatchingFar(int index, int generalizationIndex) {
    switch (index) {
    case 0:
        return 0.1;
    case 1:
        return 0.01;
    case 2:
        return 0.001;
    default:
        // Reached with -1, for example, when no entry is selected: with generalization index 2 the
        // result is 0.001.
        return GeneralizationFar(generalizationIndex);
    }
}

int32_t ThresholdOfFar(double farPercent) {
    const double value = 12.0 * (2.0 - std::log10(farPercent));
    // The cast cuts toward zero, so half is added or subtracted first. The rate must be above
    // zero, as the logarithm needs it.
    return static_cast<int32_t>(value >= 0 ? value + 0.5 : value - 0.5);
}

uint8_t DegreesToSteps(int degrees) {
    // Integer arithmetic: the cut of degrees * 255 / 360 without a double rounding below a
    // whole product.
    return static_cast<uint8_t>(degrees * 255 / 360);
}

int StepsToDegrees(uint8_t steps) {
    // The double just below 360 / 255, so whole products come out one lower (17 gives 23).
    return static_cast<int>(steps * 1.4117647058823528);
}

uint8_t PercentToQuality(int percent) {
    // In integers: 2.55 in double arithmetic would give 254 for 100.
    return static_cast<uint8_t>(percent * 255 / 100);
}

int QualityToPercent(uint8_t quality) {
    // The fraction is cut: 128 gives 50.19 and so 50.
    return static_cast<int>(quality * 100.0 / 255.0);
}

} // namespace settings
