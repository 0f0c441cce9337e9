#pragma once

// The converter's own errors, beside those that it shares with the window. Names in them are
// shown names (converter/names.h).

#include "core/exceptions.h"

namespace converter {

// The output named for an input is that input itself.
class EOutputIsInput : public Exception {
public:
    explicit EOutputIsInput(const QString& output)
        : Exception(QStringLiteral("The output %1 is the input itself").arg(output))
    {}
};

// Two inputs of one call would be written to the same output.
class EOutputClash : public Exception {
public:
    EOutputClash(const QString& output, const QString& firstInput)
        : Exception(QStringLiteral("The output %1 is already that of %2").arg(output, firstInput))
    {}
};

// An input would be written, as the output of another input, by the same call.
class EInputIsOutput : public Exception {
public:
    EInputIsOutput(const QString& input, const QString& writingInput)
        : Exception(QStringLiteral("The input %1 is the output of %2").arg(input, writingInput))
    {}
};

// The output is a terminal, which binary data would only garble.
class ETerminalOutput : public Exception {
public:
    ETerminalOutput()
        : Exception(QStringLiteral("A BMP is not written to a terminal; redirect standard output "
                                   "or name a file with -o"))
    {}
};

// Standard input is a terminal: nobody types an ORF file, and waiting for one would look hung.
class ETerminalInput : public Exception {
public:
    ETerminalInput()
        : Exception(QStringLiteral("An ORF file is not read from a terminal; redirect standard "
                                   "input or name the file"))
    {}
};

}  // namespace converter
