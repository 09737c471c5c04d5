// korvel_demo: the real korveld16 or korveld24 on a simulated handheld. It
// shows a test screen (or your own raw frame), launches the daemon from a
// folder holding the key file, presses buttons, tells each one against the
// key file's combination, and copies the screenshots out.
//
//   korvel_demo --programs DIR --output DIR [--depth 16|24] [--keyconfig FILE]
//               [--frame FILE] [--game NAME] [--emulator PATH --layout arm|aarch64]
//
// With --game a stand-in game runs on the handheld, started with the ROM
// /mnt/sd/roms/NAME.rom and holding /dev/fb0 open, and the key file gets the
// line GAMENAME=1 unless it turns game names on already: the screenshots
// are named after the game.
//
// Nothing outside the sandbox is touched but the output folder: /dev, /tmp
// and /mnt/sd are the sandbox's own.
#include "demo/test_screen.h"
#include "handheld/daemon.h"
#include "handheld/sandbox.h"
#include "korvel/game.h"
#include "korvel/keyconfig.h"
#include "support/files.h"
#include "support/pixels.h"
#include "support/png_reader.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Bounds the whole isolated run; the waits inside run_demo each use wait_ms.
constexpr int demo_timeout_seconds = 120;

// What the user does; each batch reaches the daemon as one read, as the
// gamepad's events would.
struct Step {
    // Printed in a 24-column field, so a longer text pushes the rest of its line to the right.
    const char* what;
    std::vector<std::vector<InputEvent>> batches;
};

// With the L+R key file, L alone and HOME capture nothing; R held, then L
// pressed, captures.
std::vector<Step> demo_steps()
{
    // Every batch ends in syn(), as an evdev report does. Pressing and releasing sit in separate
    // batches, so the daemon reads the button as down before it reads it as up.
    return {
        {"press and release L", {{key(button_L, 1), syn()}, {key(button_L, 0), syn()}}},
        {"press and release HOME", {{key(button_HOME, 1), syn()}, {key(button_HOME, 0), syn()}}},
        {"hold R", {{key(button_R, 1), syn()}}},
        {"press L while R is held", {{key(button_L, 1), syn()}}},
        {"release L and R", {{key(button_L, 0), key(button_R, 0), syn()}}},
    };
}

// The key file as the daemon reads it: the combination (Mask) and the naming.
struct KeyFile {
    ButtonStates mask{};
    int usedatetime = 0;
    int gamename = 0;
};

// What the daemon makes of `text`; no text (no key file) changes nothing.
KeyFile parse_key_file(const std::optional<std::string>& text)
{
    KeyFile parsed;
    if (!text || text->empty()) {
        return parsed;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        fmemopen(const_cast<char*>(text->data()), text->size(), "r"), &std::fclose);
    if (file) {
        read_keyconfig(file.get(), parsed.mask, &parsed.usedatetime, &parsed.gamename);
    }
    return parsed;
}

// "L+R", or "" for a combination of no button.
std::string combination_name(const ButtonStates& mask)
{
    std::string name;
    // Walks the button table, so the names come out in table order, whatever order the key file
    // uses.
    for (std::size_t slot = 0; slot < buttons.size(); ++slot) {
        if (mask[slot] > 0) {
            name += name.empty() ? "" : "+";
            name += buttons[slot].key;
        }
    }
    return name;
}

// The buttons a step touches against the combination: "L, R: in the
// combination", "HOME: not in it", or both, parted by "; ".
std::string step_buttons(const Step& step, const ButtonStates& mask)
{
    // Slots in the order the step first touches them. A press and its release share a slot, so
    // "press and release L" lists L once; syn() events are no EV_KEY and drop out as -1.
    std::vector<int> slots;
    for (const std::vector<InputEvent>& batch : step.batches) {
        for (const InputEvent& event : batch) {
            const int slot = event.type == EV_KEY ? slot_for_code(event.code) : -1;
            if (slot >= 0 && std::find(slots.begin(), slots.end(), slot) == slots.end()) {
                slots.push_back(slot);
            }
        }
    }
    std::string in;
    std::string out;
    for (const int slot : slots) {
        const auto at = static_cast<std::size_t>(slot);
        // The reference picks the list that this button joins, so the separator depends on that
        // list alone.
        std::string& list = mask[at] > 0 ? in : out;
        list += list.empty() ? "" : ", ";
        list += buttons[at].key;
    }
    if (!in.empty()) {
        in += ": in the combination";
    }
    if (!out.empty()) {
        out += ": not in it";
    }
    // With the combination L+R, the step that releases both gives "L, R: in the combination" and
    // the HOME step gives "HOME: not in it".
    return in + (!in.empty() && !out.empty() ? "; " : "") + out;
}

