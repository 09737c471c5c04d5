// The capture loop, the numbered names and counter file, the image
// pipeline, and one capture that meets a fault (a missing or short frame, a
// full, read-only or broken card, read and write errors injected by strace),
// as the shipped daemon does them on the simulated handheld.
#include "checks/earlier_card.h"
#include "checks/tools.h"
#include "e2e/cases.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// No key file: every batch captures, whatever it holds, and so does the
// last pass, in which the read reports the end of input.
void every_batch_captures(Sandbox& sb, CaseEnv& env)
{
    SandboxConfig config = default_config(env);
    Launch launch;
    const pid_t daemon = prepare_and_start(sb, env, config, &launch);
    if (daemon < 0) {
        return;
    }
    const std::vector<std::vector<InputEvent>> batches = {
        {key(button_L, 1), syn()},  // a press
        {key(button_L, 0), syn()},  // a release
        {abs_x(100), syn()},        // a stick movement
        {syn()},                    // a bare synchronisation event
    };
    for (std::size_t i = 0; i < batches.size(); ++i) {
        if (!feed(sb, daemon, batches[i])) {
            return;
        }
        expect_equal(list_dir(photo_dir(env.depth)), screenshot_names(1, static_cast<int>(i) + 1),
                     "screenshots after batch " + std::to_string(i + 1));
    }
    finish(sb, daemon);
    const std::vector<std::string> names = screenshot_names(1, 5);
    expect_equal(list_dir(photo_dir(env.depth)), names, "screenshots after the end of input");
    expect_pngs(env, names, expected_pixels(*config.frame, env.depth));
    expect_log(sb, run_lines(launch, daemon));
}

// What the card holds before the daemon starts, and the numbers it must use.
// The counter scheme's rules row by row are the unit tests' (CounterScheme in
// tests/korvel/naming_test.cpp); these rows show them through the whole
// program: the counter file created by the running daemon, read at its start
// and saved after each capture, an earlier screenshot stepped past.
struct NamingRow {
    const char* name;
    std::optional<std::string> counter = std::nullopt;  // lastscreenshotN before the start
    std::vector<int> present = {};                      // screenshotK.png already there
    std::vector<int> taken;                             // the numbers of the three captures
    std::string counter_after;
};

const std::vector<NamingRow> naming_rows = {
    {.name = "numbers_and_counter_file", .taken = {1, 2, 3}, .counter_after = "3\n"},
    {.name = "counter_steps_past_taken_name",
     .counter = "7\n",
     .present = {7},
     .taken = {8, 9, 10},
     .counter_after = "10\n"},
};

void numbered_names(Sandbox& sb, CaseEnv& env, const NamingRow& row)
{
    SandboxConfig config = default_config(env);
    if (!prepare(sb, env, config)) {
        return;
    }
    const std::string photo = std::string(sandbox_card) + "/photo";
    plant_dir(photo);
    plant_dir(photo_dir(env.depth));
    plant_dir(counter_dir());
    if (row.counter) {
        plant_file(counter_file(env.depth), *row.counter);
    }
    for (const int n : row.present) {
        plant_file(screenshot_path(env.depth, n), "an earlier screenshot");
    }
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    for (int batch = 0; batch < 2; ++batch) {
        const std::vector<InputEvent> events = {key(button_HOME, 1), syn()};
        if (!feed(sb, daemon, events)) {
            return;
        }
    }
    finish(sb, daemon);

    std::vector<int> all = row.present;
    all.insert(all.end(), row.taken.begin(), row.taken.end());
    std::vector<std::string> names;
    for (const int n : all) {
        names.push_back("screenshot" + std::to_string(n) + ".png");
    }
    std::sort(names.begin(), names.end());
    expect_equal(list_dir(photo_dir(env.depth)), names, "screenshots");
    for (const int n : row.present) {
        expect_equal(read_text(screenshot_path(env.depth, n)), "an earlier screenshot",
                     "screenshot" + std::to_string(n) + ".png, which was there before");
    }
    const std::vector<Rgba> pixels = expected_pixels(*config.frame, env.depth);
    for (const int n : row.taken) {
        if (expect_png(screenshot_path(env.depth, n), pixels)) {
            expect_mode(screenshot_path(env.depth, n), 0666);
        }
    }
    expect_equal(read_text(counter_file(env.depth)), row.counter_after, "counter file");
    if (!row.counter) {
        expect_mode(counter_file(env.depth), 0666);
    }
}

