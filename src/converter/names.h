#pragma once

// File names as the converter handles them: bytes, as the system gives and takes them, never
// text; shown in messages with what a terminal would not show plainly escaped.

#include <QByteArray>
#include <QString>

namespace converter {

// True when `name` ends in .orf, in any case, after at least one byte of its own.
bool HasOrfExtension(const QByteArray& name);

// The BMP file for `input`: its name with the .orf extension (in any case) replaced by .bmp, or
// with .bmp appended when it has none; inside `folder` when one is given, else beside the input.
QByteArray OutputPathFor(const QByteArray& input, const QByteArray& folder);

// `name` as a message shows it: UTF-8 text as it is; a control character, a backslash, and
// every byte that is not part of printable UTF-8 text escaped as C writes it (\n, \t, \\, \033,
// \351), so that a name never breaks a message in two or sends a terminal a command. An empty
// name, and one that starts or ends with a space, is shown between single quotes.
QString ShownName(const QByteArray& name);

}  // namespace converter
