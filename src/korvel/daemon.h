// Detaching the daemon from its launcher.
#pragma once

// Ends the process on the signals of the start handshake: SIGUSR1 with
// status 0, SIGALRM and SIGCHLD with status 1. Other signals are ignored.
void child_handler(int signum);

// Turns the launched process into a daemon and returns only in the daemon.
// The launching process waits up to 2 seconds for the daemon's SIGUSR1 and
// exits 0 on it, 1 otherwise. Already detached (parent pid 1): returns at
// once. A non-empty lockfile is opened (created 0640) and kept open. Every
// start-up failure is logged at error level and exits with status 1.
void daemonize(const char* lockfile);
