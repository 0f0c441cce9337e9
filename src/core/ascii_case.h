#pragma once

// The case of letters in names, which are bytes in no known encoding: only ASCII letters have a
// case, as a folder that ignores case (a FAT card) folds them.

#include <algorithm>
#include <string>

inline char AsciiLower(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

inline char AsciiUpper(char byte)
{
    return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

inline std::string AsciiLower(std::string name)
{
    std::ranges::transform(name, name.begin(), [](char byte) { return AsciiLower(byte); });
    return name;
}

inline std::string AsciiUpper(std::string name)
{
    std::ranges::transform(name, name.begin(), [](char byte) { return AsciiUpper(byte); });
    return name;
}
