/*
 * Compares what a run left behind with what a case expects and records each mismatch as a nonfatal
 * GoogleTest failure. The helpers in the unnamed namespace turn log lines and strings into
 * readable text and decide whether two log lines count as equal. The public checks build a message
 * and hand it to expect or fail, and ADD_FAILURE is called in one place. The log checks read
 * sb.log as it stands, so the lines must have been collected before they are called.
 */
#include "checks/checks.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

namespace {

// Log texts end in "\n" now and then: show them escaped.
std::string quoted(const std::string& text)
{
    // Only line feeds and carriage returns are escaped. Quotes and backslashes go through
    // unchanged, so the result is for reading and cannot be parsed back.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string joined(const std::vector<std::string>& items)
{
    // An empty list gives [], and the items a and b give ["a", "b"].
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i > 0 ? ", " : "") + quoted(items[i]);
    }
    return out + "]";
}

const char* level_name(int level)
{
    // Expects the bare level from 0 to 7. A priority that still holds facility bits falls through
    // to "?".
    switch (level) {
    case LOG_EMERG: return "emerg";
    case LOG_ALERT: return "alert";
    case LOG_CRIT: return "crit";
    case LOG_ERR: return "err";
    case LOG_WARNING: return "warning";
    case LOG_NOTICE: return "notice";
    case LOG_INFO: return "info";
    case LOG_DEBUG: return "debug";
    default: return "?";
    }
}

std::string describe(const LogLine& line)
{
    // syslog facilities are stored shifted left by three bits, so LOG_LOCAL5, which is 168, is
    // shown as 21. The header's pid and the sender's pid are printed apart because they can
    // differ.
    return std::string(level_name(line.level)) + " facility=" + std::to_string(line.facility >> 3) +
           " ident=" + quoted(line.ident) + " pid=" + std::to_string(line.header_pid) +
           " sender=" + std::to_string(line.sender) + " text=" + quoted(line.text);
}

std::string describe(const ExpectedLine& line)
{
    // The fields have the same order as in the overload for LogLine, so wanted and received lines
    // can be compared by eye. The fixed facility and identity must agree with those in matches.
    return std::string(level_name(line.level)) + " facility=" + std::to_string(LOG_LOCAL5 >> 3) +
           " ident=\"Korvel.daemon\" pid=" + std::to_string(line.pid) +
           " sender=" + std::to_string(line.pid) + " text=" + quoted(line.text);
}

// The message as a system log shows it, in the words of the host's C library:
// syslog daemons drop one trailing line feed on reception, and musl's
// syslog() ends every message with one, so "starting" and "starting\n" are the
// same line; musl's strerror() words some errors otherwise than glibc's.
std::string shown(std::string_view text)
{
    // Just one line feed goes: "starting\n\n" becomes "starting\n" and still differs from
    // "starting".
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    std::string words(text);
    constexpr std::array<std::pair<std::string_view, std::string_view>, 1> musl_words = {{
        {"(Symbolic link loop)", "(Too many levels of symbolic links)"},
    }};
    // The parentheses belong to the pattern, so the bare words elsewhere in a message, such as in
    // a path, stay as they are. Only the first occurrence is replaced.
    for (const auto& [musl, glibc] : musl_words) {
        const std::size_t at = words.find(musl);
        if (at != std::string::npos) {
            words.replace(at, musl.size(), glibc);
        }
    }
    return words;
}

bool matches(const LogLine& got, const ExpectedLine& want)
{
    // Both texts pass through shown, so an expected line may be written with or without its final
    // line feed. The level and the identity must match exactly.
    return got.facility == LOG_LOCAL5 && got.level == want.level && got.ident == "Korvel.daemon" &&
           got.header_pid == want.pid && got.sender == want.pid &&
           shown(got.text) == shown(want.text);
}

}  // namespace

void fail(const std::string& message)
{
    // The location GoogleTest prints is this line for every check, so the message itself has to
    // say what failed.
    ADD_FAILURE() << message;
}

