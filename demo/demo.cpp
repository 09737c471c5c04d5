// korvel_demo: the real korveld16 on a simulated handheld. It shows a test
// screen (or your own raw frame), launches the daemon from a folder holding
// the key file, presses buttons, and copies the screenshots out.
//
//   korvel_demo --programs DIR --output DIR [--keyconfig FILE] [--frame FILE]
//               [--emulator PATH --layout arm|aarch64]
//
// Nothing outside the sandbox is touched but the output folder: /dev, /tmp
// and /mnt/sd are the sandbox's own.
#include "demo/test_screen.h"
#include "handheld/daemon.h"
#include "handheld/sandbox.h"
#include "support/files.h"
#include "support/pixels.h"
#include "support/png_reader.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int demo_timeout_seconds = 120;
constexpr int depth = 16;
constexpr const char* program = "korveld16";

// What the user does; each batch reaches the daemon as one read, as the
// gamepad's events would.
struct Step {
    const char* what;
    std::vector<std::vector<InputEvent>> batches;
};

// With the L+R key file, L alone and HOME capture nothing; R held, then L
// pressed, captures.
std::vector<Step> demo_steps()
{
    return {
        {"press and release L", {{key(button_L, 1), syn()}, {key(button_L, 0), syn()}}},
        {"press and release HOME", {{key(button_HOME, 1), syn()}, {key(button_HOME, 0), syn()}}},
        {"hold R", {{key(button_R, 1), syn()}}},
        {"press L while R is held", {{key(button_L, 1), syn()}}},
        {"release L and R", {{key(button_L, 0), key(button_R, 0), syn()}}},
    };
}

std::optional<std::string> read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

const char* level_name(int level)
{
    switch (level) {
    case LOG_ERR: return "error";
    case LOG_NOTICE: return "notice";
    case LOG_INFO: return "info";
    default: return "other";
    }
}

std::string card_path(const std::string& name)
{
    return std::string(sandbox_card) + "/photo/screenshots16/" + name;
}

