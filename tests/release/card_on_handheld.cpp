// The card archive as a new user meets it: its folder korvel/ is copied onto
// a fresh card of the simulated handheld, korvel.sh is started from another
// directory that holds a decoy key file, L alone and then R+L are pressed,
// and the one screenshot must be on the card.
//
//   korvel_card_on_handheld <unpacked-dir> native|arm|aarch64 [EMULATOR [CPU]]
//                           [GoogleTest flags]
//
// <unpacked-dir> holds the unpacked archive's korvel/. For foreign programs EMULATOR is the
// qemu-user program: korvel.sh execs the daemon as the handheld's shell would,
// so the kernel must start a foreign executable by itself. The check registers
// EMULATOR with binfmt_misc in a user namespace of its own, which leaves the
// machine's registrations alone (Linux 6.7 or later). CPU reaches qemu as
// QEMU_CPU. Exit status: 0 pass, 1 fail, 77 skip (a failure under CI=true),
// 2 bad arguments.
#include "checks/case.h"
#include "checks/tools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int case_seconds = 300;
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

// What the command line asks for.
struct CardRun {
    int card_dir = -1;  // the unpacked korvel/, reachable through /proc/self/fd
    RecordLayout layout = RecordLayout::native;
    std::string emulator;  // for a foreign layout
};

// In the handheld's own user namespace (Isolation::full_id_map): mounts
// binfmt_misc there and registers the emulator for the layout's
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
    if (write_proc("/proc/sys/fs/binfmt_misc/register", rule) != 1) {
        *reason = "cannot register " + emulator + " with binfmt_misc: " + std::strerror(errno);
        return -1;
    }
    return 1;
}

// The card's korvel.sh, started by path from another directory, as by a
// launcher's menu. Programs are named relative to the sandbox's program
// folder.
LaunchOptions korvel_sh_launch()
{
    LaunchOptions options;
    options.program = std::string("../..") + card_folder + "/korvel.sh";
    options.cwd = sandbox_launch_dir;
    return options;
}

// Runs the card's korvel.sh with `args` from another directory, as a
// launcher's menu does, and expects the wait status `status`; what it
// printed is in sb.program_stdout and sb.program_stderr. False after a
// recorded failure.
bool run_korvel_sh(Sandbox& sb, std::vector<std::string> args, const std::string& status)
{
    LaunchOptions options = korvel_sh_launch();
    options.args = std::move(args);
    sb.program_stdout.clear();
    sb.program_stderr.clear();
    Launch launch;
    if (!launch_and_expect(sb, options, &launch, status)) {
        return false;
    }
    pump(sb, 100);
    return true;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// korvel.sh's answers that start nothing: its usage, and a program missing
// or not executable, each named as what it is.
void korvel_sh_explains(Sandbox& sb, const std::string& program)
{
    const std::string path = std::string(card_folder) + "/" + program;
    if (run_korvel_sh(sb, {"-h"}, "exited 0")) {
        expect(contains(sb.program_stdout, "usage: ") &&
                   contains(sb.program_stdout, "Exit status:") && sb.program_stderr.empty(),
               "korvel.sh -h prints its usage and exit statuses on standard output, got '" +
                   sb.program_stdout + "' and '" + sb.program_stderr + "'");
    }
    std::error_code error;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove, error);
    if (expect(!error, "chmod -x " + path + ": " + error.message()) &&
        run_korvel_sh(sb, {}, "exited 2")) {
        const std::string want = program + " in " + card_folder + " is not an executable program";
        expect(contains(sb.program_stderr, want),
               "korvel.sh names the program that is not executable: '" + want + "' in '" +
                   sb.program_stderr + "'");
    }
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    const std::string away = path + ".away";
    fs::rename(path, away, error);
    if (expect(!error, "rename " + path + ": " + error.message()) &&
        run_korvel_sh(sb, {}, "exited 2")) {
        const std::string want = "no program " + program + " in " + card_folder;
        expect(contains(sb.program_stderr, want), "korvel.sh names the missing program: '" + want +
                                                      "' in '" + sb.program_stderr + "'");
    }
    fs::rename(away, path, error);
    expect(!error, "rename " + away + " back: " + error.message());
}

