// The plain data of the simulated handheld (handheld/sandbox.h): the build
// under test, what the fresh handheld holds, and the state its pid 1 keeps.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Exit statuses of a sandboxed run, as CTest reads them (SKIP_RETURN_CODE).
constexpr int sandbox_pass = 0;
constexpr int sandbox_fail = 1;
constexpr int sandbox_skip = 77;

// Fixed places inside the sandbox.
inline constexpr const char* sandbox_card = "/mnt/sd";
inline constexpr const char* sandbox_launch_dir = "/mnt/launch";
inline constexpr const char* sandbox_program_dir = "/dev/korvel";
inline constexpr const char* sandbox_lock_file = "/tmp/Korvel.daemon";
// Name of Build::emulator_preload in sandbox_program_dir.
inline constexpr const char* sandbox_emulator_preload = "emulator-preload.so";

// How input event records are laid out for the program under test.
enum class RecordLayout {
    native,   // the harness's own struct input_event
    arm,      // 16 bytes: int32 sec, int32 usec, u16 type, u16 code, s32 value
    aarch64,  // 24 bytes: int64 sec, int64 usec, u16 type, u16 code, s32 value
};

// One build of the programs under test and how to run them: the host
// build's own, or a cross build's under a user-mode emulator.
struct Build {
    std::string name = "host";  // "host", or the cross build's kind ("armel", ...)
    // Host directory holding the daemons and inputmon; not under /mnt, which
    // the sandbox covers before binding the programs in.
    std::string programs_dir;
    std::string inputmon;  // path of the build's inputmon
    // Command words put in front of a program: a user-mode emulator and its
    // options (e.g. qemu-arm -cpu arm926), a tool's wrapper, or nothing.
    std::vector<std::string> emulator;
    // Host path of a library the emulator runs with in LD_PRELOAD (bound into
    // /dev/korvel), or "": the emulator's own descriptors are close-on-exec
    // with it, so that the daemon leaves them open.
    std::string emulator_preload;
    RecordLayout layout = RecordLayout::native;
    bool preloadable = true;  // dynamically linked and run directly: LD_PRELOAD reaches it
    // Host path of the stand-in game (tests/handheld/stand_in_game.cpp), a
    // host program whatever the build; "" for none.
    std::string stand_in_game;
};

// What the fresh handheld holds before a program is launched.
struct SandboxConfig {
    std::optional<std::vector<unsigned char>> frame;  // /dev/fb0; nullopt: no such file
    std::string card_options;                         // extra tmpfs options, e.g. "size=64k"
    std::optional<std::string> keyconfig;             // /mnt/launch/keyconfig; nullopt: none
    // Names in Build::programs_dir to bind into /dev/korvel; "inputmon" is
    // Build::inputmon.
    std::vector<std::string> programs;
    // Build::stand_in_game bound into /dev/korvel under this name, which is
    // its executable's name for the daemon; "" for none.
    std::string game;
};

// One parsed line of the system log.
struct LogLine {
    int facility = -1;  // e.g. LOG_LOCAL5 (already shifted, as in <syslog.h>)
    int level = -1;     // LOG_ERR, LOG_NOTICE, LOG_INFO, ...
    std::string ident;  // the identity before "[pid]"
    long header_pid = -1;
    pid_t sender = -1;  // pid from the socket credentials
    std::string text;   // the message as sent, trailing "\n" included
    std::string raw;
};

// The state of one simulated handheld, owned by the pid 1 process.
struct Sandbox {
    Build target;         // what the sandbox launches
    int log_fd = -1;      // bound to /dev/log
    int input_fd = -1;    // read-write end of /dev/input/event1; -1 after end_input
    int child_fd = -1;    // signalfd for SIGCHLD
    int stdin_fd = -1;    // the launcher's standard input (a pipe's read end)
    int stdin_hold = -1;  // its write end, kept so that stdin never ends
    int stdout_fd = -1;   // the launcher's standard output (a pipe's write end)
    int stdout_read = -1;
    int stderr_fd = -1;  // the launcher's standard error
    int stderr_read = -1;
    std::vector<LogLine> log;
    struct Reaped {
        pid_t pid;
        int status;  // as from waitpid
    };
    std::vector<Reaped> reaped;  // every process pid 1 has reaped, in order
    std::string program_stdout;
    std::string program_stderr;
};
