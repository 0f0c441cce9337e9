#pragma once

// What the fuzz targets share: reading structured values off the front of an input, and
// failing a check so that libFuzzer keeps the input (and a replay stops) with a line that says
// what was wrong.

#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "converter/report_readers.h"

// Where the sanitizers write their reports; weak, so that a build without them links too.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace fuzz {

// A descriptor of the process's own standard error, for a target that points descriptor 2
// elsewhere while it runs the program under test; negative while 2 is that standard error.
inline int& SavedStandardError()
{
    static int fd = -1;
    return fd;
}

// What is being checked, named in a finding: a model that fails does not know which of many
// files it was given.
inline std::string& Checking()
{
    static std::string what;
    return what;
}

// What a target that keeps files outside its memory has removed when a check fails, or null.
inline void (*&CleanUpBeforeFailing())()
{
    static void (*cleanUp)() = nullptr;
    return cleanUp;
}

// Ends the run with "fuzz check failed: " and the message on the real standard error: a
// finding. abort() is what libFuzzer saves the input for.
[[noreturn]] inline void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Fail(const char* format, ...)
{
    if (SavedStandardError() >= 0) {
        ::dup2(SavedStandardError(), STDERR_FILENO);
    }
    std::fputs("fuzz check failed: ", stderr);
    if (!Checking().empty()) {
        std::fprintf(stderr, "%s: ", Checking().c_str());
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (CleanUpBeforeFailing() != nullptr) {
        std::exchange(CleanUpBeforeFailing(), nullptr)();
    }
    std::abort();
}

// `text` with every byte that is not printable ASCII in hex, for a message.
inline std::string Printable(std::string_view text, std::size_t most = 200)
{
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < most; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += char(byte);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        }
    }
    if (text.size() > most) {
        shown += "...";
    }
    return shown;
}

// The bytes of an input, taken from the front: fixed-size fields first (a structured prefix that
// says what to do), then what is left as data. Past the end every field reads as zero, so that
// every input, however short, means something.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint16_t U16()
    {
        const std::uint16_t low = Byte();
        return std::uint16_t(low | Byte() << 8);
    }
    bool Empty() const { return position_ >= size_; }
    std::size_t Left() const { return size_ - std::min(position_, size_); }

    // The next `count` bytes, or as many as are left.
    std::span<const std::uint8_t> Bytes(std::size_t count)
    {
        const std::size_t taken = std::min(count, Left());
        const std::span<const std::uint8_t> bytes(data_ + position_, taken);
        position_ += taken;
        return bytes;
    }
    std::span<const std::uint8_t> Rest() { return Bytes(Left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

inline std::string_view AsText(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The UTF-8 reading of the reports' readers, one for the targets and the tests.
using report_readers::FirstUtf8;
using report_readers::IsUtf8;
using report_readers::Utf8Sequence;

// True for a character that must not reach a terminal or a log as it is: a control character
// (C0, DEL, C1), a line or paragraph separator, or one that reorders or hides text (the bidi
// controls, zero-width ones, the byte order mark).
inline bool IsUnsafeForALine(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

}  // namespace fuzz