// The buttons the combination needs that no step touches.
std::string never_pressed(const std::vector<Step>& steps, const ButtonStates& mask)
{
    std::string missing;
    for (std::size_t slot = 0; slot < buttons.size(); ++slot) {
        bool pressed = false;
        for (const Step& step : steps) {
            for (const std::vector<InputEvent>& batch : step.batches) {
                for (const InputEvent& event : batch) {
                    // Only a press counts (value above 0). The steps press L, HOME and R, so any
                    // other button in the mask ends up in the result.
                    pressed = pressed || (event.type == EV_KEY && event.value > 0 &&
                                          slot_for_code(event.code) == static_cast<int>(slot));
                }
            }
        }
        if (mask[slot] > 0 && !pressed) {
            missing += missing.empty() ? "" : ", ";
            missing += buttons[slot].key;
        }
    }
    return missing;
}

// Returns nothing when the file cannot be opened, but an empty string for an empty file: the
// insertion then sets failbit on `content`, yet str() still works. Callers rely on that
// difference.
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

// Writes `text` as the new file `path`; 1 or -1.
int write_text_file(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && whole ? 1 : -1;
}

// An empty name gives the folder itself with a trailing slash, the form handed to list_dir.
std::string card_path(int depth, const std::string& name)
{
    return std::string(sandbox_card) + "/photo/screenshots" + std::to_string(depth) + "/" + name;
}

