// Screenshots named after the game on the screen (GAMENAME=1 in the key
// file), as the shipped daemon names them on the simulated handheld. The
// game is the stand-in (tests/handheld/stand_in_game.cpp), which holds
// /dev/fb0 open as a game does. It runs on the host directly beside every
// build's daemon, an emulated one too, so that the /proc entries the daemon
// reads are those of a game run natively: under a user-mode emulator its
// executable would be the emulator and its command line would start with
// the emulator's, and the rows would not show the rule.
#include "e2e/cases.h"

#include <signal.h>

#include <algorithm>
#include <ctime>
#include <set>

namespace {

const std::string roms = std::string(sandbox_card) + "/roms";
const std::string alpha_rom = "Alpha Quest (USA).gba";
const std::string beta_rom = "Beta Racer.sfc";
// A ROM whose name carries a terminal's escape, a control byte and dots.
const std::string hostile_rom = "..\x01\x1b[2J..evil\t.gba";

// The card before the daemon starts: the output and counter folders, and
// the ROMs.
void plant_card(int depth)
{
    plant_dir(std::string(sandbox_card) + "/photo");
    plant_dir(photo_dir(depth));
    plant_dir(counter_dir());
    plant_dir(roms);
    for (const std::string& rom : {alpha_rom, beta_rom, hostile_rom}) {
        plant_file(roms + "/" + rom, "a ROM");
    }
}

// Every path on the card afterwards when the screenshots are `names`.
std::vector<std::string> card_after(int depth, const std::vector<std::string>& names)
{
    const std::string output = "photo/screenshots" + std::to_string(depth);
    std::vector<std::string> paths = {"photo", "photo/screenshots",
                                      "photo/screenshots/lastscreenshot" + std::to_string(depth),
                                      output, "roms"};
    for (const std::string& rom : {alpha_rom, beta_rom, hostile_rom}) {
        paths.push_back("roms/" + rom);
    }
    for (const std::string& name : names) {
        paths.push_back(output + "/" + name);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Starts the stand-in game bound as `name` with `args`; false after a
// recorded failure.
bool start_stand_in(Sandbox& sb, const std::string& name, const std::vector<std::string>& args,
                    pid_t* game)
{
    std::string error;
    *game = start_game(sb, name, args, wait_ms, &error);
    return expect(*game > 0, error);
}

// Two numbered captures with a game running (or none), and the names they
// get.
struct GameRow {
    const char* name;
    std::string keyfile;
    std::string game = "emu";  // the stand-in's executable name; "" for no game
    std::vector<std::string> args = {};
    std::string prefix{};  // what both names start with; "" for today's names
};

const std::vector<GameRow>& game_rows()
{
    const Settings on = {{"HOME", 1}, {"GAMENAME", 1}};
    const std::string eleven_lines = keyconfig_text({{"HOME", 1}});
    const std::vector<std::string> rom_args = {"-f", roms + "/" + alpha_rom, "--fullscreen"};
    static const std::vector<GameRow> rows = {
        {.name = "game_named_by_its_rom",
         .keyfile = keyconfig_text(on),
         .args = rom_args,
         .prefix = "Alpha Quest (USA) "},
        {.name = "game_named_by_its_executable",
         .keyfile = keyconfig_text(on),
         .game = "Delta Force.elf",
         .args = {"--level", "3", roms},
         .prefix = "Delta Force "},
        // The folder of the argument and its ../ go, the bytes that are no
        // part of a name become one '_' a run, the leading dots go.
        {.name = "game_name_from_a_hostile_rom_is_cleaned",
         .keyfile = keyconfig_text(on),
         .args = {roms + "/../roms/" + hostile_rom},
         .prefix = "_2J..evil_ "},
        {.name = "game_name_from_a_hostile_executable_is_cleaned",
         .keyfile = keyconfig_text(on),
         .game = "..\x01\x1b]0;x\x07..evil.elf",
         .prefix = "_0_x_..evil "},
        {.name = "no_game_running_gives_todays_names", .keyfile = keyconfig_text(on), .game = ""},
        // Off, however the twelfth line is off: the names are today's.
        {.name = "eleven_line_key_file_gives_todays_names",
         .keyfile = eleven_lines,
         .args = rom_args},
        {.name = "game_name_0_gives_todays_names",
         .keyfile = keyconfig_text({{"HOME", 1}, {"GAMENAME", 0}}),
         .args = rom_args},
        {.name = "game_name_2_gives_todays_names",
         .keyfile = keyconfig_text({{"HOME", 1}, {"GAMENAME", 2}}),
         .args = rom_args},
        {.name = "malformed_game_name_gives_todays_names",
         .keyfile = eleven_lines + "GAMENAME=on\n",
         .args = rom_args},
        // Saturates at INT_MAX as "%d" does; cut to 32 bits it would be 1.
        {.name = "game_name_beyond_an_int_gives_todays_names",
         .keyfile = eleven_lines + "GAMENAME=4294967297\n",
         .args = rom_args},
    };
    return rows;
}

void game_names(Sandbox& sb, CaseEnv& env, const GameRow& row)
{
    SandboxConfig config = default_config(env);
    config.keyconfig = row.keyfile;
    config.game = row.game;
    if (!prepare(sb, env, config)) {
        return;
    }
    plant_card(env.depth);
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    pid_t game = -1;
    if (daemon < 0 || (!row.game.empty() && !start_stand_in(sb, row.game, row.args, &game))) {
        return;
    }
    for (int batch = 0; batch < 2; ++batch) {
        if (!feed(sb, daemon, {key(button_HOME, 1), syn()})) {
            return;
        }
    }
    finish(sb, daemon);
    const std::vector<std::string> names = {row.prefix + "screenshot1.png",
                                            row.prefix + "screenshot2.png"};
    expect_equal(list_tree(sandbox_card), card_after(env.depth, names), "the card");
    expect_pngs(env, names, expected_pixels(*config.frame, env.depth));
    expect_equal(read_text(counter_file(env.depth)), "2\n", "counter file");
    expect_equal(read_text(roms + "/" + hostile_rom), "a ROM", "the hostile ROM");
    expect_log(sb, run_lines(launch, daemon));
}

// The counter is one for all games: a game's capture takes the first number
// from the counter on that is free for its own name.
void games_share_the_counter(Sandbox& sb, CaseEnv& env)
{
    SandboxConfig config = default_config(env);
    config.keyconfig = keyconfig_text({{"HOME", 1}, {"GAMENAME", 1}});
    config.game = "emu";
    if (!prepare(sb, env, config)) {
        return;
    }
    plant_card(env.depth);
    plant_file(counter_file(env.depth), "6\n");
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    if (daemon < 0) {
        return;
    }
    const std::vector<InputEvent> press = {key(button_HOME, 1), syn()};
    for (const std::string& rom : {alpha_rom, beta_rom}) {
        pid_t game = -1;
        int status = 0;
        if (!start_stand_in(sb, "emu", {roms + "/" + rom}, &game) || !feed(sb, daemon, press) ||
            !feed(sb, daemon, press) || !expect(kill(game, SIGKILL) == 0, "kill the game") ||
            !expect(wait_exit(sb, game, wait_ms, &status) == 1, "the game did not end")) {
            return;
        }
    }
    finish(sb, daemon);
    const std::vector<std::string> names = {
        "Alpha Quest (USA) screenshot6.png", "Alpha Quest (USA) screenshot7.png",
        "Beta Racer screenshot7.png", "Beta Racer screenshot8.png"};
    expect_equal(list_dir(photo_dir(env.depth)), names, "screenshots");
    expect_pngs(env, names, expected_pixels(*config.frame, env.depth));
    expect_equal(read_text(counter_file(env.depth)), "8\n", "counter file");
    expect_log(sb, run_lines(launch, daemon));
}

// A date-time name with the game in front, and the " (n)" rule on the
// game's own names: today's names of the same seconds do not count as
// taken, the game's do.
void game_datetime_name(Sandbox& sb, CaseEnv& env, bool taken)
{
    SandboxConfig config = default_config(env);
    config.keyconfig = keyconfig_text({{"HOME", 1}, {"USEDATETIME", 1}, {"GAMENAME", 1}});
    config.game = "emu";
    if (!prepare(sb, env, config)) {
        return;
    }
    plant_card(env.depth);
    plant_file(counter_file(env.depth), "5\n");
    const std::string prefix = "Alpha Quest (USA) ";
    const std::time_t start = std::time(nullptr);
    std::set<std::string> before;
    // For the next minute, whatever second the capture falls in.
    for (std::time_t t = start; t < start + 60; ++t) {
        before.insert(stamp_of(t) + ".png");
        if (taken) {
            before.insert(prefix + stamp_of(t) + ".png");
        }
    }
    for (const std::string& name : before) {
        plant_file(photo_dir(env.depth) + "/" + name, "");
    }
    Launch launch;
    const pid_t daemon = start_daemon(sb, env, &launch);
    pid_t game = -1;
    if (daemon < 0 || !start_stand_in(sb, "emu", {roms + "/" + alpha_rom}, &game)) {
        return;
    }
    const std::time_t first = std::time(nullptr);
    if (!feed(sb, daemon, {key(button_HOME, 1), syn()})) {
        return;
    }
    const std::time_t last = std::time(nullptr);
    finish(sb, daemon);
    const std::vector<std::string> added = names_added(photo_dir(env.depth), before);
    if (!expect_equal(static_cast<long>(added.size()), 1, "new screenshots")) {
        return;
    }
    bool named = false;
    for (std::time_t t = first; t <= last; ++t) {
        named = named || added[0] == prefix + stamp_of(t) + (taken ? " (2).png" : ".png");
    }
    expect(named, "\"" + added[0] + "\" is not the game's name and a stamp of the capture");
    expect_pngs(env, added, expected_pixels(*config.frame, env.depth));
    for (const std::string& name : before) {
        expect_equal(read_text(photo_dir(env.depth) + "/" + name), "",
                     name + ", which was there before");
    }
    expect_equal(read_text(counter_file(env.depth)), "5\n", "counter file");
    expect_log(sb, run_lines(launch, daemon));
}

}  // namespace

std::vector<Case> game_cases()
{
    std::vector<Case> cases;
    for (const GameRow& row : game_rows()) {
        add_per_depth(cases, row.name,
                      [&row](Sandbox& sb, CaseEnv& env) { game_names(sb, env, row); });
    }
    add_per_depth(cases, "games_share_the_counter", games_share_the_counter);
    add_per_depth(cases, "game_datetime_name",
                  [](Sandbox& sb, CaseEnv& env) { game_datetime_name(sb, env, false); });
    add_per_depth(cases, "game_datetime_name_taken",
                  [](Sandbox& sb, CaseEnv& env) { game_datetime_name(sb, env, true); });
    return cases;
}