// Every daemon build on one card, one after the other: separate
// directories, separate counter files, each reading the frame at its own
// depth. The n-th daemon (from 1) takes n batches and the end of input, so
// n + 1 screenshots.
void depths_side_by_side(Sandbox& sb, CaseEnv& env)
{
    const std::vector<int> depths = capture_depths();
    SandboxConfig config;
    // Long enough for every depth: each reads its own frame size.
    int widest = depths.front();
    for (const int depth : depths) {
        config.programs.push_back(daemon_name(depth));
        if (frame_bytes(depth) > frame_bytes(widest)) {
            widest = depth;
        }
    }
    config.frame = varied_frame(widest);
    if (!prepare(sb, env, config)) {
        return;
    }
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(counter_dir());
    std::vector<ExpectedLine> lines;
    for (std::size_t n = 1; n <= depths.size(); ++n) {
        if (n > 1 && !expect(reopen_input(sb) == 1, "reopen the input FIFO")) {
            return;
        }
        Launch launch;
        LaunchOptions options;
        options.program = daemon_name(depths[n - 1]);
        const pid_t daemon = start_daemon(sb, env, &launch, options);
        if (daemon < 0) {
            return;
        }
        for (std::size_t batch = 0; batch < n; ++batch) {
            if (!feed(sb, daemon, {syn()})) {
                return;
            }
        }
        finish(sb, daemon);
        const std::vector<ExpectedLine> startup = startup_lines(launch.launcher);
        lines.insert(lines.end(), startup.begin(), startup.end());
        lines.push_back({LOG_NOTICE, daemon, "terminated"});
    }
    std::vector<std::string> counters;
    for (std::size_t n = 1; n <= depths.size(); ++n) {
        const int depth = depths[n - 1];
        const int count = static_cast<int>(n) + 1;
        const std::vector<std::string> names = screenshot_names(1, count);
        expect_equal(list_dir(photo_dir(depth)), names, "screenshots" + std::to_string(depth));
        expect_equal(read_text(counter_file(depth)), std::to_string(count) + "\n",
                     "lastscreenshot" + std::to_string(depth));
        counters.push_back("lastscreenshot" + std::to_string(depth));
        env.depth = depth;
        expect_pngs(env, names, expected_pixels(*config.frame, depth));
    }
    std::sort(counters.begin(), counters.end());
    expect_equal(list_dir(counter_dir()), counters, "counter files");
    expect_log(sb, lines);
}

// Only the first frame-size bytes of the device count.
void frame_file_larger_than_frame(Sandbox& sb, CaseEnv& env)
{
    SandboxConfig config = default_config(env);
    const std::vector<unsigned char> frame = *config.frame;
    const std::vector<unsigned char> beyond = noise(frame.size() + 100, 99);
    config.frame->insert(config.frame->end(), beyond.begin(), beyond.end());
    Launch launch;
    const pid_t daemon = prepare_and_start(sb, env, config, &launch);
    if (daemon < 0) {
        return;
    }
    if (!feed(sb, daemon, {syn()})) {
        return;
    }
    finish(sb, daemon);
    const std::vector<std::string> names = screenshot_names(1, 2);
    expect_equal(list_dir(photo_dir(env.depth)), names, "screenshots");
    expect_pngs(env, names, expected_pixels(frame, env.depth));
}

// --- One capture that meets a fault -----------------------------------
// The first failure ends the loop with its one message and "terminated",
// status 0; no earlier screenshot changes, no file under a screenshot name
// is incomplete, and the counter directory holds the counter file alone.

// What the card holds at the start.
enum class Card {
    // Nothing, and no key file: every batch captures, the daemon makes
    // photo/screenshotsN and the capture is screenshot1.png. Without the
    // counter's directory (photo/screenshots) no counter is saved.
    blank,
    // As blank, the card mounted read-only.
    read_only,
    // As blank, with a regular file at photo/screenshotsN.
    output_dir_is_a_file,
    // screenshot1.png and a counter of 1, the L+R key file
    // (checks/earlier_card.h): the capture is screenshot2.png.
    earlier,
};

// What /dev/fb0 holds.
enum class Fb { frame, missing, one_byte_short, empty, noise };

