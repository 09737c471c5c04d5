// The capture loop, the numbered names and counter file, and the image
// pipeline, as the shipped daemon does them on the simulated handheld.
#include "e2e/cases.h"

#include <syslog.h>

#include <algorithm>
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
    std::optional<std::string> counter;  // lastscreenshotN before the start
    std::vector<int> present;            // screenshotK.png already there
    std::vector<int> taken;              // the numbers of the three captures
    std::string counter_after;
};

const std::vector<NamingRow> naming_rows = {
    {"numbers_and_counter_file", std::nullopt, {}, {1, 2, 3}, "3\n"},
    {"counter_steps_past_taken_name", "7\n", {7}, {8, 9, 10}, "10\n"},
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

// A capture that fails ends the daemon after its one message.
enum class Fb { missing, one_byte_short, empty, frame, noise };

struct FaultRow {
    const char* name;
    Fb fb;
    bool card_read_only;
    bool output_dir_is_file;
    const char* card_options;
    const char* message;  // %s: the PNG's path
};

const std::vector<FaultRow> fault_rows = {
    {"framebuffer_missing", Fb::missing, false, false, "", "Error: Couldn't open /dev/fb0.\n"},
    {"framebuffer_one_byte_short", Fb::one_byte_short, false, false, "",
     "Error: Not enough memory or data\n"},
    {"framebuffer_empty", Fb::empty, false, false, "", "Error: Not enough memory or data\n"},
    {"card_read_only", Fb::frame, true, false, "", "Error: Couldn't fopen %s.\n"},
    {"output_dir_is_a_file", Fb::frame, false, true, "", "Error: Couldn't fopen %s.\n"},
    // Compression cannot shrink noise below the card's size: a write of the
    // data fails, long before the final flush.
    {"card_fills_up", Fb::noise, false, false, "size=64k", "Error: Couldn't write PNG file %s.\n"},
};

void capture_fault(Sandbox& sb, CaseEnv& env, const FaultRow& row)
{
    SandboxConfig config = default_config(env);
    config.card_options = row.card_options;
    switch (row.fb) {
    case Fb::missing: config.frame.reset(); break;
    case Fb::one_byte_short: config.frame->pop_back(); break;
    case Fb::empty: config.frame->clear(); break;
    case Fb::frame: break;
    case Fb::noise: config.frame = noise(frame_bytes(env.depth), 7); break;
    }
    if (!prepare(sb, env, config)) {
        return;
    }
    if (row.output_dir_is_file) {
        plant_dir(std::string(sandbox_card) + "/photo");
        plant_file(photo_dir(env.depth), "not a directory");
    }
    if (row.card_read_only) {
        expect(remount_read_only(sandbox_card) == 1, "remount the card read-only");
    }
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    const std::vector<InputEvent> events = {key(button_HOME, 1), syn()};
    if (!send_batch(sb, daemon, events)) {
        return;
    }
    int status = 0;
    if (!expect(wait_exit(sb, daemon, wait_ms, &status) == 1,
                "the daemon did not end after the failed capture")) {
        return;
    }
    expect_status(status, "exited 0", "the daemon");
    const std::string png = screenshot_path(env.depth, 1);
    std::string message = row.message;
    if (const std::size_t at = message.find("%s"); at != std::string::npos) {
        message.replace(at, 2, png);
    }
    std::vector<ExpectedLine> lines = startup_lines(launch.launcher);
    lines.push_back({LOG_NOTICE, daemon, message});
    lines.push_back({LOG_NOTICE, daemon, "terminated"});
    expect_log(sb, lines);
    // Also the file of a write that failed half-way is removed.
    expect(!exists(png), png + " exists after the failed capture");
}

// How the input ends, and how many screenshots the last pass leaves.
struct EndRow {
    const char* name;
    bool key_file;  // HOME alone; else none, so every pass captures
    // Bytes of a record sent alone: `partial`, or the record's size less
    // `short_by` when that is not 0; neither: the FIFO is closed.
    std::size_t partial;
    std::size_t short_by;
    int screenshots;
};

// One byte short of the program's own record is the largest short read
// there is: 15 bytes of a 16-byte record, 23 of a 24-byte one.
const std::vector<EndRow> end_rows = {
    {"end_of_input_without_key_file", false, 0, 0, 1},
    {"end_of_input_with_key_file", true, 0, 0, 0},
    {"partial_record_without_key_file", false, 5, 0, 1},
    {"partial_record_with_key_file", true, 5, 0, 0},
    {"record_one_byte_short_without_key_file", false, 0, 1, 1},
    {"record_one_byte_short_with_key_file", true, 0, 1, 0},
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
    for (const FaultRow& row : fault_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { capture_fault(sb, env, row); });
    }
    for (const EndRow& row : end_rows) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { input_ends(sb, env, row); });
    }
    return cases;
}