bool expect(bool ok, const std::string& what)
{
    if (!ok) {
        fail(what);
    }
    return ok;
}

bool expect_equal(const std::string& got, const std::string& want, const std::string& what)
{
    return expect(got == want, what + ": got " + quoted(got) + ", want " + quoted(want));
}

bool expect_equal(long got, long want, const std::string& what)
{
    return expect(got == want,
                  what + ": got " + std::to_string(got) + ", want " + std::to_string(want));
}

bool expect_equal(const std::vector<std::string>& got, const std::vector<std::string>& want,
                  const std::string& what)
{
    return expect(got == want, what + ": got " + joined(got) + ", want " + joined(want));
}

bool expect_status(int status, const std::string& want, const std::string& what)
{
    // The comparison is between words, so want must be spelled the way describe_status writes it,
    // for example "exited 0".
    return expect_equal(describe_status(status), want, what);
}

bool expect_log(const Sandbox& sb, const std::vector<ExpectedLine>& want)
{
    // Comparing the sizes first keeps sb.log[i] in range, and the loop stops at the first line
    // that differs. Two empty logs are equal.
    bool same = sb.log.size() == want.size();
    for (std::size_t i = 0; same && i < want.size(); ++i) {
        same = matches(sb.log[i], want[i]);
    }
    if (same) {
        return true;
    }
    // Both logs are printed whole, so a missing or extra line shows up as a shift between the two
    // lists.
    std::string message = "system log differs\n    got:";
    for (const LogLine& line : sb.log) {
        message += "\n      " + describe(line);
    }
    message += "\n    want:";
    for (const ExpectedLine& line : want) {
        message += "\n      " + describe(line);
    }
    fail(message);
    return false;
}

bool expect_png(const std::string& path, const std::vector<Rgba>& want)
{
    // An empty string means the picture matches; otherwise the string is the failure message.
    const std::string mismatch = png_mismatch(path, want);
    return expect(mismatch.empty(), mismatch);
}

bool expect_mode(const std::string& path, mode_t want)
{
    struct stat info {};
    if (!expect(stat(path.c_str(), &info) == 0, path + " does not exist")) {
        return false;
    }
    char got_text[16];
    char want_text[16];
    // The mask drops the file type but keeps the setuid, setgid and sticky bits: a regular file
    // with st_mode 0100644 gives "0644". want is not masked, so it must hold no type bits.
    std::snprintf(got_text, sizeof got_text, "%04o", info.st_mode & 07777U);
    std::snprintf(want_text, sizeof want_text, "%04o", want);
    return expect_equal(got_text, want_text, "mode of " + path);
}

void plant_file(const std::string& path, const std::string& content, mode_t mode)
{
    // An existing file is emptied and rewritten. A stream cannot set the mode, so chmod does that
    // afterwards, free of the umask.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a write that fails only at that point is still seen by good()
    // below.
    out.close();
    expect(out.good() && chmod(path.c_str(), mode) == 0, "cannot create " + path);
}

void plant_dir(const std::string& path)
{
    // mkdir creates a single level and fails if the path exists, so parents have to be planted
    // first, as prepare_earlier_card does.
    expect(mkdir(path.c_str(), 0755) == 0, "cannot create directory " + path);
}

void dump_sandbox(const Sandbox& sb)
{
    // Goes to stderr and records no failure, so it can be called after the result is settled.
    std::fprintf(stderr, "  system log:\n");
    for (const LogLine& line : sb.log) {
        std::fprintf(stderr, "    %s\n", describe(line).c_str());
    }
    for (const Sandbox::Reaped& entry : sb.reaped) {
        std::fprintf(stderr, "  reaped pid %d: %s\n", entry.pid,
                     describe_status(entry.status).c_str());
    }
    if (!sb.program_stdout.empty()) {
        std::fprintf(stderr, "  program stdout: %s\n", quoted(sb.program_stdout).c_str());
    }
    if (!sb.program_stderr.empty()) {
        std::fprintf(stderr, "  program stderr: %s\n", quoted(sb.program_stderr).c_str());
    }
}
