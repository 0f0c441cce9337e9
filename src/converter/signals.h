#pragma once

// How the converter ends when it is told to: nothing half-written left behind, and the terminal
// left clean.

namespace converter {

// From now on, a process ended by a signal (see EndBySignalsAfter for which) first removes the
// named temporary files of the BMP files being written and clears the progress line, then ends
// by that signal. Writes that fail end no process (see IgnoreSignalsOfFailedWrites). Call it
// before starting any thread; a later call does nothing.
void InstallSignalHandlers();

// Tells the signal handling whether a progress line stands on standard error.
void NoteProgressLine(bool shown);

}  // namespace converter
