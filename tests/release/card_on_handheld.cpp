// The card archive as a new user meets it: its folder korvel/ is copied onto
// a fresh card of the simulated handheld, korvel.sh is started from another
// directory that holds a decoy key file, L alone and then R+L are pressed,
// and the one screenshot must be on the card.
//
//   korvel_card_on_handheld <unpacked-dir> native|arm|aarch64 [EMULATOR [CPU]]
//
// <unpacked-dir> holds the unpacked archive's korvel/. For foreign programs EMULATOR is the
// qemu-user program: korvel.sh execs the daemon as the handheld's shell would,
// so the kernel must start a foreign executable by itself. The check registers
// EMULATOR with binfmt_misc in a user namespace of its own, which leaves the
// machine's registrations alone (Linux 6.7 or later). CPU reaches qemu as
// QEMU_CPU. Exit status: 0 pass, 1 fail, 77 skip (a failure under CI=true),
// 2 bad arguments.
#include "e2e/checks.h"
#include "e2e/frames.h"
#include "e2e/sandbox.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int wait_ms = 20000;
constexpr const char* card_folder = "/mnt/sd/korvel";

// The ELF header bytes (and the mask of those that matter) by which the
// kernel tells an executable of the layout's machine: little-endian,
// executable or shared object, EM_ARM (0x28) or EM_AARCH64 (0xb7).
struct ForeignMachine {
    RecordLayout layout;
    std::string_view elf_class;  // "\x01" 32-bit, "\x02" 64-bit
    std::string_view machine;    // e_machine, little-endian
};

constexpr std::array foreign_machines{
    ForeignMachine{RecordLayout::arm, "\\x01", "\\x28\\x00"},
    ForeignMachine{RecordLayout::aarch64, "\\x02", "\\xb7\\x00"},
};