// strace's words in front of the daemon; paths depend on the depth.
using Tool = std::function<std::string(const CaseEnv&)>;

struct CaptureFault {
    const char* name;
    Card card = Card::earlier;
    Fb fb = Fb::frame;
    const char* card_options = "";  // tmpfs options of the card
    Tool tool = nullptr;
    // What strace injects into the writes of the PNG's temporary file (see
    // retrace_png_writes), e.g. "error=ENOSPC:when=2+"; nullptr: nothing.
    const char* png_writes = nullptr;
    // The one notice of the failure, %s the PNG's path; nullptr: the capture
    // succeeds, and so does the next.
    const char* message = nullptr;
    Left png = Left::nothing;       // what is left under the capture's name
    const char* counter = nullptr;  // the counter file afterwards; nullptr: none
};

const std::vector<CaptureFault> capture_faults = {
    {.name = "framebuffer_missing",
     .card = Card::blank,
     .fb = Fb::missing,
     .message = "Error: Couldn't open /dev/fb0.\n"},
    {.name = "framebuffer_one_byte_short",
     .card = Card::blank,
     .fb = Fb::one_byte_short,
     .message = "Error: Not enough memory or data\n"},
    {.name = "framebuffer_empty",
     .card = Card::blank,
     .fb = Fb::empty,
     .message = "Error: Not enough memory or data\n"},
    {.name = "framebuffer_read_eio",
     .tool =
         [](const CaseEnv&) {
             return strace_words(
                 {"-e", "trace=read", "-P", "/dev/fb0", "-e", "inject=read:error=EIO"});
         },
     .message = "Error: Not enough memory or data\n",
     .counter = "1\n"},
    // Started with standard input or standard error closed (a boot script's
    // "korvel.sh <&-"): no descriptor the daemon opens takes their number,
    // so the log's socket outlives the detaching and the notice and
    // "terminated" are logged.
    {.name = "framebuffer_missing_input_closed",
     .card = Card::blank,
     .fb = Fb::missing,
     .tool = [](const CaseEnv&) { return std::string("sh\n-c\nexec \"$@\" <&-\nboot"); },
     .message = "Error: Couldn't open /dev/fb0.\n"},
    {.name = "framebuffer_missing_error_closed",
     .card = Card::blank,
     .fb = Fb::missing,
     .tool = [](const CaseEnv&) { return std::string("sh\n-c\nexec \"$@\" 2>&-\nboot"); },
     .message = "Error: Couldn't open /dev/fb0.\n"},
    {.name = "card_read_only", .card = Card::read_only, .message = "Error: Couldn't fopen %s.\n"},
    {.name = "output_dir_is_a_file",
     .card = Card::output_dir_is_a_file,
     .message = "Error: Couldn't fopen %s.\n"},
    // The name is probed without opening it; the one open through the
    // output directory is the PNG's exclusive create.
    {.name = "disk_full_at_open",
     .tool =
         [](const CaseEnv& env) {
             return strace_words({"-e", "trace=openat", "-P", photo_dir(env.depth), "-e",
                                  "inject=openat:error=ENOSPC:when=1"});
         },
     .message = "Error: Couldn't fopen %s.\n",
     .counter = "2\n"},
    // Six inodes: the card's root, photo, the two directories, the counter
    // and the earlier screenshot. The counter's new copy needs a seventh, so
    // the old one stays; so does the new PNG, which cannot be created.
    {.name = "card_out_of_inodes",
     .card_options = "nr_inodes=6",
     .message = "Error: Couldn't fopen %s.\n",
     .counter = "1\n"},
    // Compression cannot shrink noise below the card's size: a write of the
    // data fails, long before the final flush.
    {.name = "card_fills_up",
     .card = Card::blank,
     .fb = Fb::noise,
     .card_options = "size=64k",
     .message = "Error: Couldn't write PNG file %s.\n"},
    // Every write of the PNG after its first 4 KiB fails: the file is
    // removed, nothing is left under the name.
    {.name = "disk_full_during_data",
     .png_writes = "error=ENOSPC:when=2+",
     .message = "Error: Couldn't write PNG file %s.\n",
     .counter = "2\n"},
    // The card's file system has no hard links (FAT): the complete PNG is
    // renamed into place once its name is seen free.
    {.name = "no_hard_links",
     .tool =
         [](const CaseEnv& env) {
             return strace_words({"-e", "trace=linkat", "-P", photo_dir(env.depth), "-e",
                                  "inject=linkat:error=EPERM"});
         },
     .png = Left::complete,
     .counter = "3\n"},
    // The complete PNG cannot be put under its name: it is removed, and
    // nothing is left under either name.
    {.name = "link_fails",
     .tool =
         [](const CaseEnv& env) {
             return strace_words({"-e", "trace=linkat", "-P", photo_dir(env.depth), "-e",
                                  "inject=linkat:error=EIO"});
         },
     .message = "Error: Couldn't finish writing %s.\n",
     .counter = "2\n"},
    // The counter's new copy is written and flushed, but the directory
    // cannot take the rename: the old counter stays as it was and the copy
    // is removed. The counter is only a hint: a failed save is silent, and
    // the probe still never reuses a name.
    {.name = "disk_full_counter_write",
     .tool =
         [](const CaseEnv&) {
             return strace_words({"-e", "trace=renameat,renameat2", "-P", counter_dir(), "-e",
                                  "inject=renameat,renameat2:error=ENOSPC"});
         },
     .png = Left::complete,
     .counter = "1\n"},
};

