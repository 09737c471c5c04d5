// Long runs of the shipped daemons: thousands of captures by the two builds
// side by side on one card, and a flood of input while capturing.
#include "checks/case_name.h"
#include "checks/tools.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <random>

namespace {

constexpr int soak_captures = 10000;
constexpr int flood_events = 100000;
constexpr std::size_t batch_records = 64;

// Bounded like every wait, but with a finer step than the harness's: the
// soak waits twice per capture.
bool idle(Sandbox& sb, pid_t daemon)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (blocked_on_input(sb, daemon) != 1) {
        int status = 0;
        if (reaped_status(sb, daemon, &status) == 1 ||
            std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pump(sb, 0);
        usleep(100);
    }
    pump(sb, 0);
    return true;
}

// SIGSTOP takes effect some time after kill() returns; until then the
// process may still take a batch meant for the other daemon.
bool stop(Sandbox& sb, pid_t pid)
{
    return expect(kill(pid, SIGSTOP) == 0, "stop a daemon") &&
           expect(wait_for(sb, wait_ms, [&] { return state_of(pid) == 'T'; }),
                  "a daemon did not stop");
}

// The names 1 to last, without printing thousands of them on a mismatch.
void expect_screenshots(int depth, int last, const std::string& who)
{
    const std::vector<std::string> names = list_dir(photo_dir(depth));
    expect(names == screenshot_names(1, last), who + ": " + std::to_string(names.size()) +
                                                   " files, not screenshot1.png to screenshot" +
                                                   std::to_string(last) + ".png");
}

bool capture(Sandbox& sb, pid_t daemon, std::span<const InputEvent> events)
{
    return expect(idle(sb, daemon), "the daemon is not waiting for input") &&
           expect(send_input(sb, encode_events(events, sb.target.layout)) == 1,
                  "write the input FIFO") &&
           expect(idle(sb, daemon), "the daemon did not take the batch");
}

// A frame that differs from capture to capture but compresses quickly:
// horizontal bands whose bytes depend on the capture's number, long enough
// for the deepest capture.
std::vector<unsigned char> banded_frame(int number)
{
    std::size_t bytes = 0;
    for (const int depth : capture_depths()) {
        bytes = std::max(bytes, frame_bytes(depth));
    }
    std::vector<unsigned char> frame(bytes);
    const std::size_t row = frame.size() / screen_height;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::size_t band = i / row / 8;
        frame[i] = static_cast<unsigned char>(band * 37 + static_cast<std::size_t>(number) * 11 +
                                              i % 3 * 85);
    }
    return frame;
}

// The counter's directory is the card's, not the daemon's to create.
void plant_counter_dir()
{
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(counter_dir());
}

void write_frame(const std::vector<unsigned char>& frame)
{
    std::ofstream out("/dev/fb0", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(frame.data()),
              static_cast<std::streamsize>(frame.size()));
    expect(static_cast<bool>(out), "write /dev/fb0");
}

struct Usage {
    long rss_kb = -1;
    std::size_t descriptors = 0;
};

Usage usage_of(pid_t pid)
{
    Usage usage;
    const std::string rss = status_field(pid, "VmRSS");
    if (!rss.empty()) {
        usage.rss_kb = std::stol(rss);
    }
    usage.descriptors = open_files(pid).size();
    return usage;
}

// A leak of one stream or buffer per capture grows the daemon by megabytes
// over the run; allocator noise stays far below this.
constexpr long rss_slack_kb = 512;

void expect_no_growth(const Usage& early, const Usage& late, const std::string& who)
{
    expect_equal(static_cast<long>(late.descriptors), static_cast<long>(early.descriptors),
                 who + ": open descriptors");
    expect(late.rss_kb <= early.rss_kb + rss_slack_kb,
           who + ": resident memory grew from " + std::to_string(early.rss_kb) + " kB to " +
               std::to_string(late.rss_kb) + " kB");
}

