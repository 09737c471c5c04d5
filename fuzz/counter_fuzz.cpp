// Arbitrary bytes as the counter file, and entries of every kind at the
// names after it. Teller must come out as "%d\n" reads the text when the
// number fits an int (or stay 1), and the next counter name must be the
// first free one from there, never an existing entry, with the counter file
// then a regular file holding its number.
//
// Input: one byte whose bits plant an entry at screenshot<Teller + bit>.png
// before the capture (bit i: the i-th kind of entry, round the kinds), then
// the counter file's contents.
#include "korvel/naming.h"
#include "support/entries.h"
#include "support/files.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

namespace {

constexpr int depth = 16;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

std::string screenshot(const std::string& root, long long number)
{
    return root + "/screenshots16/screenshot" + std::to_string(number) + ".png";
}

// The counter the text holds: what "%ld" reads (a 64-bit long, saturating
// only far beyond an int) of the bytes the daemon reads, when it fits an
// int, else the start value 1.
int expected_teller(const std::string& text)
{
    static_assert(sizeof(long) == 8, "the reference reading needs a 64-bit long");
    long value = 1;
    // The file ends for sscanf at its first NUL, where "%d" stops reading a
    // file as well.
    const std::string read = text.substr(0, counter_read_size);
    if (std::sscanf(read.c_str(), "%ld\n", &value) != 1 || value > INT_MAX || value < INT_MIN) {
        return 1;
    }
    return static_cast<int>(value);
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
    std::filesystem::remove_all(root + "/screenshots", ignored);
    std::filesystem::remove(root + "/outside", ignored);
    std::filesystem::create_directories(root + "/screenshots", ignored);
    logged_lines().clear();

    const std::uint8_t planted = data[0];
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string counter_file = root + "/screenshots/lastscreenshot16";
    write_file(counter_file, content);

    int Teller = 1;
    prepare_output(root.c_str(), depth, &Teller);
    check(exists(root + "/screenshots16"));
    check(Teller == expected_teller(content));

    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((planted >> bit & 1U) != 0 && static_cast<long long>(Teller) + bit <= INT_MAX) {
            const EntryKind& kind = entry_kinds[bit % std::size(entry_kinds)];
            check(plant(kind.entry, screenshot(root, static_cast<long long>(Teller) + bit),
                        root + "/outside"));
        }
    }

    const int start = Teller;
    ShotName shot;
    const int status = choose_name(root.c_str(), depth, false, "", 0, &Teller, &shot);
    const std::string name = std::string(shot.dir_path.data()) + "/" + shot.leaf.data();
    if (status == 1) {
        close(shot.dir);
    }
    // Only a whole round of taken numbers stops the probe, which a handful
    // of planted entries cannot make: after 2147483647 it goes on at 1.
    check(status == 1);
    for (int number = start; number != Teller; number = number == INT_MAX ? 1 : number + 1) {
        check(exists(screenshot(root, number)));
    }
    check(name == screenshot(root, Teller));
    check(!exists(name));
    check(entry_type(counter_file) == S_IFREG);
    check(read_file(counter_file) == std::to_string(Teller) + "\n");
    // No temporary file of the save stays behind.
    check(std::distance(std::filesystem::directory_iterator(root + "/screenshots"),
                        std::filesystem::directory_iterator()) == 1);
    return 0;
}
