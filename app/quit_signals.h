#pragma once
// SIGINT and SIGTERM ask the program to quit in order, whichever thread they reach and however
// early or often they come. Libraries start threads of their own (the web engine's among them)
// and some run with the signals unblocked: with the default action there, one signal would end
// the process on the spot. So a handler is installed for the whole process, the signals are
// blocked in our own threads and read by one thread that waits for them, and both only note the
// request where the main loop (or the browser fallback) sees it.

namespace app {

// Call first thing in main, before anything starts a thread: every thread started afterwards
// inherits the block.
void CatchQuitSignals();

// Readable once a quit signal has come, and from then on: a loop that starts late still sees a
// signal that came early.
int QuitSignalFd();

// True once a quit signal has come.
bool QuitSignalled();

// Blocks until a quit signal has come.
void WaitForQuitSignal();

// Asks this process to quit as SIGTERM does: whichever shell runs takes it, also one whose loop
// has not started yet.
void RaiseQuitSignal();

}  // namespace app