// Copies a screenshot from the card into the output folder (opened before
// the sandbox hid whatever lies under /tmp or /mnt); 1 or -1.
int copy_out(int depth, const std::string& name, int output_dir)
{
    const std::optional<std::string> data = read_whole(card_path(depth, name));
    if (!data) {
        return -1;
    }
    // Opening relative to the descriptor reaches the user's folder even where its path no longer
    // does. O_TRUNC replaces a file of the same name from an earlier run.
    const int fd = openat(output_dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    const bool whole = write(fd, data->data(), data->size()) == static_cast<ssize_t>(data->size());
    // close comes first in the condition, so the descriptor is released after a short write too.
    // Either failure gives -1.
    return close(fd) == 0 && whole ? 1 : -1;
}

// The folder of the stand-in game's ROM on the card.
constexpr const char* rom_dir = "/mnt/sd/roms";

struct Demo {
    Build target;
    std::string game;  // --game: the stand-in's ROM is <rom_dir>/<game>.rom; "" for none
    int depth = 16;
    // Goes with `depth`: main sets both from the same option, and the screenshot folder and the
    // comparison follow `depth`.
    std::string program = "korveld16";
    std::vector<unsigned char> frame;
    std::optional<std::string> keyconfig;
    std::string output;  // as the user named it
    // Opened by main before the run; copy_out writes through it.
    int output_dir = -1;
    bool own_frame = false;
};

int run_demo(const Demo& demo)
{
    Sandbox sb;
    SandboxConfig config;
    config.frame = demo.frame;
    config.keyconfig = demo.keyconfig;
    config.programs = {demo.program};
    if (!demo.game.empty()) {
        config.game = "emu";
    }
    std::string error;
    if (sandbox_prepare(sb, demo.target, config, &error) != 1) {
        std::fprintf(stderr, "demo: cannot build the simulated handheld: %s\n", error.c_str());
        return 1;
    }
    std::printf("Simulated handheld ready: /dev/fb0 shows %s at depth %d, key file %s.\n",
                demo.own_frame ? "your frame" : "the test screen", demo.depth,
                demo.keyconfig ? "in the launch folder" : "absent");
    const KeyFile key_file = parse_key_file(demo.keyconfig);
    const std::string combination = combination_name(key_file.mask);
    const char* naming = key_file.usedatetime == 1 ? "date-time names" : "numbered names";
    const char* game_names = names_with_game(key_file.gamename) ? ", the game's name in front" : "";
    if (combination.empty()) {
        std::printf("Key file: no button in the combination, so every input event captures; "
                    "%s%s.\n",
                    naming, game_names);
    } else {
        std::printf("Key file: the combination is %s; %s%s.\n", combination.c_str(), naming,
                    game_names);
    }
    const int depth = demo.depth;
    Launch launch;
    LaunchOptions options;
    options.program = demo.program;
    if (launch_program(sb, options, &launch, &error) != 1 ||
        wait_launcher(sb, launch, wait_ms) != 1) {
        std::fprintf(stderr, "demo: the daemon did not start: %s\n", error.c_str());
        return 1;
    }
    std::printf("Launched %s from %s: the launcher %s after the handshake.\n", demo.program.c_str(),
                sandbox_launch_dir, describe_status(launch.status).c_str());
    const pid_t daemon = find_daemon(sb, launch, wait_ms);
    if (daemon < 0 || wait_idle(sb, daemon, wait_ms) != 1) {
        std::fprintf(stderr, "demo: the daemon is not running\n");
        return 1;
    }
    std::printf("The daemon (pid %d in the sandbox) waits for buttons.\n", daemon);
    if (!demo.game.empty()) {
        const std::string rom = std::string(rom_dir) + "/" + demo.game + ".rom";
        if (mkdir(rom_dir, 0755) != 0 || write_text_file(rom, "a ROM") != 1) {
            std::fprintf(stderr, "demo: cannot put the ROM %s on the card\n", rom.c_str());
            return 1;
        }
        const pid_t game = start_game(sb, config.game, {"-f", rom}, wait_ms, &error);
        if (game < 0) {
            std::fprintf(stderr, "demo: %s\n", error.c_str());
            return 1;
        }
        std::printf("A game runs: %s -f \"%s\" (pid %d), with /dev/fb0 open.\n",
                    config.game.c_str(), rom.c_str(), game);
    }
    bool reading = true;
    const std::vector<Step> steps = demo_steps();
    for (std::size_t i = 0; reading && i < steps.size(); ++i) {
        for (const std::vector<InputEvent>& batch : steps[i].batches) {
            reading = reading && feed_batch(sb, daemon, batch, wait_ms) == 1;
        }
        std::printf("  %-24s %-26s -> %zu screenshot(s) so far%s\n", steps[i].what,
                    step_buttons(steps[i], key_file.mask).c_str(),
                    list_dir(card_path(depth, "")).size(),
                    reading ? "" : "; the daemon has stopped (see its log)");
    }
    const std::size_t before_end = list_dir(card_path(depth, "")).size();
    end_input(sb);
    int status = 0;
    if (wait_exit(sb, daemon, wait_ms, &status) == 1) {
        std::printf("Input closed: the daemon %s.\n", describe_status(status).c_str());
    }
    // The daemon's last pass, on the end of its input, checks the
    // combination once more: with no button in it, that pass captures too.
    const std::size_t after_end = list_dir(card_path(depth, "")).size();
    if (after_end > before_end) {
        std::printf("Its last pass, at the end of the input, took %zu more screenshot(s)%s.\n",
                    after_end - before_end,
                    combination.empty() ? ": with no button in the combination every pass captures"
                                        : "");
    }

    std::printf("\nSystem log:\n");
    for (const LogLine& line : sb.log) {
        std::printf("  %-6s %s[%ld]: %s%s", level_name(line.level), line.ident.c_str(),
                    line.header_pid, line.text.c_str(),
                    !line.text.empty() && line.text.back() == '\n' ? "" : "\n");
    }

    const std::vector<std::string> names = list_dir(card_path(depth, ""));
    std::printf("\nScreenshots:\n");
    // A short frame of the user's makes no screenshot to compare.
    const bool whole_frame = demo.frame.size() >= frame_bytes(depth);
    const std::vector<Rgba> expected =
        whole_frame ? expected_pixels(demo.frame, depth) : std::vector<Rgba>{};
    int result = 0;
    for (const std::string& name : names) {
        const bool same = whole_frame && png_mismatch(card_path(depth, name), expected).empty();
        if (copy_out(depth, name, demo.output_dir) != 1) {
            std::fprintf(stderr, "demo: cannot copy %s to %s\n", name.c_str(), demo.output.c_str());
            result = 1;
            continue;
        }
        std::printf("  %s/%s%s\n", demo.output.c_str(), name.c_str(),
                    same ? "  (the frame, pixel for pixel)" : "");
    }
    if (names.empty()) {
        const std::string missing = never_pressed(steps, key_file.mask);
        if (!reading) {
            std::printf("  none: the daemon stopped before the combination was pressed\n");
        } else if (!missing.empty()) {
            std::printf("  none: the combination %s needs %s, which the demo never presses\n",
                        combination.c_str(), missing.c_str());
        } else {
            std::printf("  none: the demo never holds %s together with its earliest button "
                        "pressed last\n",
                        combination.c_str());
        }
    }
    return result;
}

int usage()
{
    std::fprintf(stderr, "usage: korvel_demo --programs DIR --output DIR [--depth 16|24] "
                         "[--keyconfig FILE] [--frame FILE] [--game NAME] "
                         "[--emulator PATH --layout native|arm|aarch64]\n");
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
        } else if (args[i] == "--depth") {
            if (value != "16" && value != "24") {
                return usage();
            }
            demo.depth = std::stoi(value);
            demo.program = "korveld" + value;
        } else if (args[i] == "--frame") {
            frame_file = value;
        } else if (args[i] == "--keyconfig") {
            keyconfig_file = value;
        } else if (args[i] == "--game") {
            // A ROM's file name on the card: no folder, room for ".rom".
            if (value.empty() || value.find('/') != std::string::npos || value.size() > 200) {
                std::fprintf(stderr, "demo: --game takes a game's name, without '/'\n");
                return usage();
            }
            demo.game = value;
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
    const int depth = demo.depth;
    demo.frame = test_screen(depth);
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
                         "demo: %s holds %zu bytes, less than one %dx%d frame of depth %d "
                         "(%zu): the daemon will refuse it\n",
                         frame_file.c_str(), demo.frame.size(), screen_width, screen_height, depth,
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
    if (!demo.game.empty() && !names_with_game(parse_key_file(demo.keyconfig).gamename)) {
        // The line after the eleven of the key file.
        std::string text = demo.keyconfig.value_or("");
        if (!text.empty() && text.back() != '\n') {
            text += '\n';
        }
        demo.keyconfig = text + "GAMENAME=1\n";
        std::printf("Key file: GAMENAME=1 added for --game.\n");
    }
    demo.target.stand_in_game = KORVEL_STAND_IN_GAME;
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
