// The simulated handheld: the shipped programs run unmodified in private
// mount and pid namespaces in which /dev, /tmp and /mnt/sd are fresh.
//
//   /dev/null          the host's /dev/null, bind-mounted (device nodes cannot
//                      be created inside a user namespace)
//   /dev/fb0           a regular file holding the test's frame (or absent)
//   /dev/input/event1  a FIFO; the harness is its only writer
//   /dev/log           a Unix datagram socket the harness reads, with the
//                      sender's credentials attached to every line
//   /dev/korvel/NAME   the programs under test, bind-mounted from the build
//                      tree (a build under /tmp would be hidden by the fresh
//                      /tmp), and for an emulated build the library
//                      preloaded into its emulator (emulator-preload.so);
//                      the stand-in game under the name SandboxConfig::game
//                      gives it (a host program, run by start_game)
//   /mnt/sd            the storage card, a tmpfs
//   /mnt/launch        the folder the daemon is launched from (./keyconfig)
//   /tmp               a tmpfs for the lock file
//   $KORVEL_TRACE_DIR  when set to a host directory, that directory, bound
//                      at the same path, so that what an emulator logs there
//                      (QEMU_LOG_FILENAME, QEMU_STRACE) outlives the sandbox
//
// The body run by run_isolated is pid 1 of the namespace: every orphan is
// reparented to it and reaped by it, and when it exits the kernel kills
// everything left in the namespace, so no case can leak a daemon. Programs
// are launched as from a user's shell (launch_program) or, with
// LaunchOptions::direct, by pid 1 itself, as by init.
//
// Typical use, inside the body given to run_isolated:
//
//   Sandbox sb;
//   SandboxConfig config;  // frame, key file, card size...
//   if (sandbox_prepare(sb, build, config, &error) != 1) ...
//   LaunchOptions options;
//   options.program = "korveld16";
//   Launch launch;
//   launch_program(sb, options, &launch, &error);
//   wait_launcher(sb, launch, timeout_ms);    // the handshake
//   pid_t daemon = find_daemon(sb, launch, timeout_ms);
//   feed_batch(sb, daemon, events, timeout_ms);  // one read of the daemon
//   end_input(sb);                               // end of input
//   wait_exit(sb, daemon, timeout_ms, &status);
//   ... sb.log, files under /mnt/sd ...
//
// Every wait is bounded: each takes a timeout in milliseconds and reports
// failure when it passes. All descriptors the harness holds are close-on-exec,
// because the daemon inherits everything its launcher leaves open.
#pragma once

#include "handheld/input.h"
#include "handheld/launch.h"
#include "handheld/namespaces.h"
#include "handheld/proc.h"
#include "handheld/staging.h"
#include "handheld/state.h"
#include "handheld/syslog.h"