// A process of the account nobody named like the build, as anybody can
// start one: a link of that name to sleep, in /tmp. Its launch, once it runs
// under that name; false after a recorded failure.
bool plant_named_like(Sandbox& sb, const std::string& program, Launch* launch)
{
    const std::string link = std::string("/tmp/") + program;
    if (!expect(symlink("/bin/sleep", link.c_str()) == 0, "link " + link + " to /bin/sleep")) {
        return false;
    }
    LaunchOptions options;
    options.program = "../.." + link;
    options.args = {"600"};
    options.unprivileged = true;
    std::string error;
    if (!expect(launch_program(sb, options, launch, &error) == 1, error)) {
        return false;
    }
    const std::string name = "(" + program + ")";
    return expect(wait_for(sb, wait_ms,
                           [&] {
                               return read_proc(launch->launcher, "stat").find(name) !=
                                      std::string::npos;
                           }),
                  "nobody's process never ran as " + program);
}

// The one process besides `running` once the launch's shell is gone: the
// daemon the launch started, blocked reading its input. -1 after a recorded
// failure.
pid_t daemon_beside(Sandbox& sb, const Launch& launch, const std::vector<pid_t>& running)
{
    const pid_t daemon = daemon_beside_tools(sb, launch, wait_ms, running);
    if (!expect(daemon > 0, "no single daemon process after the launcher exited") ||
        !expect(wait_idle(sb, daemon, wait_ms) == 1,
                "the daemon never blocked reading /dev/input/event1")) {
        return -1;
    }
    return daemon;
}

// The case itself, in the sandbox: a process of nobody's named like the
// build runs; korvel.sh from the card folder starts korveld16 all the same,
// which takes R+L but not L alone. A second start of root's is refused; under
// an emulator the daemon's executable is the emulator, a program of the same
// name but not this folder's, so that start goes ahead, as it must for any
// such process. Nobody's start while root's daemon runs meets root's lock
// file and fails with the design's code. nobody's process runs on untouched.
void card_takes_a_screenshot(Sandbox& sb, CaseEnv& env, int card_dir, bool emulated)
{
    if (in_user_namespace() == 1) {
        env.skip_reason = "a user namespace maps no account besides root";
        return;
    }
    SandboxConfig config;
    config.frame = varied_frame(env.depth);
    // A key file that fires on L alone with date-time names: the daemon reads
    // it only if korvel.sh fails to change to its own folder.
    config.keyconfig = keyconfig_text({{"L", 1}, {"USEDATETIME", 1}});
    if (!prepare(sb, env, config)) {
        return;
    }

    // Unpacked onto the fresh card as it comes out of the archive.
    std::error_code copy_error;
    fs::copy("/proc/self/fd/" + std::to_string(card_dir), card_folder, fs::copy_options::recursive,
             copy_error);
    if (!expect(!copy_error, "copy the card folder: " + copy_error.message())) {
        return;
    }
    // korvel.sh reads the screen's depth from sysfs, which the sandbox shares
    // with the host: a screen of the host's must not choose the build.
    if (fs::exists("/sys/class/graphics") &&
        !expect(mount("none", "/sys/class/graphics", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                      nullptr) == 0,
                std::string("hide the host's /sys/class/graphics: ") + std::strerror(errno))) {
        return;
    }
    korvel_sh_explains(sb, env.program);
    const std::size_t log_from = sb.log.size();

    Launch planting;
    Launch launch;
    if (!plant_named_like(sb, env.program, &planting) ||
        !launch_and_expect(sb, korvel_sh_launch(), &launch, "exited 0")) {
        return;
    }
    // The planted process and the shell that waits for it.
    const pid_t planted = planting.launcher;
    const std::vector<pid_t> running = {planting.shell, planted};
    const pid_t daemon = daemon_beside(sb, launch, running);
    if (daemon < 0) {
        return;
    }
    std::vector<ExpectedLine> lines = startup_lines(launch.launcher);

    // One read per batch: the daemon checks the combination after each.
    if (feed(sb, daemon, {key(button_L, 1), syn()}) &&
        feed(sb, daemon, {key(button_L, 0), syn()})) {
        expect_equal(list_dir(photo_dir(env.depth)), std::vector<std::string>{},
                     "after L alone (the decoy key file fires)");
    }
    if (feed(sb, daemon, {key(button_R, 1), syn(), key(button_L, 1), syn()})) {
        expect_equal(list_dir(photo_dir(env.depth)), screenshot_names({1}), "after R+L");
        expect_png(screenshot_path(env.depth, 1), expected_pixels(*config.frame, env.depth));
    }
    if (emulated) {
        Launch second;
        if (!launch_and_expect(sb, korvel_sh_launch(), &second, "exited 0")) {
            return;
        }
        std::vector<pid_t> both = running;
        both.push_back(daemon);
        const pid_t again = daemon_beside(sb, second, both);
        int status = 0;
        if (again < 0 || !expect(kill(again, SIGUSR1) == 0, "stop the second daemon") ||
            !expect(wait_exit(sb, again, wait_ms, &status) == 1, "the second daemon did not end")) {
            return;
        }
        expect(sb.program_stdout.find("already running") == std::string::npos,
               "korvel.sh took the emulator's process for this folder's program: " +
                   sb.program_stdout);
        for (const ExpectedLine& line : startup_lines(second.launcher)) {
            lines.push_back(line);
        }
    } else if (run_korvel_sh(sb, {}, "exited 0")) {
        const std::string want =
            env.program + " is already running (pid " + std::to_string(daemon) + ")";
        expect(contains(sb.program_stdout, want),
               "a second korvel.sh refuses: '" + want + "' in '" + sb.program_stdout + "'");
    }

    // Nobody's start: root's daemon is not nobody's, so korvel.sh starts the
    // program, and root's lock file in the sticky /tmp stops it.
    LaunchOptions as_nobody = korvel_sh_launch();
    as_nobody.unprivileged = true;
    Launch refused;
    if (launch_and_expect(sb, as_nobody, &refused, "exited 1")) {
        lines.push_back({LOG_INFO, refused.launcher, "starting"});
        lines.push_back({LOG_ERR, refused.launcher,
                         "unable to create lock file /tmp/Korvel.daemon, code=13 (Permission "
                         "denied)"});
    }
    finish(sb, daemon);
    lines.push_back({LOG_NOTICE, daemon, "terminated"});
    expect_log_from(sb, log_from, lines);
    expect(status_field(planted, "Uid").rfind("65534\t", 0) == 0 &&
               read_proc(planted, "stat").find("(" + env.program + ")") != std::string::npos &&
               state_of(planted) != 'Z',
           "nobody's process named " + env.program + " no longer runs as it was");
}

