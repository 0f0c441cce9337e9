#pragma once

// How the converter ends when it is told to: nothing half-written left behind, and the terminal
// left clean.

namespace converter {

// From now on, a process ended by SIGINT, SIGTERM or SIGHUP first removes the named temporary
// files of the BMP files being written and clears the progress line, then ends by that signal.
// SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or a file-size limit fails the write of
// one file with "Stream write error" instead of ending the process. Call it before starting any
// thread.
void InstallSignalHandlers();

// Tells the signal handling whether a progress line stands on standard error.
void NoteProgressLine(bool shown);

}  // namespace converter
