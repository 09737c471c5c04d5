// The private namespaces of the simulated handheld: pid 1 of its own mount
// and pid namespaces, inside a user namespace when not run as root.
#pragma once

#include "handheld/state.h"

#include <functional>
#include <string>
#include <string_view>

// Writes content to a kernel control file (/proc's id maps, binfmt_misc's
// register) with the one write they require; 1 or -1 with errno set.
int write_proc(const char* path, std::string_view content);

// Runs body as pid 1 of new mount and pid namespaces (inside a new user
// namespace when the caller is not root) and returns its result. Returns
// sandbox_fail when body crashes or runs past timeout_seconds (the whole
// namespace is killed then), and sandbox_skip, with the reason on standard
// error, when namespaces cannot be had here; with CI=true in the environment
// such a skip is reported as sandbox_fail instead.
//
// With isolation.full_id_map the namespaces lie in a user namespace of their
// own also for root, in which every id is mapped as outside (anyone else:
// their own id, as root), so that the body may mount what a user namespace
// owns, such as binfmt_misc (Linux 6.7 or later).
struct Isolation {
    bool full_id_map = false;
};
int run_isolated(const std::function<int()>& body, int timeout_seconds, Isolation isolation = {});

// sandbox_skip with the reason on standard error, or sandbox_fail under
// CI=true, where nothing may be skipped.
int skip_run(const std::string& reason);

// 1 when the calling process runs in a user namespace that maps only a few
// ids (the unprivileged route of run_isolated), else 0.
int in_user_namespace();
