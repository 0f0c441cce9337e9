#include "converter/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

namespace converter {

namespace {

// What a code point is, where it is not plain text.
enum class Kind : std::uint8_t { Unprintable, Format, Mark, LineSeparator };

struct CodeRange {
    char32_t first, last;
    Kind kind;
};

#include "converter/unicode_tables.inc"

constexpr char32_t LastCodePoint = 0x10FFFF;

// The search below relies on ranges in order that never overlap.
constexpr bool InOrder(const auto& ranges)
{
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
        if (ranges[i].first > ranges[i].last || ranges[i].last > LastCodePoint ||
            (i > 0 && ranges[i - 1].last >= ranges[i].first)) {
            return false;
        }
    }
    return true;
}
static_assert(InOrder(NotPlainText));

// The kind of `code`, or none for plain text.
std::optional<Kind> KindOf(char32_t code)
{
    const auto* after = std::upper_bound(
        std::begin(NotPlainText), std::end(NotPlainText), code,
        [](char32_t value, const CodeRange& range) { return value < range.first; });
    if (after == std::begin(NotPlainText) || std::prev(after)->last < code) {
        return std::nullopt;
    }
    return std::prev(after)->kind;
}

// The characters that take two columns: the blocks of East Asian ideographs, syllables and
// full-width forms, and those of emoji.
struct Block {
    char32_t first, last;
};
constexpr Block Wide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
                          {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
                          {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
                          {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
                          {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
static_assert(InOrder(Wide));

}  // namespace

Utf8Character DecodeUtf8(std::string_view bytes)
{
    if (bytes.empty()) {
        return {};
    }
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    // The lead byte tells the length, and holds the code point's highest bits.
    std::size_t length;
    char32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return {};
    }
    if (bytes.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(bytes[i]);
        if ((next & 0xC0) != 0x80) {
            return {};
        }
        code = code << 6 | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > LastCodePoint || (code >= 0xD800 && code <= 0xDFFF)) {
        return {};
    }
    return {code, length};
}

bool IsPrintable(char32_t code)
{
    if (code > LastCodePoint) {
        return false;
    }
    const std::optional<Kind> kind = KindOf(code);
    return !kind || kind == Kind::Mark || kind == Kind::LineSeparator;
}

bool IsLineSeparator(char32_t code)
{
    return KindOf(code) == Kind::LineSeparator;
}

int ColumnsOf(char32_t code)
{
    if (const std::optional<Kind> kind = KindOf(code); kind == Kind::Mark || kind == Kind::Format) {
        return 0;
    }
    const bool wide = std::any_of(std::begin(Wide), std::end(Wide), [code](const Block& block) {
        return code >= block.first && code <= block.last;
    });
    return wide ? 2 : 1;
}

}  // namespace converter
