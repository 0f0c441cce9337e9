/*
 * Two readers check the converter's --stats reports. JsonReader parses one JSON text into a tree
 * of JsonValue by recursive descent, keeping the text, a cursor and the last failure's reason as
 * its state. ReadCsv splits CSV text into rows of fields. FirstUtf8 decodes a single UTF-8
 * character and refuses malformed forms, and both IsUtf8 and the JSON string reader step through
 * text with it. Nothing throws: the JSON reader returns none and leaves a reason with its offset
 * in Error(), and ReadCsv returns none. CsvRowsEndInLineFeedsAlone separately catches CR LF row
 * ends, which ReadCsv accepts but the converter never writes.
 */
#pragma once

// Strict readers of what the converter writes for --stats, for its tests and its fuzz targets
// alike: JSON (RFC 8259) as any reader takes it, with every string well-formed UTF-8 (escapes
// decoded, surrogate pairs joined, a lone surrogate refused) and no name twice in one object;
// and CSV (RFC 4180). Small and slow on purpose: they check the converter's output, and must be
// easy to trust.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report_readers {

// The character at the start of `bytes` if they start with well-formed UTF-8 (RFC 3629: no
// overlong form, no surrogate, nothing beyond U+10FFFF), with its length; length 0 if not.
struct Utf8Sequence {
    char32_t code = 0;
    std::size_t length = 0;
};
// Takes the length and the payload bits from the lead byte, then shifts in six bits from each
// continuation byte. For C3 A9, the lead gives 3 and A9 adds 0x29, so code is 3<<6|0x29 = 0xE9
// with length 2.
inline Utf8Sequence FirstUtf8(std::string_view bytes)
{
    if (bytes.empty()) {
        return {};
    }
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, least = 0x10000;
    } else {
        return {};
    }
    // A sequence cut off by the end of bytes is refused rather than read past the end.
    if (bytes.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        // Each following byte must have the form 10xxxxxx. A new lead byte or an ASCII byte here
        // means the sequence ended too early.
        if ((next & 0xC0) != 0x80) {
            return {};
        }
        code = code << 6 | (next & 0x3Fu);
    }
    // least is the smallest code that needs this many bytes. So E0 80 80, which decodes to 0, is
    // refused as overlong; F4 90 80 80 gives 0x110000 and is refused as too large; ED A0 80 gives
    // 0xD800, a surrogate.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {};
    }
    return {code, length};
}

// Steps through bytes one character at a time and stops at the first one FirstUtf8 refuses. An
// empty view is true.
inline bool IsUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t length = FirstUtf8(bytes).length;
        if (length == 0) {
            return false;
        }
        bytes.remove_prefix(length);
    }
    return true;
}

// One parsed JSON value. Only the fields matching kind are set and the rest keep their defaults.
// members keeps names sorted, so the order in which an object was written is lost.
struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a number as written, or a string decoded
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // Looks up one member by name. It gives null when the name is absent or when this value is not
    // an object, whose members map stays empty.
    const JsonValue* Member(const std::string& name) const
    {
        const auto found = members.find(name);
        return found == members.end() ? nullptr : &found->second;
    }
    // Numbers compare as written: the same value written otherwise is another.
    bool operator==(const JsonValue&) const = default;
};

// Each Read starts over on its own text, so one reader can be used for many texts. The text is
// only viewed, so it must stay alive during the call.
class JsonReader {
public:
    // The value that is the whole of `text`, with white space around it; none, with the reason
    // in Error(), when `text` is not exactly one JSON value.
    std::optional<JsonValue> Read(std::string_view text)
    {
        text_ = text;
        position_ = 0;
        error_.clear();
        JsonValue value;
        SkipSpace();
        // Value is entered at depth 0. Any failure below it has already set error_.
        if (!Value(value, 0)) {
            return std::nullopt;
        }
        SkipSpace();
        // Anything following the value after white space is refused, so "1 2" fails here at offset
        // 2.
        if (position_ != text_.size()) {
            return Refuse("text after the value");
        }
        return value;
    }

    const std::string& Error() const { return error_; }

private:
    // A value at depth 65, inside 65 arrays or objects, is refused. This bounds the mutual
    // recursion of Value, Object and Array.
    static constexpr int MostDepth = 64;

    // Records the reason together with the offset where reading stopped. nullopt_t converts into
    // whichever optional the caller returns.
    std::nullopt_t Refuse(const char* why)
    {
        error_ = std::string(why) + " at offset " + std::to_string(position_);
        return std::nullopt;
    }
    bool Fails(const char* why)
    {
        Refuse(why);
        return false;
    }

    bool AtEnd() const { return position_ >= text_.size(); }
    // Gives NUL at the end, which matches no expected character, so each step meets the end as an
    // ordinary unexpected character.
    char Peek() const { return AtEnd() ? '\0' : text_[position_]; }

