// Texts between the narrow strings the demo builds or gets from the SDK (printf output, the
// stopwatch readings) and the UTF-16 strings of its log, dialogs and database. All of them are
// ASCII, so each character is one code unit either way.
#pragma once

#include <cstdio>
#include <string>

inline std::u16string Widen(const char* text) {
    std::u16string wide;
    for (; *text != 0; ++text) {
        wide.push_back(static_cast<unsigned char>(*text));
    }
    return wide;
}

inline std::string Narrow(const char16_t* text) {
    std::string narrow;
    for (; *text != 0; ++text) {
        narrow.push_back(static_cast<char>(*text));
    }
    return narrow;
}

// printf into a UTF-16 text, cut at 255 characters.
template <class... Args>
std::u16string Format(const char* format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof(text), format, args...);
    return Widen(text);
}
