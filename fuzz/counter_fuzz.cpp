// Arbitrary bytes as the counter file. Teller must come out as glibc's
// sscanf reads "%d\n" from the text (or stay 1), and the next counter name
// must be the first free one from there, never an existing file, with the
// counter file then holding its number.
//
// Input: one byte whose bits plant screenshot<Teller + bit>.png before the
// capture, then the counter file's contents.
#include "fuzz_input.h"
#include "korvel/naming.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int depth = 16;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::string screenshot(const std::string& root, long long number)
{
    return root + "/screenshots16/screenshot" + std::to_string(number) + ".png";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const TempDir card;
    const std::string& root = card.path;
    std::error_code ignored;
    std::filesystem::remove_all(root + "/screenshots16", ignored);
    std::filesystem::create_directories(root + "/screenshots", ignored);
    logged_lines().clear();

    const std::uint8_t planted = data[0];
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string counter_file = root + "/screenshots/lastscreenshot16";
    write_file(counter_file, content);

    int Teller = 1;
    prepare_output(root.c_str(), depth, &Teller);
    check(exists(root + "/screenshots16"));

    // The file ends for sscanf at its first NUL, where "%d" stops reading a
    // file as well.
    if (digit_runs_fit_int(std::span(data + 1, size - 1)) == 1) {
        int expected = 1;
        static_cast<void>(std::sscanf(content.c_str(), "%d\n", &expected));
        check(Teller == expected);
    }

    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((planted >> bit & 1U) != 0 && static_cast<long long>(Teller) + bit <= INT_MAX) {
            write_file(screenshot(root, static_cast<long long>(Teller) + bit), "earlier");
        }
    }

    const int start = Teller;
    std::array<char, 512> name{};
    const int status = name_by_counter(name, root.c_str(), depth, &Teller);
    if (status != 1) {
        // Only running out of numbers stops the probe.
        check(Teller == INT_MAX && exists(screenshot(root, INT_MAX)));
        check(!logged_lines().empty());
        return 0;
    }
    check(Teller >= start);
    for (long long number = start; number < Teller; ++number) {
        check(exists(screenshot(root, number)));
    }
    check(std::string(name.data()) == screenshot(root, Teller));
    check(!exists(name.data()));
    check(read_file(counter_file) == std::to_string(Teller) + "\n");
    return 0;
}
