// SIGINT, SIGTERM and SIGHUP ask a render to stop. Loops that poll read the
// flag; code that waits in poll() for a pipe watches the descriptor too,
// which stays readable from the first such signal on, so that no wait can
// outlast a stop request however stuck its peer is. The reader of standard
// output going away is the other stop: it is looked for, not signalled, since
// SIGPIPE is ignored.
#pragma once

#include <csignal>

extern volatile sig_atomic_t stopRequested;

// Installs the handlers; also ignores SIGPIPE and SIGXFSZ, so that a write
// to a closed pipe or past the file size limit fails with an error instead
// of ending the process (the children inherit both).
void installStopSignals();
// In a child process that is not to take the stop itself (a worker, a
// song's render before its exec): the stop signals back to their defaults,
// but those left ignored (a hang-up under nohup) stay ignored there too.
void defaultStopSignals();
// Readable once a stop was requested; -1 before installStopSignals.
int stopSignalFd();

// A render that writes to standard output (-o -, --state -, --progress -)
// stops when its reader goes away (| head): a pipe with no reader left, or a
// socket shut. `watchStandardOutput` says that it writes there.
void watchStandardOutput();
bool readerWentAway();
// The one line said for that stop, once, and its exit status (141, as a
// shell gives a program ended by SIGPIPE).
int readerGoneStatus();
