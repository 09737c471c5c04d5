// The fresh file system of the simulated handheld: /dev staged on a tmpfs
// and moved in, the card, /tmp and the launch folder.
#pragma once

#include "handheld/state.h"

#include <string>

// Builds the handheld's file system for config (must run as pid 1 of the
// namespaces from run_isolated) and opens the log socket and the input FIFO.
// 1 on success; -1 with *error set.
int sandbox_prepare(Sandbox& sb, const Build& target, const SandboxConfig& config,
                    std::string* error);

// Makes a tmpfs of the sandbox read-only (e.g. "/tmp" or "/mnt/sd"); 1 or -1.
int remount_read_only(const char* mount_point);
