// Detaching the daemon from its launcher, and the signals that stop it.
#pragma once

#include <array>
#include <csignal>

// A signal that stops the process.
struct StopSignal {
    int signum;
    int exit_status;         // child_handler's exit status for it, -1: not handled there
    bool default_in_daemon;  // the detached daemon gives it its default action
};

// The one list of them. child_handler takes those with an exit status in
// the launcher, and in the daemon those without the default action;
// SIGTERM ends the daemon by its default action, SIGCHLD's is to ignore it.
// StopSignalHold holds all of them.
inline constexpr std::array<StopSignal, 4> stop_signals{{
    {SIGUSR1, 0, false},
    {SIGALRM, 1, false},
    {SIGCHLD, 1, true},
    {SIGTERM, -1, true},
}};

// Ends the process with the exit status that stop_signals gives `signum`;
// returns for any other signal.
void child_handler(int signum);

// Turns the launched process into a daemon and returns only in the daemon.
// The launching process waits up to 2 seconds for the daemon's SIGUSR1 and
// exits 0 on it, 1 otherwise. Already detached (parent pid 1): returns at
// once. A non-empty lockfile is opened and kept open: a regular file of the
// daemon's own user with one link as it is, anything else there replaced by
// a new file (0640); a directory there fails the start. Every
// start-up failure is logged at error level and exits with status 1.
void daemonize(const char* lockfile);

// Closes every descriptor from 3 up that the launcher left open (a menu's
// single-instance lock, say): those without close-on-exec, which is how
// every descriptor that came through exec is. Those with it are the
// process's own and stay open. Nothing is closed when the process is already
// detached (parent pid 1), which daemonize leaves as it is. Called first,
// before the daemon opens anything of its own, so its lock, log and input
// descriptors are opened after.
void close_inherited();

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the daemon opens later (the log's socket above all) takes
// one of their numbers. Those open stay as inherited. The first step of
// main, before anything is opened.
void open_standard_descriptors();

// Opens the lock file `path` read-write and never anything planted there.
// In a directory no other user can write, or a sticky one, of the daemon's
// user or of root's, a regular file of the daemon's own user with one link
// is opened as it is (looked at first, compared after). Anything else there
// (a link, a FIFO, a socket, a device node, another user's file), and in any
// other directory whatever stands at the path, is removed unopened and the
// file created anew, exclusively, with mode 0640. The descriptor
// (close-on-exec), or -1 with errno set: a directory there (EISDIR), an entry
// that cannot be removed (EACCES for another user's in a sticky directory),
// a file that cannot be created, or entries planted again as fast as they
// are removed (EEXIST).
int open_lock_file(const char* path);

// Holds back the stop signals for as long as it lives, around a write to
// the card, so that a stop never leaves a file half-written: one that
// arrives meanwhile waits, and acts with its own status as the hold ends and
// restores the mask in force before.
struct StopSignalHold {
    StopSignalHold();
    ~StopSignalHold();
    StopSignalHold(const StopSignalHold&) = delete;
    StopSignalHold& operator=(const StopSignalHold&) = delete;

    sigset_t held{};
};
