/*
 * Converts text between UTF-16 and UTF-8 one code point at a time: each loop decodes a code point,
 * checks it and passes it to the append helper of the other encoding. Both UTF-16 to UTF-8
 * functions share one loop that replaces unpaired surrogates and notes that it did; the exact
 * variant turns that note into a failure. The other direction has no failure result and marks bad
 * input only by U+FFFD in the text.
 */
#include "platform/Utf.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a valid code point and does not check it; the caller has replaced surrogates already.
// U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, giving E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // The offset leaves 20 bits, ten for each surrogate. U+1F600 becomes 0xF600, whose upper
        // bits 0x3D give D83D and lower bits 0x200 give DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
}

// The UTF-8 of the text, unpaired surrogates as U+FFFD; *pUnpaired (may be NULL) tells
// whether there was one.
std::string Convert16To8(std::u16string_view text, bool* pUnpaired) {
    std::string out;
    out.reserve(text.size());
    bool unpaired = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                // The low surrogate is used up here; otherwise the next round would count it as
                // unpaired.
                ++i;
            } else {
                c = kReplacement;
                unpaired = true;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
            unpaired = true;
        }
        AppendUtf8(out, c);
    }
    if (pUnpaired != nullptr) {
        *pUnpaired = unpaired;
    }
    return out;
}

} // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    return Convert16To8(text, nullptr);
}

bool Utf16ToUtf8Exact(std::u16string_view text, std::string* pOut) {
    bool unpaired = false;
    std::string out = Convert16To8(text, &unpaired);
    if (unpaired) {
        return false;
    }
    *pOut = std::move(out);
    return true;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        int extra;
        char32_t c;
        // The smallest value that needs this sequence length. C0 80 decodes to 0, below 0x80, and
        // is refused as overlong.
        char32_t minimum;
        if (lead < 0x80) {
            extra = 0, c = lead, minimum = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        } else {
            // A stray continuation byte or a lead of 0xF8 and above costs one byte and gives one
            // U+FFFD.
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        for (; j < text.size() && j <= i + static_cast<size_t>(extra); ++j) {
            const auto next = static_cast<uint8_t>(text[j]);
            // The byte that breaks a sequence is not consumed, as it may start the next character.
            // In E2 82 41 the loop stops at 41, so the result is one U+FFFD followed by "A".
            if ((next & 0xC0) != 0x80) {
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // A truncated sequence, an overlong form, a surrogate or a value past U+10FFFF.
        if (j != i + 1 + static_cast<size_t>(extra) || c < minimum || c > 0x10FFFF ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            AppendUtf16(out, kReplacement);
            i = (j == i + 1) ? i + 1 : j;
            continue;
        }
        AppendUtf16(out, c);
        i = j;
    }
    return out;
}

} // namespace platform