// Prepares the card of row; false after a recorded failure.
bool prepare_card(Sandbox& sb, CaseEnv& env, const CaptureFault& row)
{
    SandboxConfig config = default_config(env);
    config.card_options = row.card_options;
    switch (row.fb) {
    case Fb::frame: break;
    case Fb::missing: config.frame.reset(); break;
    case Fb::one_byte_short: config.frame->pop_back(); break;
    case Fb::empty: config.frame->clear(); break;
    case Fb::noise: config.frame = noise(frame_bytes(env.depth), 7); break;
    }
    if (row.card == Card::earlier) {
        return prepare_earlier_card(sb, env, config);
    }
    if (!prepare(sb, env, config)) {
        return false;
    }
    if (row.card == Card::output_dir_is_a_file) {
        plant_dir(std::string(sandbox_card) + "/photo");
        plant_file(photo_dir(env.depth), "not a directory");
    }
    if (row.card == Card::read_only) {
        expect(remount_read_only(sandbox_card) == 1, "remount the card read-only");
    }
    return !::testing::Test::HasFailure();
}

// After a capture that succeeded under the fault: a daemon started on what
// the card then holds, without the fault, steps past every taken name.
void capture_after_restart(Sandbox& sb, CaseEnv& env)
{
    use_tool(env, "");
    sb.target = env.target;
    if (expect(reopen_input(sb) == 1, "reopen the input FIFO")) {
        Launch again;
        const pid_t next = start_daemon(sb, env, &again);
        if (next > 0 && feed(sb, next, press_LR)) {
            finish(sb, next);
            expect_file_left(env, screenshot_path(env.depth, 4), Left::complete);
            expect_equal(read_text(counter_file(env.depth)), "4\n",
                         "the counter file after the restart");
        }
    }
    expect_earlier_unchanged(photo_dir(env.depth));
    expect_file_left(env, png2(env), Left::complete);
}

void capture_fault(Sandbox& sb, CaseEnv& env, const CaptureFault& row)
{
    use_tool(env, row.png_writes != nullptr ? strace_words(png_hold_options(env))
                  : row.tool                ? row.tool(env)
                                            : "");
    if (!prepare_card(sb, env, row)) {
        return;
    }
    Launch launch;
    const pid_t daemon = start_traced_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    const std::string png = screenshot_path(env.depth, row.card == Card::earlier ? 2 : 1);
    std::vector<ExpectedLine> daemon_lines;
    if (row.message != nullptr) {
        if (!send_batch(sb, daemon, press_LR) ||
            (row.png_writes != nullptr &&
             retrace_png_writes(sb, env, daemon, row.card == Card::earlier ? 2 : 1,
                                {"-e", "trace=write,writev", "-e",
                                 std::string("inject=write,writev:") + row.png_writes})
                 .empty())) {
            return;
        }
        daemon_lines.push_back({LOG_NOTICE, daemon, format_path(row.message, png)});
    } else {
        // The daemon goes on: a second capture meets the same fault.
        feed(sb, daemon, press_LR);
        feed(sb, daemon, press_LR);
        end_input(sb);
    }
    expect_daemon_end(sb, daemon, "exited 0");
    daemon_lines.push_back({LOG_NOTICE, daemon, "terminated"});
    expect_log(sb, with(startup_lines(launch.launcher), daemon_lines));
    if (row.card == Card::earlier) {
        expect_earlier_unchanged(photo_dir(env.depth));
    }
    // Also the file of a write that failed half-way is removed, under its
    // temporary name as under its own.
    expect_file_left(env, png, row.png);
    for (const std::string& name : list_dir(photo_dir(env.depth))) {
        expect(name.rfind('.', 0) != 0, "a temporary file left: " + name);
    }
    if (row.counter != nullptr) {
        expect_equal(read_text(counter_file(env.depth)), row.counter, "the counter file");
        expect_counter_dir_clean(env);
    } else {
        expect_equal(list_dir(counter_dir()), {}, "the counter directory");
    }
    if (row.message == nullptr) {
        expect_file_left(env, screenshot_path(env.depth, 3), Left::complete);
        capture_after_restart(sb, env);
    }
}

