#pragma once

// The errors both programs raise. Each message is exactly the text the window's error box shows
// (the box itself adds the closing full stop), so what() never carries a function name or a
// line number. The window's own code catches none of them: they travel to the application
// object, which shows them. The converter catches them for each file it converts, and adds the
// system's reason, where there is one, after the text.

#include <QString>

#include <string.h>
#include <cerrno>

#include <cstring>
#include <stdexcept>
#include <utility>

// The text an error is shown with: its message, with a full stop added when the message ends in
// a character above "." (so one ending in "." or "!" gets none).
inline QString ErrorText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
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
        return Reason(QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer)));
    }
    explicit Reason(const QString& text) : text_(text) {}
    const QString& Text() const { return text_; }

private:
    QString text_;
};

class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message, Reason reason = {})
        : std::runtime_error(message.toStdString()), reason_(std::move(reason))
    {}

    QString Message() const { return QString::fromStdString(what()); }

    // Why it failed, in the system's words, or empty: the converter shows it after the
    // message; the window's box shows the message alone.
    const QString& SystemReason() const { return reason_.Text(); }

    // What failed: a file that was to be read, by the name its message gives, or anything else.
    // The converter names the input before a message that does not name it.
    enum class Kind { Reading, Other };
    Kind FailureKind() const { return kind_; }

protected:
    Exception(Kind kind, const QString& message, Reason reason)
        : Exception(message, std::move(reason))
    {
        kind_ = kind;
    }

private:
    Reason reason_;
    Kind kind_ = Kind::Other;
};

// A file could not be opened for reading.
class EFOpenError : public Exception {
public:
    explicit EFOpenError(const QString& fileName, Reason reason = {})
        : Exception(Kind::Reading, QStringLiteral("Cannot open file %1").arg(fileName),
                    std::move(reason))
    {}
};

// A file could not be created, or not be put in place of the one it replaces.
class EFCreateError : public Exception {
public:
    explicit EFCreateError(const QString& fileName, Reason reason = {})
        : Exception(QStringLiteral("Cannot create file %1").arg(fileName), std::move(reason))
    {}
};

// A file that was to be left alone is there (the converter's -n): the new one is not put in
// its place.
class EOutputExists : public Exception {
public:
    explicit EOutputExists(const QString& fileName)
        : Exception(QStringLiteral("The output %1 exists").arg(fileName))
    {}
};

// A stream held fewer bytes than a read asked for, or the file behind it could not be read.
class EReadError : public Exception {
public:
    explicit EReadError(Reason reason = {})
        : Exception(QStringLiteral("Stream read error"), std::move(reason))
    {}
};

// A write stored fewer bytes than it was given.
class EWriteError : public Exception {
public:
    explicit EWriteError(Reason reason = {})
        : Exception(QStringLiteral("Stream write error"), std::move(reason))
    {}
};

// A whole file did not fit in memory.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory()
        : Exception(QStringLiteral("Out of memory while expanding memory stream"),
                    Reason::FromErrno(ENOMEM))
    {}
};

// A bitmap could not be allocated.
class EOutOfResources : public Exception {
public:
    EOutOfResources()
        : Exception(QStringLiteral("Out of system resources"), Reason::FromErrno(ENOMEM))
    {}
};
