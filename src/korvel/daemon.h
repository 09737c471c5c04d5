// Detaching the daemon from its launcher, and the signals that stop it.
#pragma once

#include <csignal>

// Ends the process on the signals of the start handshake: SIGUSR1 with
// status 0, SIGALRM and SIGCHLD with status 1. Other signals are ignored.
void child_handler(int signum);

// Turns the launched process into a daemon and returns only in the daemon.
// The launching process waits up to 2 seconds for the daemon's SIGUSR1 and
// exits 0 on it, 1 otherwise. Already detached (parent pid 1): returns at
// once. A non-empty lockfile is opened (created 0640) and kept open. Every
// start-up failure is logged at error level and exits with status 1.
void daemonize(const char* lockfile);

// Holds back the signals that stop the daemon (SIGUSR1, SIGTERM, SIGALRM,
// SIGCHLD) while a file on the card is written, so that a stop never leaves
// one half-written: one that arrives meanwhile waits, and acts with its own
// status once release_stop_signals restores `held`, the mask in force before.
sigset_t hold_stop_signals();
void release_stop_signals(const sigset_t& held);