// Copies a screenshot from the card into the output folder (opened before
// the sandbox hid whatever lies under /tmp or /mnt); 1 or -1.
int copy_out(const std::string& name, int output_dir)
{
    const std::optional<std::string> data = read_whole(card_path(name));
    if (!data) {
        return -1;
    }
    const int fd = openat(output_dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    const bool whole = write(fd, data->data(), data->size()) == static_cast<ssize_t>(data->size());
    return close(fd) == 0 && whole ? 1 : -1;
}

struct Demo {
    Build target;
    std::vector<unsigned char> frame;
    std::optional<std::string> keyconfig;
    std::string output;  // as the user named it
    int output_dir = -1;
    bool own_frame = false;
};

int run_demo(const Demo& demo)
{
    Sandbox sb;
    SandboxConfig config;
    config.frame = demo.frame;
    config.keyconfig = demo.keyconfig;
    config.programs = {program};
    std::string error;
    if (sandbox_prepare(sb, demo.target, config, &error) != 1) {
        std::fprintf(stderr, "demo: cannot build the simulated handheld: %s\n", error.c_str());
        return 1;
    }
    std::printf("Simulated handheld ready: /dev/fb0 shows %s, key file %s.\n",
                demo.own_frame ? "your frame" : "the test screen",
                demo.keyconfig ? "in the launch folder" : "absent (every button event captures)");
    Launch launch;
    LaunchOptions options;
    options.program = program;
    if (launch_program(sb, options, &launch, &error) != 1 ||
        wait_launcher(sb, launch, wait_ms) != 1) {
        std::fprintf(stderr, "demo: the daemon did not start: %s\n", error.c_str());
        return 1;
    }
    std::printf("Launched %s from %s: the launcher %s after the handshake.\n", program,
                sandbox_launch_dir, describe_status(launch.status).c_str());
    const pid_t daemon = find_daemon(sb, launch, wait_ms);
    if (daemon < 0 || wait_idle(sb, daemon, wait_ms) != 1) {
        std::fprintf(stderr, "demo: the daemon is not running\n");
        return 1;
    }
    std::printf("The daemon (pid %d in the sandbox) waits for buttons.\n", daemon);
    bool reading = true;
    const std::vector<Step> steps = demo_steps();
    for (std::size_t i = 0; reading && i < steps.size(); ++i) {
        for (const std::vector<InputEvent>& batch : steps[i].batches) {
            reading = reading && feed_batch(sb, daemon, batch, wait_ms) == 1;
        }
        std::printf("  %-24s -> %zu screenshot(s) so far%s\n", steps[i].what,
                    list_dir(card_path("")).size(),
                    reading ? "" : "; the daemon has stopped (see its log)");
    }
    end_input(sb);
    int status = 0;
    if (wait_exit(sb, daemon, wait_ms, &status) == 1) {
        std::printf("Input closed: the daemon %s.\n", describe_status(status).c_str());
    }

    std::printf("\nSystem log:\n");
    for (const LogLine& line : sb.log) {
        std::printf("  %-6s %s[%ld]: %s%s", level_name(line.level), line.ident.c_str(),
                    line.header_pid, line.text.c_str(),
                    !line.text.empty() && line.text.back() == '\n' ? "" : "\n");
    }

    const std::vector<std::string> names = list_dir(card_path(""));
    std::printf("\nScreenshots:\n");
    // A short frame of the user's makes no screenshot to compare.
    const bool whole_frame = demo.frame.size() >= frame_bytes(depth);
    const std::vector<Rgba> expected =
        whole_frame ? expected_pixels(demo.frame, depth) : std::vector<Rgba>{};
    int result = 0;
    for (const std::string& name : names) {
        const bool same = whole_frame && png_mismatch(card_path(name), expected).empty();
        if (copy_out(name, demo.output_dir) != 1) {
            std::fprintf(stderr, "demo: cannot copy %s to %s\n", name.c_str(), demo.output.c_str());
            result = 1;
            continue;
        }
        std::printf("  %s/%s%s\n", demo.output.c_str(), name.c_str(),
                    same ? "  (the frame, pixel for pixel)" : "");
    }
    if (names.empty()) {
        std::printf("  none\n");
    }
    return result;
}

int usage()
{
    std::fprintf(stderr, "usage: korvel_demo --programs DIR --output DIR [--keyconfig FILE] "
                         "[--frame FILE] [--emulator PATH --layout native|arm|aarch64]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    Demo demo;
    std::string frame_file;
    std::string keyconfig_file;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& value = args[i + 1];
        if (args[i] == "--programs") {
            demo.target.programs_dir = value;
        } else if (args[i] == "--output") {
            demo.output = value;
        } else if (args[i] == "--frame") {
            frame_file = value;
        } else if (args[i] == "--keyconfig") {
            keyconfig_file = value;
        } else if (args[i] == "--emulator") {
            demo.target.emulator = {value};
        } else if (args[i] == "--layout") {
            if (parse_layout(value, &demo.target.layout) != 1) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    if (args.size() % 2 != 0 || demo.target.programs_dir.empty() || demo.output.empty()) {
        return usage();
    }
    demo.frame = test_screen_565();
    if (!frame_file.empty()) {
        const std::optional<std::string> raw = read_whole(frame_file);
        if (!raw) {
            std::fprintf(stderr, "demo: cannot read the frame %s\n", frame_file.c_str());
            return 1;
        }
        demo.frame.assign(raw->begin(), raw->end());
        demo.own_frame = true;
        if (demo.frame.size() < frame_bytes(depth)) {
            std::fprintf(stderr,
                         "demo: %s holds %zu bytes, less than one %dx%d RGB 565 frame (%zu): "
                         "the daemon will refuse it\n",
                         frame_file.c_str(), demo.frame.size(), screen_width, screen_height,
                         frame_bytes(depth));
        }
    }
    if (!keyconfig_file.empty()) {
        demo.keyconfig = read_whole(keyconfig_file);
        if (!demo.keyconfig) {
            std::fprintf(stderr, "demo: cannot read the key file %s\n", keyconfig_file.c_str());
            return 1;
        }
    }
    mkdir(demo.output.c_str(), 0755);
    demo.output_dir = open(demo.output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (demo.output_dir < 0) {
        std::fprintf(stderr, "demo: cannot open the output folder %s\n", demo.output.c_str());
        return 1;
    }
    const int result = run_isolated([&] { return run_demo(demo); }, demo_timeout_seconds);
    if (result == sandbox_skip) {
        std::fprintf(stderr,
                     "demo: the simulated handheld needs mount and pid namespaces: run it as "
                     "root (sudo scripts/demo.sh), or allow unprivileged user namespaces "
                     "(sudo sysctl -w user.max_user_namespaces=10000, and "
                     "sudo sysctl -w kernel.unprivileged_userns_clone=1 where it exists).\n");
    }
    return result;
}
