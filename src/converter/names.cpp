#include "converter/names.h"

#include <cstdint>

#include "converter/unicode.h"
#include "core/ascii_case.h"

namespace converter {

namespace {

constexpr std::string_view OrfExtension = ".orf";

// The length of the UTF-8 sequence at the start of `bytes` when a message may show it as it
// is, else 0.
std::size_t PlainSequence(std::string_view bytes)
{
    const Utf8Character character = DecodeUtf8(bytes);
    // Line and paragraph separators end a line for many a log viewer; a backslash would read
    // as the start of an escape.
    const bool plain = character.length > 0 && IsPrintable(character.code) &&
                       !IsLineSeparator(character.code) && character.code != '\\';
    return plain ? character.length : 0;
}

// Appends `byte` escaped as C writes it in a string.
void AppendEscaped(std::string& shown, std::uint8_t byte)
{
    switch (byte) {
    case '\n':
        shown += "\\n";
        break;
    case '\t':
        shown += "\\t";
        break;
    case '\r':
        shown += "\\r";
        break;
    case '\\':
        shown += "\\\\";
        break;
    default:
        shown += '\\';
        shown += static_cast<char>('0' + (byte >> 6));
        shown += static_cast<char>('0' + (byte >> 3 & 7));
        shown += static_cast<char>('0' + (byte & 7));
    }
}

}  // namespace

bool HasOrfExtension(std::string_view name)
{
    if (name.size() <= OrfExtension.size()) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - OrfExtension.size());
    for (std::size_t i = 0; i < end.size(); ++i) {
        if (AsciiLower(end[i]) != OrfExtension[i]) {
            return false;
        }
    }
    return true;
}

std::string OutputPathFor(std::string_view input, std::string_view folder,
                          std::string_view extension)
{
    const std::size_t slash = input.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view name = input.substr(nameStart);
    if (HasOrfExtension(name)) {
        name.remove_suffix(OrfExtension.size());
    }
    std::string path(folder.empty() ? input.substr(0, nameStart) : folder);
    if (!folder.empty() && folder.back() != '/') {
        path += '/';
    }
    path += name;
    path += extension;
    return path;
}

std::string ShownName(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    while (!name.empty()) {
        if (const std::size_t length = PlainSequence(name); length > 0) {
            shown += name.substr(0, length);
            name.remove_prefix(length);
        } else {
            AppendEscaped(shown, static_cast<std::uint8_t>(name.front()));
            name.remove_prefix(1);
        }
    }
    // A name that would vanish from the message, or whose spaces would read as the message's
    // own, is shown between quotes; so is one that starts with a quote, which would otherwise
    // read as quoted: the name '' would be shown as the empty name is.
    if (shown.empty() || shown.front() == ' ' || shown.back() == ' ' || shown.front() == '\'') {
        return '\'' + shown + '\'';
    }
    return shown;
}

}  // namespace converter
