// UTF-16 <-> UTF-8 conversion, for handing the SDK's wide strings (file names above all) to
// POSIX calls that take narrow strings, and back.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Converts UTF-16 to UTF-8. Unpaired surrogates become U+FFFD, so the result is always valid
// UTF-8, but two different inputs can give the same text (u"a\xD800" and u"a\xFFFD" both
// give "a\xEF\xBF\xBD"): fine for messages, wrong for names. File names go through
// Utf16ToUtf8Exact.
std::string Utf16ToUtf8(std::u16string_view text);
// Converts UTF-16 to UTF-8 without loss: false, *pOut untouched, when the text holds an
// unpaired surrogate, which UTF-8 cannot spell. Different inputs give different results.
bool Utf16ToUtf8Exact(std::u16string_view text, std::string* pOut);
// Converts UTF-8 to UTF-16. Malformed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace platform
