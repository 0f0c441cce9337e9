#pragma once

// The converter as a whole: what raw2bmp-convert does with its command line, from reading it to
// the exit status, for main to call once and a test to call many times in one process.

namespace converter {

// Reads the command line argv[0]..argv[argc - 1], does what it asks, and returns the exit
// status: 0 when it was all done, 1 when some input was not converted (each with its line on
// standard error), 2 for a command line that asks for what cannot be done. The standard streams
// must be open (OpenStandardStreams). Signal handling is installed on the first conversion and
// stays for the life of the process. Throws only what no input causes, such as memory that
// could not be had outside any file's conversion.
int RunConverter(int argc, char* argv[]);

}  // namespace converter
