// raw2bmp-convert: converts ORF files to BMP files from the command line, exactly as the window
// paints and saves them, several files at a time. Plain C++ and POSIX: no display, no Qt.

#include <exception>

#include "converter/program.h"
#include "converter/report.h"
#include "core/output_file.h"
#include "core/standard_streams.h"

int main(int argc, char* argv[])
{
    OpenStandardStreams();
    try {
        return converter::RunConverter(argc, argv);
    } catch (const std::exception& error) {
        // The last resort: whatever escaped, one line, and no temporary file left.
        RemoveTemporariesForGood();
        converter::PrintFailure(error.what());
        return 1;
    }
}
