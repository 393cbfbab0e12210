// UTF-16 <-> UTF-8 conversion, for handing the SDK's wide strings (file names above all) to
// POSIX calls that take narrow strings, and back.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Converts UTF-16 to UTF-8. Unpaired surrogates become U+FFFD, so the result is always valid
// UTF-8 and no two different inputs can reach the same file by accident of decoding.
std::string Utf16ToUtf8(std::u16string_view text);
// Converts UTF-8 to UTF-16. Malformed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace platform
