#include "korvel/naming.h"

#include "korvel/file.h"
#include "korvel/scan.h"
#include "log/log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <array>
#include <climits>
#include <cstdio>

namespace {

constexpr std::size_t path_size = 512;

// 1 when snprintf's result says the whole text fit into buffer, else 0.
int fits(int length, std::span<char> buffer)
{
    return length >= 0 && static_cast<std::size_t>(length) < buffer.size() ? 1 : 0;
}

int counter_path(std::span<char> path, const char* root, int depth)
{
    return fits(
        std::snprintf(path.data(), path.size(), "%s/screenshots/lastscreenshot%d", root, depth),
        path);
}

}  // namespace

int FileExists(const char* FileName)
{
    File file(std::fopen(FileName, "rb"));
    return file ? 1 : 0;
}

void prepare_output(const char* root, int depth, int* Teller)
{
    std::array<char, path_size> path{};
    mkdir(root, 0777);
    if (fits(std::snprintf(path.data(), path.size(), "%s/screenshots%d", root, depth), path) == 1) {
        mkdir(path.data(), 0777);
    }
    if (counter_path(path, root, depth) != 1) {
        return;
    }
    File counter(std::fopen(path.data(), "r"));
    if (counter) {
        scan_int(counter.get(), Teller);
    }
}

int name_by_counter(std::span<char> name, const char* root, int depth, int* Teller)
{
    for (;;) {
        if (fits(std::snprintf(name.data(), name.size(), "%s/screenshots%d/screenshot%d.png", root,
                               depth, *Teller),
                 name) != 1) {
            log_message(LOG_NOTICE, "Error: Screenshot name too long.\n");
            return -1;
        }
        if (FileExists(name.data()) == 0) {
            break;
        }
        if (*Teller == INT_MAX) {
            log_message(LOG_NOTICE, "Error: No free screenshot number.\n");
            return -1;
        }
        ++*Teller;
    }
    std::array<char, path_size> path{};
    if (counter_path(path, root, depth) == 1) {
        // A counter that cannot be saved costs nothing but the restart
        // position: the probe above never overwrites a screenshot.
        File counter(std::fopen(path.data(), "w"));
        if (counter) {
            std::fprintf(counter.get(), "%d\n", *Teller);
        }
    }
    return 1;
}

int name_by_datetime(std::span<char> name, const char* root, int depth, std::time_t now)
{
    std::array<char, 80> stamp{};
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H-%M-%S", &local) == 0) {
        log_message(LOG_NOTICE, "Error: Couldn't format the local time.\n");
        return -1;
    }
    int status = fits(std::snprintf(name.data(), name.size(), "%s/screenshots%d/%s.png", root,
                                    depth, stamp.data()),
                      name);
    for (int n = 2; status == 1 && FileExists(name.data()) == 1; ++n) {
        status = fits(std::snprintf(name.data(), name.size(), "%s/screenshots%d/%s (%d).png", root,
                                    depth, stamp.data(), n),
                      name);
    }
    if (status != 1) {
        log_message(LOG_NOTICE, "Error: Screenshot name too long.\n");
        return -1;
    }
    return 1;
}
