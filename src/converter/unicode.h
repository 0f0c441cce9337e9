#pragma once

// What the converter knows of Unicode text: how UTF-8 encodes a character, whether a terminal
// shows a character plainly, and how many of its columns one takes.

#include <cstddef>
#include <string_view>

namespace converter {

// A character read from UTF-8 and the bytes that encode it.
struct Utf8Character {
    char32_t code = 0;
    std::size_t length = 0;  // 0 when the bytes are no UTF-8
};

// The character encoded at the start of `bytes`. A stray or missing continuation byte, an
// overlong form, a surrogate and a code point beyond Unicode are no UTF-8 (length 0).
Utf8Character DecodeUtf8(std::string_view bytes);

// True when a terminal shows `code` as a character or a space: it is assigned and is no
// control, format, surrogate or private-use character.
bool IsPrintable(char32_t code);

// True for the line and paragraph separators, which end a line for many a log viewer though
// they are printable.
bool IsLineSeparator(char32_t code);

// The columns `code` takes on a terminal: two for a wide East Asian character or emoji, none
// for a combining mark or a format character, one for any other.
int ColumnsOf(char32_t code);

}  // namespace converter
