#pragma once

// How both programs end when a signal tells them to: what they must not leave behind is removed
// first, then the process ends by that very signal, as if it had not been caught. Plain C++ and
// POSIX.
//
// The signals taken are those that come from outside the process, sent by kill() or by the
// kernel for a limit, whose default action ends the process, and that can be caught: SIGHUP,
// SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL,
// SIGPWR, SIGSTKFLT and the real-time signals. Not taken: SIGKILL and SIGSTOP, which cannot be
// caught; SIGPIPE and SIGXFSZ, which fail a write instead (see IgnoreSignalsOfFailedWrites); the
// signals of the program's own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT); and every signal whose action is not the default when the process starts: one it
// was started to ignore, as nohup ignores SIGHUP, stays ignored, and one a tool has set a handler
// for (a profiler's SIGPROF) keeps it.

// From now on, the first of those signals runs `cleanUp` and then ends the process by that
// signal. The signals are blocked in the calling thread, and so in every thread it starts later,
// and are taken by a thread of their own, which waits for them: `cleanUp` runs there, not in a
// signal handler, and may lock what the other threads lock. Call it in main before any other
// thread starts; the only thread that may then take the signals is the waiting one. Without a
// thread for them, the signals end the process as they would have anyway.
void EndBySignalsAfter(void (*cleanUp)());
