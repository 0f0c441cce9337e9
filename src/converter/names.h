#pragma once

// File names as the converter handles them: bytes, as the system gives and takes them, never
// text; shown in messages with what a terminal would not show plainly escaped.

#include <string>
#include <string_view>

namespace converter {

// True when `name` ends in .orf, in any case, after at least one byte of its own.
bool HasOrfExtension(std::string_view name);

// The output file for `input`: its name with the .orf extension (in any case) replaced by
// `extension` (".bmp"), or with `extension` appended when it has none; inside `folder` when one
// is given, else beside the input.
std::string OutputPathFor(std::string_view input, std::string_view folder,
                          std::string_view extension);

// `name` as a message shows it, in UTF-8: UTF-8 text as it is; a control character, a
// backslash, and every byte that is not part of printable UTF-8 text escaped as C writes it
// (\n, \t, \\, \033, \351), so that a name never breaks a message in two or sends a terminal a
// command. An empty name, one that starts or ends with a space, and one that starts with a
// single quote are shown between single quotes: no two names are shown alike.
std::string ShownName(std::string_view name);

}  // namespace converter