// Every build on one card, in turn: the ones not capturing are stopped, so
// each batch reaches the daemon whose turn it is. Every file must decode to
// the frame of its own capture, names and counters must run 1, 2, 3, ...
void captures_side_by_side(Sandbox& sb, CaseEnv& env)
{
    SandboxConfig config;
    config.frame = banded_frame(0);
    const std::vector<int> depths = capture_depths();
    for (const int depth : depths) {
        config.programs.push_back(daemon_name(depth));
    }
    if (!prepare(sb, env, config)) {
        return;
    }
    plant_counter_dir();
    std::vector<pid_t> daemons(depths.size());
    std::vector<pid_t> running;
    for (std::size_t d = 0; d < daemons.size(); ++d) {
        env.program = daemon_name(depths[d]);
        Launch launch;
        daemons[d] = start_traced_daemon(sb, env, &launch, "exited 0", running);
        if (daemons[d] < 0) {
            return;
        }
        running.push_back(daemons[d]);
    }
    const std::vector<InputEvent> batch = {syn()};
    const int builds = static_cast<int>(daemons.size());
    std::vector<Usage> early(daemons.size());
    for (int i = 0; i < soak_captures && !::testing::Test::HasFailure(); ++i) {
        const auto d = static_cast<std::size_t>(i % builds);
        const int number = i / builds + 1;
        const std::vector<unsigned char> frame = banded_frame(i);
        write_frame(frame);
        bool others_stopped = true;
        for (std::size_t other = 0; other < daemons.size(); ++other) {
            others_stopped = others_stopped && (other == d || stop(sb, daemons[other]));
        }
        if (!others_stopped) {
            break;
        }
        capture(sb, daemons[d], batch);
        for (std::size_t other = 0; other < daemons.size(); ++other) {
            if (other != d) {
                kill(daemons[other], SIGCONT);
            }
        }
        const std::string path = screenshot_path(depths[d], number);
        expect_png(path, expected_pixels(frame, depths[d]));
        expect_equal(read_text(counter_file(depths[d])), std::to_string(number) + "\n",
                     "the counter file");
        if (i / builds == 100) {
            early[d] = usage_of(daemons[d]);
        }
    }
    for (std::size_t d = 0; d < daemons.size(); ++d) {
        const std::string who = daemon_name(depths[d]);
        expect_no_growth(early[d], usage_of(daemons[d]), who);
        expect_screenshots(depths[d], soak_captures / builds, who);
    }
    end_input(sb);
    for (const pid_t daemon : daemons) {
        int status = 0;
        if (expect(wait_exit(sb, daemon, wait_ms, &status) == 1,
                   "a daemon did not end after the input")) {
            expect_status(status, "exited 0", "a daemon");
        }
    }
}

// The trigger as the loop applies it, for L+R: the value of the last key
// event per slot, then the walk from slot 0 that clears what it passes.
struct LRModel {
    std::int32_t L = 0;
    std::int32_t R = 0;

    bool pass(std::span<const InputEvent> events)
    {
        for (const InputEvent& event : events) {
            if (event.type == EV_KEY && event.code == button_L) {
                L = event.value;
            } else if (event.type == EV_KEY && event.code == button_R) {
                R = event.value;
            }
        }
        if (L <= 0) {
            return false;
        }
        L = 0;
        if (R <= 0) {
            return false;
        }
        R = 0;
        return true;
    }
};

InputEvent random_event(std::mt19937& random)
{
    switch (random() % 8) {
    case 0:
    case 1: return key(button_L, static_cast<std::int32_t>(random() % 3));
    case 2:
    case 3: return key(button_R, static_cast<std::int32_t>(random() % 3));
    case 4: return key(button_HOME, static_cast<std::int32_t>(random() % 3));
    case 5: return key(code_unmapped, 1);
    case 6: return abs_x(static_cast<std::int32_t>(random() % 256));
    default: return syn();
    }
}

// 100,000 events in bursts of up to 64 records. Full bursts are written back
// to back while the daemon captures: a FIFO write of one burst is atomic
// and each read takes exactly one. Shorter bursts go one read at a time.
// Every combination the trigger's rules complete must give its screenshot.
void input_flood(Sandbox& sb, CaseEnv& env)
{
    SandboxConfig config = default_config(env);
    config.frame = banded_frame(1);
    config.keyconfig = keyconfig_text({{"L", 1}, {"R", 1}});
    if (!prepare(sb, env, config)) {
        return;
    }
    plant_counter_dir();
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    std::mt19937 random(20240611);
    LRModel model;
    int expected = 0;
    int sent = 0;
    while (sent < flood_events && !::testing::Test::HasFailure()) {
        const bool full = random() % 2 == 0;
        const std::size_t bursts = full ? 1 + random() % 8 : 1;
        std::vector<InputEvent> events;
        for (std::size_t b = 0; b < bursts; ++b) {
            const std::size_t records = full ? batch_records : 1 + random() % batch_records;
            std::vector<InputEvent> burst;
            for (std::size_t r = 0; r < records; ++r) {
                burst.push_back(random_event(random));
            }
            expected += model.pass(burst) ? 1 : 0;
            sent += static_cast<int>(records);
            events.insert(events.end(), burst.begin(), burst.end());
        }
        if (!expect(idle(sb, daemon), "the daemon is not waiting for input")) {
            return;
        }
        for (std::size_t at = 0; at < events.size(); at += batch_records) {
            const std::size_t count = std::min(batch_records, events.size() - at);
            expect(send_input(sb, encode_events(std::span(events).subspan(at, count),
                                                sb.target.layout)) == 1,
                   "write the input FIFO");
        }
    }
    expect(idle(sb, daemon), "the daemon did not take the last burst");
    expect(expected > 0, "the flood completed no combination");
    expect_screenshots(env.depth, expected, "one screenshot per completed combination");
    expect_equal(read_text(counter_file(env.depth)), std::to_string(expected) + "\n",
                 "the counter file");
    finish(sb, daemon);
}

// Once each, for the first daemon build (the side-by-side run starts every
// build itself).
std::vector<Case> soak_cases()
{
    const int depth = capture_depths().front();
    const std::string program = daemon_name(depth);
    return {{"captures_side_by_side", program, depth, captures_side_by_side},
            {"input_flood", program, depth, input_flood}};
}

INSTANTIATE_TEST_SUITE_P(Soak, Daemon, testing::ValuesIn(soak_cases()), case_name<Case>);

}  // namespace