bool write_text(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// In a fresh user and mount namespace, with every id mapped as outside:
// mounts binfmt_misc there and registers the emulator for the layout's
// machine. 1; 0 when the kernel cannot do this here (reason set); -1 on
// another failure (reason set).
int register_emulator(RecordLayout layout, const std::string& emulator, std::string* reason)
{
    const ForeignMachine* machine = nullptr;
    for (const ForeignMachine& candidate : foreign_machines) {
        if (candidate.layout == layout) {
            machine = &candidate;
        }
    }
    if (machine == nullptr) {
        *reason = "no foreign machine for this record layout";
        return -1;
    }
    if (mount("binfmt_misc", "/proc/sys/fs/binfmt_misc", "binfmt_misc",
              MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        *reason = std::string("binfmt_misc cannot be mounted in a user namespace (Linux 6.7 or "
                              "later): ") +
                  std::strerror(errno);
        return 0;
    }
    // The F flag opens the emulator now, so that it also runs inside the
    // handheld's mount namespace.
    const std::string rule =
        std::string(":korvel-card:M::\\x7fELF") + std::string(machine->elf_class) +
        "\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00" +
        std::string(machine->machine) +
        ":\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff"
        "\\xfe\\xff\\xff\\xff:" +
        emulator + ":F\n";
    if (!write_text("/proc/sys/fs/binfmt_misc/register", rule)) {
        *reason = "cannot register " + emulator + " with binfmt_misc: " + std::strerror(errno);
        return -1;
    }
    return 1;
}

// Runs child in a new user and mount namespace whose ids are those outside
// (written by this process, which keeps its rights there) and returns its
// exit status; 0 and *reason set when no user namespace can be had.
int in_own_user_namespace(const std::function<int()>& child, std::string* reason)
{
    std::array<int, 2> ready{};
    std::array<int, 2> mapped{};
    if (pipe2(ready.data(), O_CLOEXEC) != 0 || pipe2(mapped.data(), O_CLOEXEC) != 0) {
        *reason = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    std::cout.flush();
    const pid_t pid = fork();
    if (pid < 0) {
        *reason = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        close(ready[0]);
        close(mapped[1]);
        const char done = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 'y' : 'n';
        if (write(ready[1], &done, 1) != 1 || done != 'y') {
            _exit(sandbox_skip);
        }
        char go = 0;
        if (read(mapped[0], &go, 1) != 1 || go != 'y') {
            _exit(sandbox_fail);
        }
        // Mounts made here stay here.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::perror("make / private");
            _exit(sandbox_fail);
        }
        _exit(child());
    }
    close(ready[1]);
    close(mapped[0]);
    char done = 0;
    const bool unshared = read(ready[0], &done, 1) == 1 && done == 'y';
    // Root maps every id; anyone else only their own, without setgroups.
    const std::string proc = "/proc/" + std::to_string(pid);
    const bool root = geteuid() == 0;
    const std::string uids = root ? "0 0 4294967295\n" : "0 " + std::to_string(geteuid()) + " 1\n";
    const std::string gids = root ? "0 0 4294967295\n" : "0 " + std::to_string(getegid()) + " 1\n";
    const bool ok = unshared && write_text(proc + "/uid_map", uids) &&
                    (root || write_text(proc + "/setgroups", "deny")) &&
                    write_text(proc + "/gid_map", gids);
    const char go = ok ? 'y' : 'n';
    (void)!write(mapped[1], &go, 1);
    close(ready[0]);
    close(mapped[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!unshared) {
        *reason = "no user namespace can be had here";
        return sandbox_skip;
    }
    if (!ok) {
        *reason = std::string("cannot map the ids of the user namespace: ") + std::strerror(errno);
        return sandbox_fail;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : sandbox_fail;
}

InputEvent key(std::uint16_t code, std::int32_t value)
{
    return {EV_KEY, code, value};
}

InputEvent syn()
{
    return {EV_SYN, SYN_REPORT, 0};
}

constexpr std::uint16_t button_L = 0x124;
constexpr std::uint16_t button_R = 0x125;

// A key file that fires on L alone with date-time names: the daemon reads it
// only if korvel.sh fails to change to its own folder.
constexpr std::string_view decoy_keyconfig =
    "I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=0\nHOME=0\nJOYSTICK=0\nUSEDATETIME=1\n";

// card_dir: a descriptor of the unpacked korvel/, which stays reachable
// through /proc/self/fd when the handheld covers its path (under /tmp).
int card_takes_a_screenshot(int card_dir, const Target& target)
{
    Sandbox sb;
    Report report;
    std::string error;
    SandboxConfig config;
    config.frame = varied_frame(16);
    config.keyconfig = std::string(decoy_keyconfig);
    if (sandbox_prepare(sb, target, config, &error) != 1) {
        std::cerr << "sandbox: " << error << '\n';
        return sandbox_fail;
    }

    // Unpacked onto the fresh card as it comes out of the archive.
    std::error_code copy_error;
    fs::copy("/proc/self/fd/" + std::to_string(card_dir), card_folder, fs::copy_options::recursive,
             copy_error);
    if (copy_error) {
        std::cerr << "copy the card folder: " << copy_error.message() << '\n';
        return sandbox_fail;
    }

    // Started by path from another directory, as by a launcher's menu.
    // Programs are named relative to the sandbox's program folder.
    LaunchOptions options;
    options.program = std::string("../..") + card_folder + "/korvel.sh";
    options.cwd = sandbox_launch_dir;
    Launch launch;
    if (launch_program(sb, options, &launch, &error) != 1) {
        fail(report, "launch korvel.sh: " + error);
        return sandbox_fail;
    }
    if (wait_launcher(sb, launch, wait_ms) != 1) {
        fail(report, "korvel.sh did not return");
        return sandbox_fail;
    }
    expect_status(report, launch.status, "exited 0", "korvel.sh");
    const pid_t daemon = find_daemon(sb, launch, wait_ms);
    if (daemon < 0) {
        fail(report, "no daemon runs after korvel.sh");
        std::cerr << sb.program_stdout << sb.program_stderr;
        return sandbox_fail;
    }

    const std::string shots = std::string(sandbox_card) + "/photo/screenshots16";
    // One read per batch: the daemon checks the combination after each.
    const std::vector<InputEvent> l_alone{key(button_L, 1), syn()};
    const std::vector<InputEvent> l_released{key(button_L, 0), syn()};
    if (feed_batch(sb, daemon, l_alone, wait_ms) == 1 &&
        feed_batch(sb, daemon, l_released, wait_ms) == 1) {
        expect_equal(report, list_dir(shots), std::vector<std::string>{},
                     "after L alone (the decoy key file fires)");
    } else {
        fail(report, "the daemon did not take L alone");
    }
    const std::vector<InputEvent> r_then_l{key(button_R, 1), syn(), key(button_L, 1), syn()};
    if (feed_batch(sb, daemon, r_then_l, wait_ms) == 1) {
        expect_equal(report, list_dir(shots), std::vector<std::string>{"screenshot1.png"},
                     "after R+L");
        expect_png(report, shots + "/screenshot1.png", expected_pixels(*config.frame, 16));
    } else {
        fail(report, "the daemon did not take R+L");
    }

    end_input(sb);
    int status = 0;
    if (wait_exit(sb, daemon, wait_ms, &status) == 1) {
        expect_status(report, status, "exited 0", "the daemon at the end of input");
    } else {
        fail(report, "the daemon did not end with its input");
    }
    if (report.failed) {
        std::cerr << "korvel.sh said: " << sb.program_stdout << sb.program_stderr << '\n';
        for (const LogLine& line : sb.log) {
            std::cerr << "log: " << line.raw << '\n';
        }
        return sandbox_fail;
    }
    std::cout << "korvel.sh started korveld16 from the card folder; R+L saved screenshot1.png\n";
    return sandbox_pass;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    RecordLayout layout = RecordLayout::native;
    if (args.size() < 2 || args.size() > 4 || parse_layout(args[1], &layout) != 1 ||
        (layout != RecordLayout::native && args.size() < 3)) {
        std::cerr << "usage: " << argv[0]
                  << " <unpacked-dir> native|arm|aarch64 [EMULATOR [CPU]]\n";
        return 2;
    }
    const fs::path unpacked = fs::absolute(args[0]);
    Target target;
    target.layout = layout;
    if (args.size() == 4 && setenv("QEMU_CPU", args[3].c_str(), 1) != 0) {
        std::perror("setenv QEMU_CPU");
        return 2;
    }

    const int card_dir = open((unpacked / "korvel").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (card_dir < 0) {
        std::perror((unpacked / "korvel").c_str());
        return 2;
    }
    const auto run = [&] {
        return run_isolated([&] { return card_takes_a_screenshot(card_dir, target); }, 300);
    };
    if (layout == RecordLayout::native) {
        return run();
    }
    std::string reason;
    const int result = in_own_user_namespace(
        [&] {
            std::string why;
            const int registered = register_emulator(layout, args[2], &why);
            if (registered == 1) {
                return run();
            }
            if (registered == 0) {
                return skip_run(why);
            }
            std::cerr << why << '\n';
            return sandbox_fail;
        },
        &reason);
    if (reason.empty()) {
        return result;
    }
    if (result == sandbox_skip) {
        return skip_run(reason);
    }
    std::cerr << reason << '\n';
    return sandbox_fail;
}
