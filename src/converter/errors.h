#pragma once

// The converter's own errors, beside those that it shares with the window. Names in them are
// shown names (converter/names.h).

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "core/exceptions.h"

namespace converter {

// The output named for an input is that input itself.
class EOutputIsInput : public Exception {
public:
    explicit EOutputIsInput(std::string_view output)
        : Exception("The output " + std::string(output) + " is the input itself")
    {}
};

// Two inputs of one call would be written to the same output.
class EOutputClash : public Exception {
public:
    EOutputClash(std::string_view output, std::string_view firstInput)
        : Exception("The output " + std::string(output) + " is already that of " +
                    std::string(firstInput))
    {}
};

// An output that -n leaves alone is there: the new one is not put in its place.
class EOutputExists : public Exception {
public:
    explicit EOutputExists(std::string_view output)
        : Exception("The output " + std::string(output) + " exists")
    {}
};

// An input would be written, as the output of another input, by the same call.
class EInputIsOutput : public Exception {
public:
    EInputIsOutput(std::string_view input, std::string_view writingInput)
        : Exception("The input " + std::string(input) + " is the output of " +
                    std::string(writingInput))
    {}
};

// The output is a terminal, which binary data would only garble. `format` is the output's,
// as a message names it ("BMP").
class ETerminalOutput : public Exception {
public:
    explicit ETerminalOutput(std::string_view format)
        : Exception("A " + std::string(format) +
                    " is not written to a terminal; redirect standard output or name a file "
                    "with -o")
    {}
};

// Standard output could not take what the run writes there: `reason` says why. It was closed
// when the program started (EBADF): /dev/null stands in its place, so that no file takes its
// number, but a run that writes there has none.
class EStandardOutputFailed : public Exception {
public:
    explicit EStandardOutputFailed(Reason reason = Reason::FromErrno(EBADF))
        : Exception("Cannot write to standard output", std::move(reason))
    {}
};
// Standard input was closed when the program started.
class EStandardInputClosed : public Exception {
public:
    EStandardInputClosed() : Exception("Cannot read standard input", Reason::FromErrno(EBADF)) {}
};

// The file ends before the raster does: it was converted as far as it goes, but a picture cut
// short, or a file that is no ORF file at all, is no success.
class EIncompleteRaster : public Exception {
public:
    EIncompleteRaster(int rows, int allRows)
        : Exception("The file holds only " + std::to_string(rows) + " of the picture's " +
                    std::to_string(allRows) + " rows")
    {}
};

// Standard input is a terminal: nobody types an ORF file, and waiting for one would look hung.
class ETerminalInput : public Exception {
public:
    ETerminalInput()
        : Exception(
              "An ORF file is not read from a terminal; redirect standard input or name the "
              "file")
    {}
};

// The command line asks for what cannot be done: answered with the message, the usage lines and
// exit status 2, before any file is read.
class EUsage : public Exception {
public:
    explicit EUsage(const std::string& message) : Exception(message) {}
};

}  // namespace converter