    void SkipSpace()
    {
        // Only JSON's four white space characters are skipped; a vertical tab or form feed stops
        // here and is refused later.
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
            ++position_;
        }
    }

    bool Literal(std::string_view word)
    {
        // Compares the whole word starting at the cursor. "tru" at the end of the text yields a
        // shorter piece, so it fails.
        if (text_.substr(position_, word.size()) != word) {
            return Fails("unknown literal");
        }
        position_ += word.size();
        return true;
    }

    // Chooses the kind from the first character and sets it before parsing. Anything that does not
    // start an object, array, string or literal is tried as a number.
    bool Value(JsonValue& value, int depth)
    {
        if (depth > MostDepth) {
            return Fails("too deep");
        }
        switch (Peek()) {
        case '{':
            value.kind = JsonValue::Kind::Object;
            return Object(value, depth);
        case '[':
            value.kind = JsonValue::Kind::Array;
            return Array(value, depth);
        case '"':
            value.kind = JsonValue::Kind::String;
            return String(value.text);
        case 't':
            value.kind = JsonValue::Kind::Boolean;
            value.boolean = true;
            return Literal("true");
        case 'f':
            value.kind = JsonValue::Kind::Boolean;
            return Literal("false");
        case 'n':
            value.kind = JsonValue::Kind::Null;
            return Literal("null");
        default:
            value.kind = JsonValue::Kind::Number;
            return Number(value.text);
        }
    }

    // Starts at the opening brace. An empty object ends at once; otherwise members follow, each a
    // string name, a colon and a value, separated by commas.
    bool Object(JsonValue& value, int depth)
    {
        ++position_;  // {
        SkipSpace();
        if (Peek() == '}') {
            ++position_;
            return true;
        }
        for (;;) {
            SkipSpace();
            std::string name;
            if (Peek() != '"' || !String(name)) {
                // If String failed, it has already given its reason. Otherwise the member did not
                // start with a quote, as in {"a":1,} where a brace follows the comma.
                return error_.empty() ? Fails("a member without a name") : false;
            }
            SkipSpace();
            if (Peek() != ':') {
                return Fails("no colon after a name");
            }
            ++position_;
            SkipSpace();
            JsonValue member;
            if (!Value(member, depth + 1)) {
                return false;
            }
            // emplace keeps the first member and reports a second with the same name, which is
            // refused at the offset just after its value.
            if (!value.members.emplace(name, std::move(member)).second) {
                return Fails("a name twice in one object");
            }
            SkipSpace();
            if (Peek() == ',') {
                ++position_;
                continue;
            }
            if (Peek() == '}') {
                ++position_;
                return true;
            }
            return Fails("no comma or brace after a member");
        }
    }

    // A trailing comma, as in [1,], is refused when Value tries ] as a number and fails with "not
    // a value".
    bool Array(JsonValue& value, int depth)
    {
        ++position_;  // [
        SkipSpace();
        if (Peek() == ']') {
            ++position_;
            return true;
        }
        for (;;) {
            SkipSpace();
            JsonValue item;
            if (!Value(item, depth + 1)) {
                return false;
            }
            value.items.push_back(std::move(item));
            SkipSpace();
            if (Peek() == ',') {
                ++position_;
                continue;
            }
            if (Peek() == ']') {
                ++position_;
                return true;
            }
            return Fails("no comma or bracket after an item");
        }
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // Checks the JSON number grammar without converting: an optional minus, then 0 or a run of
    // digits, then an optional fraction and exponent. The characters are kept as written.
    bool Number(std::string& number)
    {
        const std::size_t start = position_;
        if (Peek() == '-') {
            ++position_;
        }
        // A leading 0 ends the integer part, so in 01 only the 0 is read and the 1 is refused
        // later by the caller.
        if (Peek() == '0') {
            ++position_;
        } else if (IsDigit(Peek())) {
            while (IsDigit(Peek())) {
                ++position_;
            }
        } else {
            return Fails("not a value");
        }
        if (Peek() == '.') {
            ++position_;
            if (!IsDigit(Peek())) {
                return Fails("no digit after a decimal point");
            }
            while (IsDigit(Peek())) {
                ++position_;
            }
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++position_;
            if (Peek() == '+' || Peek() == '-') {
                ++position_;
            }
            if (!IsDigit(Peek())) {
                return Fails("no digit in an exponent");
            }
            while (IsDigit(Peek())) {
                ++position_;
            }
        }
        number = std::string(text_.substr(start, position_ - start));
        return true;
    }

    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    // Reads exactly four hex digits, advancing past each one it reads, even a bad one. Fewer than
    // four characters left is refused before any reading.
    std::optional<char32_t> Hex4()
    {
        if (text_.size() - position_ < 4) {
            return Refuse("a short \\u escape");
        }
        char32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexDigit(text_[position_++]);
            if (digit < 0) {
                return Refuse("a bad \\u escape");
            }
            code = code << 4 | char32_t(digit);
        }
        return code;
    }

    static void AppendUtf8(std::string& text, char32_t code)
    {
        if (code < 0x80) {
            text += char(code);
        } else if (code < 0x800) {
            text += char(0xC0 | code >> 6);
            text += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += char(0xE0 | code >> 12);
            text += char(0x80 | (code >> 6 & 0x3F));
            text += char(0x80 | (code & 0x3F));
        } else {
            text += char(0xF0 | code >> 18);
            text += char(0x80 | (code >> 12 & 0x3F));
            text += char(0x80 | (code >> 6 & 0x3F));
            text += char(0x80 | (code & 0x3F));
        }
    }

    // Starts at the opening quote and copies to text until the closing quote, checking each raw
    // character with FirstUtf8 and decoding each escape.
    bool String(std::string& text)
    {
        ++position_;  // "
        for (;;) {
            if (AtEnd()) {
                return Fails("an unterminated string");
            }
            const auto c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                ++position_;
                return true;
            }
            // Raw bytes below 0x20, line feeds and tabs among them, must appear escaped in a JSON
            // string.
            if (c < 0x20) {
                return Fails("a control character in a string");
            }
            if (c != '\\') {
                const std::size_t length = FirstUtf8(text_.substr(position_)).length;
                if (length == 0) {
                    return Fails("a string that is no UTF-8");
                }
                text += text_.substr(position_, length);
                position_ += length;
                continue;
            }
            ++position_;
            // A backslash at the very end yields NUL here, which falls through to the unknown
            // escape case.
            const char escape = Peek();
            ++position_;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                text += escape;
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'u': {
                const std::optional<char32_t> first = Hex4();
                if (!first) {
                    return false;
                }
                char32_t code = *first;
                // A low surrogate may only follow a high one, so on its own it is refused.
                if (code >= 0xDC00 && code <= 0xDFFF) {
                    return Fails("a lone low surrogate");
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (text_.substr(position_, 2) != "\\u") {
                        return Fails("a lone high surrogate");
                    }
                    position_ += 2;
                    const std::optional<char32_t> second = Hex4();
                    if (!second) {
                        return false;
                    }
                    if (*second < 0xDC00 || *second > 0xDFFF) {
                        return Fails("a high surrogate without its low one");
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
                }
                AppendUtf8(text, code);
                break;
            }
            default:
                return Fails("an unknown escape");
            }
        }
    }

    // The text being read, the offset of the next character in it, and the reason for the last
    // failure, which is empty while there is none.
    std::string_view text_;
    std::size_t position_ = 0;
    std::string error_;
};

