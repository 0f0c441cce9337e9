#pragma once

// The errors both programs raise. Each message is exactly the text the window's error box shows
// (the box itself adds the closing full stop), so what() never carries a function name or a
// line number. The window's own code catches none of them: they travel to the application
// object, which shows them. The converter catches them for each file it converts, and adds the
// system's reason, where there is one, after the text.

#include <string.h>
#include <cerrno>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// The text an error is shown with: its message, with a full stop added when the message ends in
// a character above "." (so one ending in "." or "!" gets none). Messages are UTF-8: a message
// that ends in any other than an ASCII character ends in a byte above ".".
inline std::string ErrorText(std::string_view message)
{
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') {
        text += '.';
    }
    return text;
}

// What the system said went wrong: its words for an errno value ("No such file or directory"),
// or a few words of our own where it says nothing ("not a regular file"). Empty when unknown.
class Reason {
public:
    Reason() = default;
    // From an errno value; 0 gives no reason.
    static Reason FromErrno(int error)
    {
        if (error == 0) {
            return Reason();
        }
        // strerror_r, not strerror: workers report their errors at the same time. This is
        // the GNU form, which returns the text, in the buffer or elsewhere.
        char buffer[256];
        Reason reason(::strerror_r(error, buffer, sizeof buffer));
        reason.error_ = error;
        return reason;
    }
    explicit Reason(std::string text) : text_(std::move(text)) {}
    const std::string& Text() const { return text_; }
    // The errno value it was made from, or 0.
    int Errno() const { return error_; }

private:
    std::string text_;
    int error_ = 0;
};

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, Reason reason = {})
        : std::runtime_error(message), reason_(std::move(reason))
    {}

    // The message, UTF-8.
    std::string Message() const { return what(); }

    // Why it failed, in the system's words, or empty: the converter shows it after the
    // message; the window's box shows the message alone.
    const std::string& SystemReason() const { return reason_.Text(); }
    // The errno value of that reason, or 0.
    int SystemErrno() const { return reason_.Errno(); }

private:
    Reason reason_;
};

// A file could not be opened for reading.
class EFOpenError : public Exception {
public:
    explicit EFOpenError(std::string_view fileName, Reason reason = {})
        : Exception("Cannot open file " + std::string(fileName), std::move(reason))
    {}
};

// A file could not be created, or not be put in place of the one it replaces.
class EFCreateError : public Exception {
public:
    explicit EFCreateError(std::string_view fileName, Reason reason = {})
        : Exception("Cannot create file " + std::string(fileName), std::move(reason))
    {}
};

// A stream held fewer bytes than a read asked for, or the file behind it could not be read.
class EReadError : public Exception {
public:
    explicit EReadError(Reason reason = {}) : Exception("Stream read error", std::move(reason)) {}
};

// A write stored fewer bytes than it was given.
class EWriteError : public Exception {
public:
    explicit EWriteError(Reason reason = {}) : Exception("Stream write error", std::move(reason)) {}
};

// zlib refused to go on compressing what a file was to hold, in its own words.
class ECompressError : public Exception {
public:
    explicit ECompressError(Reason reason = {})
        : Exception("Stream compression error", std::move(reason))
    {}
};

// A whole file did not fit in memory.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory()
        : Exception("Out of memory while expanding memory stream", Reason::FromErrno(ENOMEM))
    {}
};

// A bitmap could not be allocated.
class EOutOfResources : public Exception {
public:
    EOutOfResources() : Exception("Out of system resources", Reason::FromErrno(ENOMEM)) {}
};
