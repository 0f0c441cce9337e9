// raw2bmp-convert: converts ORF files to BMP files from the command line, exactly as the window
// paints and saves them, several files at a time. Plain C++ and POSIX: no display, no Qt.

#include <malloc.h>

#include <exception>

#include "converter/program.h"
#include "converter/report.h"
#include "core/standard_streams.h"
#include "core/temporaries.h"

int main(int argc, char* argv[])
{
    OpenStandardStreams();
    // Memory freed after a file is kept for the next rather than handed back to the system at
    // once: on a virtual machine each hand-back flushes the address space on every core, and
    // the next file faults its pages in again. A run holds a few MB a worker at the most.
    constexpr int KeptBytes = 64 << 20;
    ::mallopt(M_TRIM_THRESHOLD, KeptBytes);
    ::mallopt(M_MMAP_THRESHOLD, KeptBytes);
    try {
        return converter::RunConverter(argc, argv);
    } catch (const std::exception& error) {
        // The last resort: whatever escaped, one line, and no temporary file left.
        RemoveTemporariesForGood();
        converter::PrintFailure(error.what());
        return 1;
    }
}
