#pragma once

// Standard input, output and error, made sure of at start.

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed. A program started with
// one of them closed (by a careless script, or a daemon) would otherwise hand that number to the
// next file it opens, and its messages would be written into that file. Call it first thing in
// main, before anything opens a file.
void OpenStandardStreams();