// The fields of the CSV text `text`, row by row, as RFC 4180 reads them (rows ended by a line
// feed, as the converter writes them, or by CR LF); none when a quoted field is not closed or a
// quote stands inside an unquoted field.
inline std::optional<std::vector<std::vector<std::string>>> ReadCsv(std::string_view text)
{
    std::vector<std::vector<std::string>> rows;
    std::size_t i = 0;
    // Each pass reads one row. Empty text gives no rows, and a line feed alone gives one row with
    // one empty field.
    while (i < text.size()) {
        std::vector<std::string> row;
        for (;;) {
            std::string field;
            // A quoted field runs to a quote not followed by another, and a doubled quote stands
            // for one. Commas, line feeds and carriage returns inside are kept, so "a""b",c and a
            // line feed give the row a"b and c.
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= text.size()) {
                        return std::nullopt;  // not closed
                    }
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i++];
                }
            } else {
                // An unquoted field stops at a comma or at either end-of-line character, and it
                // may not contain a quote, so a"b is refused.
                while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    if (text[i] == '"') {
                        return std::nullopt;
                    }
                    field += text[i++];
                }
            }
            row.push_back(std::move(field));
            // After each field, a comma starts the next field of the same row, an end of line ends
            // the row, and anything else is refused.
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            // CR LF is tested before a line feed so that both bytes are consumed. A carriage
            // return without a line feed after it, like text after a closing quote, reaches the
            // refusal below.
            if (text.substr(i, 2) == "\r\n") {
                i += 2;
            } else if (i < text.size() && text[i] == '\n') {
                ++i;
            } else if (i < text.size()) {
                return std::nullopt;  // a field goes on after its closing quote
            } else {
                return std::nullopt;  // the last row has no end of line
            }
            break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// True when every row of the CSV text `text` ends in a line feed alone, as the converter writes
// them: no carriage return outside a quoted field, which ReadCsv would take for a CR LF.
inline bool CsvRowsEndInLineFeedsAlone(std::string_view text)
{
    // Tracks whether the scan is inside quotes by flipping at each quote, and counts a carriage
    // return only outside them. So "x", CR LF, "y" inside one quoted field followed by a line feed
    // passes, while a followed by CR LF fails.
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;  // a doubled quote turns it back at once
        } else if (c == '\r' && !quoted) {
            return false;
        }
    }
    return true;
}

}  // namespace report_readers
