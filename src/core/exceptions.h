#pragma once

// The errors the platform layer raises. Each message is exactly the text the error box shows
// (the box itself adds the closing full stop), so what() never carries a function name or a
// line number. The program's own code raises none of these and catches none of them: they
// travel to the application object, which shows them.

#include <QString>

#include <stdexcept>

// The text an error is shown with: its message, with a full stop added when the message ends in
// a character above "." (so one ending in "." or "!" gets none).
inline QString ErrorText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString Message() const { return QString::fromStdString(what()); }
};

// A file could not be opened for reading.
class EFOpenError : public Exception {
public:
    explicit EFOpenError(const QString& fileName)
        : Exception(QStringLiteral("Cannot open file %1").arg(fileName))
    {}
};

// A file could not be created, or not be put in place of the one it replaces.
class EFCreateError : public Exception {
public:
    explicit EFCreateError(const QString& fileName)
        : Exception(QStringLiteral("Cannot create file %1").arg(fileName))
    {}
};

// A stream held fewer bytes than a read asked for.
class EReadError : public Exception {
public:
    EReadError() : Exception(QStringLiteral("Stream read error")) {}
};

// A write stored fewer bytes than it was given.
class EWriteError : public Exception {
public:
    EWriteError() : Exception(QStringLiteral("Stream write error")) {}
};

// A whole file did not fit in memory.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception(QStringLiteral("Out of memory while expanding memory stream")) {}
};

// A bitmap could not be allocated.
class EOutOfResources : public Exception {
public:
    EOutOfResources() : Exception(QStringLiteral("Out of system resources")) {}
};