// How the input ends, and how many screenshots the last pass leaves.
struct EndRow {
    const char* name;
    bool key_file;  // HOME alone; else none, so every pass captures
    // Bytes of a record sent alone: `partial`, or the record's size less
    // `short_by` when that is not 0; neither: the FIFO is closed.
    std::size_t partial = 0;
    std::size_t short_by = 0;
    int screenshots;
};

// One byte short of the program's own record is the largest short read
// there is: 15 bytes of a 16-byte record, 23 of a 24-byte one.
const std::vector<EndRow> end_rows = {
    {.name = "end_of_input_without_key_file", .key_file = false, .screenshots = 1},
    {.name = "end_of_input_with_key_file", .key_file = true, .screenshots = 0},
    {.name = "partial_record_without_key_file", .key_file = false, .partial = 5, .screenshots = 1},
    {.name = "partial_record_with_key_file", .key_file = true, .partial = 5, .screenshots = 0},
    {.name = "record_one_byte_short_without_key_file",
     .key_file = false,
     .short_by = 1,
     .screenshots = 1},
    {.name = "record_one_byte_short_with_key_file",
     .key_file = true,
     .short_by = 1,
     .screenshots = 0},
};

void input_ends(Sandbox& sb, CaseEnv& env, const EndRow& row)
{
    SandboxConfig config = default_config(env);
    if (row.key_file) {
        config.keyconfig = keyconfig_text({{"HOME", 1}});
    }
    Launch launch;
    const pid_t daemon = prepare_and_start(sb, env, config, &launch);
    if (daemon < 0) {
        return;
    }
    if (row.partial > 0 || row.short_by > 0) {
        const std::vector<InputEvent> press = {key(button_HOME, 1)};
        std::vector<unsigned char> bytes = encode_events(press, sb.target.layout);
        bytes.resize(row.short_by > 0 ? bytes.size() - row.short_by : row.partial);
        if (!expect(send_input(sb, bytes) == 1, "write the partial record")) {
            return;
        }
        // The short read alone must end the daemon: the FIFO stays open.
        int status = 0;
        if (expect(wait_exit(sb, daemon, wait_ms, &status) == 1,
                   "the daemon did not end after a partial record")) {
            expect_status(status, "exited 0", "the daemon");
        }
    } else {
        finish(sb, daemon);
    }
    const std::vector<std::string> names =
        row.screenshots > 0 ? screenshot_names(1, row.screenshots) : std::vector<std::string>{};
    expect_equal(list_dir(photo_dir(env.depth)), names, "screenshots");
    expect_pngs(env, names, expected_pixels(*config.frame, env.depth));
    expect_log(sb, run_lines(launch, daemon));
}

}  // namespace

std::vector<Case> capture_cases()
{
    std::vector<Case> cases;
    add_per_depth(cases, "every_batch_captures", every_batch_captures);
    for (const NamingRow& row : naming_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { numbered_names(sb, env, row); });
    }
    const int first = capture_depths().front();
    cases.push_back({"depths_side_by_side", daemon_name(first), first, depths_side_by_side});
    add_per_depth(cases, "frame_file_larger_than_frame", frame_file_larger_than_frame);
    for (const CaptureFault& row : capture_faults) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { capture_fault(sb, env, row); });
    }
    for (const EndRow& row : end_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { input_ends(sb, env, row); });
    }
    return cases;
}