void run_card(const CardRun& run)
{
    // korvel.sh starts korveld16 by default; nothing of the build tree is
    // bound into the handheld, the card holds the programs.
    Build card;
    card.name = "card";
    card.layout = run.layout;
    card.preloadable = false;
    const int depth = 16;
    const CaseBody body = [&](Sandbox& sb, CaseEnv& env) {
        if (run.layout != RecordLayout::native) {
            std::string why;
            const int registered = register_emulator(run.layout, run.emulator, &why);
            if (registered == 0) {
                env.skip_reason = why;
                return;
            }
            if (!expect(registered == 1, why)) {
                return;
            }
        }
        card_takes_a_screenshot(sb, env, run.card_dir, run.layout != RecordLayout::native);
    };
    // A foreign program's emulator is registered with binfmt_misc in the
    // handheld's own user namespace, which leaves the machine's alone.
    Isolation isolation;
    isolation.full_id_map = run.layout != RecordLayout::native;
    expect_case_passes(card, daemon_name(depth), depth, body, case_seconds, isolation);
}

class CardOnHandheld : public ::testing::Test {
public:
    explicit CardOnHandheld(CardRun run) : run_(std::move(run)) {}
    void TestBody() override { run_card(run_); }

private:
    CardRun run_;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    CardRun run;
    if (args.size() < 2 || args.size() > 4 || parse_layout(args[1], &run.layout) != 1 ||
        (run.layout != RecordLayout::native && args.size() < 3)) {
        std::cerr << "usage: " << argv[0]
                  << " <unpacked-dir> native|arm|aarch64 [EMULATOR [CPU]] [GoogleTest flags]\n";
        return 2;
    }
    if (args.size() >= 3) {
        run.emulator = args[2];
    }
    if (args.size() == 4 && setenv("QEMU_CPU", args[3].c_str(), 1) != 0) {
        std::perror("setenv QEMU_CPU");
        return 2;
    }
    const fs::path folder = fs::absolute(args[0]) / "korvel";
    run.card_dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (run.card_dir < 0) {
        std::perror(folder.c_str());
        return 2;
    }
    ::testing::RegisterTest("CardOnHandheld", "KorvelShSavesTheScreenshot", nullptr, nullptr,
                            __FILE__, __LINE__,
                            [run]() -> ::testing::Test* { return new CardOnHandheld(run); });
    const int failed = RUN_ALL_TESTS();
    close(run.card_dir);
    const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    if (failed == 0 && tests.skipped_test_count() > 0) {
        return sandbox_skip;
    }
    return failed == 0 ? sandbox_pass : sandbox_fail;
}
