#pragma once

// What both programs make sure of at start: the standard streams, and writes that fail without
// ending the process.

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed. A program started with
// one of them closed (by a careless script, or a daemon) would otherwise hand that number to the
// next file it opens, and its messages would be written into that file. Call it first thing in
// main, before anything opens a file.
void OpenStandardStreams();

// True when descriptor `fd` (0, 1 or 2) was closed when OpenStandardStreams opened /dev/null on
// it: a run that must read standard input or write standard output has none, and fails, rather
// than taking /dev/null for it.
bool StandardStreamWasClosed(int fd);

// Ignores SIGPIPE and SIGXFSZ, so that a closed pipe or FIFO, or a file-size limit, fails the
// write of one file with "Stream write error" instead of ending the process.
void IgnoreSignalsOfFailedWrites();

// True when SIGPIPE was ignored already before IgnoreSignalsOfFailedWrites first ignored it:
// whoever started the program wants its writes to a closed pipe to fail, not to end it.
bool PipeSignalIgnoredAtStart();
