// korvel-guest: the virtual handheld's own helper, run inside the guest.
//
//   korvel-guest frame DEPTH N      draw frame N into /dev/fb0 and read it back
//   korvel-guest page DEPTH N P     the same into page P (0 or 1) of a
//                                   framebuffer two screens high
//   korvel-guest pan P              show page P (FBIOPAN_DISPLAY)
//   korvel-guest pad                create the gamepad (uinput) and press its
//                                   buttons as standard input says
//   korvel-guest oldkernel PROG ... run PROG refused every system call that
//                                   Linux 2.6.17 lacks
//   korvel-guest probe              check, under oldkernel, that the refusals
//                                   are those of 2.6.17
//
// Exit status 0 on success, 1 with a message on standard error otherwise.
#include "../frame.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/fb.h>
#include <linux/filter.h>
#include <linux/input.h>
#include <linux/seccomp.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "korvel-guest: %s: %s\n", what, std::strerror(errno));
    return 1;
}

int fail_message(const char* message)
{
    std::fprintf(stderr, "korvel-guest: %s\n", message);
    return 1;
}

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Writes or reads all of `bytes` at offset 0 onwards. Returns 1 or -1.
int write_all(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 1;
}

int read_all(int fd, std::span<std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = read(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return -1;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 1;
}

// --- frame -------------------------------------------------------------------

// The frames are drawn as width x height pixels without padding, page after
// page, so the geometry must be exactly that, or the test would prove
// nothing; `pages` screens must fit in the virtual area.
int check_geometry(int fd, int depth, unsigned pages)
{
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
        return fail("FBIOGET_VSCREENINFO");
    }
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        return fail("FBIOGET_FSCREENINFO");
    }
    const unsigned bytes = static_cast<unsigned>(depth) / 8U;
    std::fprintf(stderr,
                 "korvel-guest: /dev/fb0 %ux%u (virtual %ux%u at %u,%u), %u bpp, line %u, memory "
                 "%u (%s)\n",
                 var.xres, var.yres, var.xres_virtual, var.yres_virtual, var.xoffset, var.yoffset,
                 var.bits_per_pixel, fix.line_length, fix.smem_len, fix.id);
    if (var.xres != vm::width || var.yres != vm::height ||
        var.bits_per_pixel != static_cast<unsigned>(depth) ||
        fix.line_length != vm::width * bytes || var.yres_virtual < pages * vm::height ||
        fix.smem_len < pages * vm::frame_bytes(depth)) {
        std::fprintf(stderr,
                     "korvel-guest: /dev/fb0 is not a %dx%d screen of %d bpp without padding and "
                     "%u pages\n",
                     vm::width, vm::height, depth, pages);
        return 1;
    }
    return 0;
}

int draw_frame(int depth, unsigned number, unsigned page)
{
    if (depth != 16 && depth != 24) {
        return fail_message("depth must be 16 or 24");
    }
    if (page > 1) {
        return fail_message("the page must be 0 or 1");
    }
    const Descriptor fb(open("/dev/fb0", O_RDWR | O_CLOEXEC));
    if (fb.fd < 0) {
        return fail("open /dev/fb0");
    }
    if (check_geometry(fb.fd, depth, page + 1) != 0) {
        return 1;
    }
    const std::size_t bytes = static_cast<std::size_t>(depth) / 8U;
    std::vector<std::uint8_t> frame(vm::frame_bytes(depth));
    for (int y = 0; y < vm::height; ++y) {
        for (int x = 0; x < vm::width; ++x) {
            const auto pixel = vm::frame_pixel(depth, x, y, number);
            const std::size_t at =
                (static_cast<std::size_t>(y) * vm::width + static_cast<std::size_t>(x)) * bytes;
            std::memcpy(&frame[at], pixel.data(), bytes);
        }
    }
    const auto start = static_cast<off_t>(page * frame.size());
    if (lseek(fb.fd, start, SEEK_SET) != start || write_all(fb.fd, frame) != 1) {
        return fail("write /dev/fb0");
    }
    std::vector<std::uint8_t> back(frame.size());
    if (lseek(fb.fd, start, SEEK_SET) != start || read_all(fb.fd, back) != 1) {
        return fail("read /dev/fb0 back");
    }
    if (back != frame) {
        return fail_message("/dev/fb0 does not hold the frame just written");
    }
    return 0;
}

// Shows page `page` as a game that double-buffers does, and checks that the
// kernel reports the new offset.
int pan_to(unsigned page)
{
    if (page > 1) {
        return fail_message("the page must be 0 or 1");
    }
    const Descriptor fb(open("/dev/fb0", O_RDWR | O_CLOEXEC));
    if (fb.fd < 0) {
        return fail("open /dev/fb0");
    }
    fb_var_screeninfo var{};
    if (ioctl(fb.fd, FBIOGET_VSCREENINFO, &var) != 0) {
        return fail("FBIOGET_VSCREENINFO");
    }
    var.xoffset = 0;
    var.yoffset = page * vm::height;
    if (ioctl(fb.fd, FBIOPAN_DISPLAY, &var) != 0) {
        return fail("FBIOPAN_DISPLAY");
    }
    fb_var_screeninfo now{};
    if (ioctl(fb.fd, FBIOGET_VSCREENINFO, &now) != 0) {
        return fail("FBIOGET_VSCREENINFO");
    }
    std::fprintf(stderr, "korvel-guest: /dev/fb0 shows %u,%u of %ux%u\n", now.xoffset, now.yoffset,
                 now.xres_virtual, now.yres_virtual);
    if (now.xoffset != 0 || now.yoffset != page * vm::height) {
        return fail_message("the pan did not take");
    }
    return 0;
}

// --- pad ---------------------------------------------------------------------

constexpr std::uint16_t first_button = 0x120;
constexpr std::uint16_t last_button = 0x12A;
constexpr std::uint16_t burst_button = 0x120;  // A: in no combination the scenarios use

int emit(int fd, std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&event);
    return write_all(fd, std::span(raw, sizeof event));
}

int emit_key(int fd, std::uint16_t code, std::int32_t value)
{
    if (emit(fd, EV_KEY, code, value) != 1 || emit(fd, EV_SYN, SYN_REPORT, 0) != 1) {
        return -1;
    }
    return 1;
}

// The uinput device node appears under /dev once udev-less devtmpfs has it;
// waits for it (at most 5 s) and prints its name.
int announce_node(int fd)
{
    // The request's type is the C library's: unsigned long for glibc, int
    // for musl (the handheld's), where a read request's top bit makes the
    // code negative.
#ifdef __GLIBC__
    using ioctl_request = unsigned long;
#else
    using ioctl_request = int;
#endif
    std::array<char, 64> sysname{};
    if (ioctl(fd, static_cast<ioctl_request>(UI_GET_SYSNAME(sysname.size())), sysname.data()) < 0) {
        return fail("UI_GET_SYSNAME");
    }
    for (int tries = 0; tries < 500; ++tries) {
        for (int n = 0; n < 32; ++n) {
            const std::string link =
                std::string("/sys/class/input/") + sysname.data() + "/event" + std::to_string(n);
            const std::string node = "/dev/input/event" + std::to_string(n);
            struct stat st {};
            if (stat(link.c_str(), &st) == 0 && stat(node.c_str(), &st) == 0) {
                std::printf("%s\n", node.c_str());
                std::fflush(stdout);
                return 0;
            }
        }
        usleep(10000);
    }
    return fail_message("the gamepad's event device did not appear within 5 s");
}

int parse_code(const char* text, std::uint16_t& code)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || value < first_button || value > last_button) {
        return -1;
    }
    code = static_cast<std::uint16_t>(value);
    return 1;
}

// One command a line: "press CODE", "repeat CODE", "release CODE" (a key
// record and a report), "burst N" (N presses and releases of A as fast as
// they can be written), "sleep MS". Every command is answered on standard
// output with "ok" once written, so the scenario knows the kernel has it.
int run_command(int fd, const std::string& line)
{
    std::array<char, 16> verb{};
    std::array<char, 32> argument{};
    if (std::sscanf(line.c_str(), "%15s %31s", verb.data(), argument.data()) != 2) {
        return fail_message(("bad command: " + line).c_str());
    }
    const std::string_view command(verb.data());
    std::uint16_t code = 0;
    if (command == "press" || command == "repeat" || command == "release") {
        if (parse_code(argument.data(), code) != 1) {
            return fail_message(("not a gamepad button: " + line).c_str());
        }
        const std::int32_t value = command == "press" ? 1 : command == "repeat" ? 2 : 0;
        if (emit_key(fd, code, value) != 1) {
            return fail("write /dev/uinput");
        }
    } else if (command == "burst") {
        const long count = std::strtol(argument.data(), nullptr, 10);
        for (long i = 0; i < count; ++i) {
            if (emit_key(fd, burst_button, 1) != 1 || emit_key(fd, burst_button, 0) != 1) {
                return fail("write /dev/uinput");
            }
        }
    } else if (command == "sleep") {
        usleep(static_cast<useconds_t>(std::strtoul(argument.data(), nullptr, 10) * 1000U));
    } else {
        return fail_message(("bad command: " + line).c_str());
    }
    std::printf("ok\n");
    std::fflush(stdout);
    return 0;
}

int run_pad()
{
    const Descriptor pad(open("/dev/uinput", O_WRONLY | O_CLOEXEC));
    if (pad.fd < 0) {
        return fail("open /dev/uinput");
    }
    // Keys only and no EV_REP: the kernel's own autorepeat would add presses
    // the scenario did not ask for; it sends repeats itself.
    if (ioctl(pad.fd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(pad.fd, UI_SET_EVBIT, EV_SYN) < 0) {
        return fail("UI_SET_EVBIT");
    }
    for (unsigned code = first_button; code <= last_button; ++code) {
        if (ioctl(pad.fd, UI_SET_KEYBIT, code) < 0) {
            return fail("UI_SET_KEYBIT");
        }
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x4b56;
    setup.id.product = 0x0001;
    std::snprintf(setup.name, sizeof setup.name, "Korvel gamepad");
    if (ioctl(pad.fd, UI_DEV_SETUP, &setup) < 0 || ioctl(pad.fd, UI_DEV_CREATE) < 0) {
        return fail("create the uinput device");
    }
    int status = announce_node(pad.fd);
    std::array<char, 128> line{};
    while (status == 0 && std::fgets(line.data(), line.size(), stdin) != nullptr) {
        std::string text(line.data());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        if (!text.empty()) {
            status = run_command(pad.fd, text);
        }
    }
    ioctl(pad.fd, UI_DEV_DESTROY);
    return status;
}

// --- oldkernel ---------------------------------------------------------------

// System call numbers of the ARM EABI (arch/arm/tools/syscall.tbl, before that
// arch/arm/kernel/calls.S). Numbers are handed out in order, so a kernel
// version is a threshold: Linux 2.6.16 ends with set_mempolicy (321); openat
// and the other *at calls (322-334), pselect6, ppoll, unshare, the robust
// futex lists, splice, sync_file_range2, tee and vmsplice (to 343) came with
// 2.6.17, the oldest kernel the programs support (the daemon works on the
// card through the *at calls), and everything later after them (move_pages
// 344, dup3 358, pipe2 359, accept4 366, statx 397, rseq 398,
// clock_gettime64 403, ...).
constexpr std::uint32_t first_call_after_2_6_17 = 344;
constexpr std::uint32_t nr_socket = 281;
constexpr std::uint32_t nr_socketpair = 288;
// The ARM private calls (__ARM_NR_BASE 0x0f0000 + n): breakpoint, cacheflush,
// usr26, usr32 and set_tls, which the C library's start-up needs, are all
// older than 2.6.17; get_tls (0x0f0006) is not.
constexpr std::uint32_t arm_private_first = 0x0f0001;
constexpr std::uint32_t arm_private_last = 0x0f0005;
constexpr std::uint32_t arm_private_base = 0x0f0000;
// SOCK_CLOEXEC and SOCK_NONBLOCK in socket()'s type came with 2.6.27; older
// kernels refuse an unknown type with EINVAL.
constexpr std::uint32_t socket_type_flags = SOCK_CLOEXEC | SOCK_NONBLOCK;
// madvise's MADV_FREE came with 4.5; older kernels refuse the unknown advice
// with EINVAL (the C library's allocator then keeps the pages).
constexpr std::uint32_t nr_madvise = SYS_madvise;
constexpr std::uint32_t madv_free = MADV_FREE;

constexpr std::uint32_t refuse(int error)
{
    return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
}

constexpr sock_filter statement(std::uint16_t code, std::uint32_t k)
{
    return {code, 0, 0, k};
}

constexpr sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t yes, std::uint8_t no)
{
    return {code, yes, no, k};
}

int run_old_kernel(char** argv)
{
    constexpr auto ld = static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_ABS);
    constexpr auto jeq = static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K);
    constexpr auto jge = static_cast<std::uint16_t>(BPF_JMP | BPF_JGE | BPF_K);
    constexpr auto jgt = static_cast<std::uint16_t>(BPF_JMP | BPF_JGT | BPF_K);
    constexpr auto jset = static_cast<std::uint16_t>(BPF_JMP | BPF_JSET | BPF_K);
    constexpr auto ret = static_cast<std::uint16_t>(BPF_RET | BPF_K);
    // The type is socket()'s second argument; on a 32-bit little-endian
    // processor its value is the low word of args[1].
    constexpr std::uint32_t type_word = offsetof(seccomp_data, args) + sizeof(std::uint64_t);
    // madvise's advice is its third argument, the low word of args[2].
    constexpr std::uint32_t advice_word = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
    // Jumps count the instructions they skip.
    std::array filter{
        /* 0 */ statement(ld, offsetof(seccomp_data, arch)),
        /* 1 */ jump(jeq, AUDIT_ARCH_ARM, 1, 0),
        /* 2 */ statement(ret, SECCOMP_RET_KILL_PROCESS),
        /* 3 */ statement(ld, offsetof(seccomp_data, nr)),
        /* 4 */ jump(jeq, nr_socket, 9, 0),                // to 14
        /* 5 */ jump(jeq, nr_socketpair, 8, 0),            // to 14
        /* 6 */ jump(jeq, nr_madvise, 11, 0),              // to 18
        /* 7 */ jump(jge, arm_private_base, 2, 0),         // to 10
        /* 8 */ jump(jge, first_call_after_2_6_17, 3, 0),  // to 12
        /* 9 */ statement(ret, SECCOMP_RET_ALLOW),
        /* 10 */ jump(jgt, arm_private_last, 1, 0),   // to 12
        /* 11 */ jump(jge, arm_private_first, 1, 0),  // to 13, else 12
        /* 12 */ statement(ret, refuse(ENOSYS)),
        /* 13 */ statement(ret, SECCOMP_RET_ALLOW),
        /* 14 */ statement(ld, type_word),
        /* 15 */ jump(jset, socket_type_flags, 0, 1),  // to 16, else 17
        /* 16 */ statement(ret, refuse(EINVAL)),
        /* 17 */ statement(ret, SECCOMP_RET_ALLOW),
        /* 18 */ statement(ld, advice_word),
        /* 19 */ jump(jeq, madv_free, 0, 1),  // to 20, else 21
        /* 20 */ statement(ret, refuse(EINVAL)),
        /* 21 */ statement(ret, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // Without no_new_privs only a process with CAP_SYS_ADMIN may install a
    // filter; with it, a filter survives execve of a set-user-id program too.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return fail("PR_SET_NO_NEW_PRIVS");
    }
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return fail("PR_SET_SECCOMP");
    }
    execv(argv[0], argv);
    std::fprintf(stderr, "korvel-guest: exec %s: %s\n", argv[0], std::strerror(errno));
    return 1;
}

// Run under the filter: each call must get the answer Linux 2.6.17 would
// give. The arguments are harmless, so a call let through succeeds or fails
// with another error than the refusal.
int probe_old_kernel()
{
    struct Probe {
        const char* name;
        long number;
        long arg0, arg1, arg2;
        int want_errno;  // 0: must not be refused
    };
    static std::array<char, 64> code_range{};
    const auto range_start = reinterpret_cast<long>(code_range.data());
    const auto range_end = range_start + static_cast<long>(code_range.size());
    constexpr long unix_datagram = SOCK_DGRAM;
    const std::array probes{
        Probe{"getppid", SYS_getppid, 0, 0, 0, 0},
        Probe{"close(-1)", SYS_close, -1, 0, 0, 0},
        Probe{"openat", SYS_openat, -1, 0, 0, 0},
        Probe{"move_pages", SYS_move_pages, 0, 0, 0, ENOSYS},
        Probe{"madvise(MADV_FREE)", SYS_madvise, 0, 0, MADV_FREE, EINVAL},
        Probe{"dup3", SYS_dup3, -1, -1, 0, ENOSYS},
        Probe{"pipe2", SYS_pipe2, 0, 0, 0, ENOSYS},
        Probe{"statx", SYS_statx, -1, 0, 0, ENOSYS},
        Probe{"cacheflush (ARM private)", arm_private_base + 2, range_start, range_end, 0, 0},
        Probe{"get_tls (ARM private, 4.x)", arm_private_base + 6, 0, 0, 0, ENOSYS},
        Probe{"socket(AF_UNIX, SOCK_DGRAM)", SYS_socket, AF_UNIX, unix_datagram, 0, 0},
        Probe{"socket(SOCK_DGRAM|SOCK_CLOEXEC)", SYS_socket, AF_UNIX, unix_datagram | SOCK_CLOEXEC,
              0, EINVAL},
        Probe{"socket(SOCK_DGRAM|SOCK_NONBLOCK)", SYS_socket, AF_UNIX,
              unix_datagram | SOCK_NONBLOCK, 0, EINVAL},
        Probe{"socketpair(SOCK_CLOEXEC)", SYS_socketpair, AF_UNIX, unix_datagram | SOCK_CLOEXEC, 0,
              EINVAL},
    };
    int wrong = 0;
    for (const Probe& p : probes) {
        errno = 0;
        const long result = syscall(p.number, p.arg0, p.arg1, p.arg2);
        const int error = result < 0 ? errno : 0;
        const bool refused = error == ENOSYS || error == EINVAL;
        const bool right = p.want_errno != 0 ? error == p.want_errno : !refused;
        if (!right) {
            ++wrong;
        }
        std::printf("%s %s: %s\n", right ? "ok" : "WRONG", p.name,
                    error != 0 ? std::strerror(error) : "allowed");
        if (result >= 0 && p.number == SYS_socket) {
            close(static_cast<int>(result));
        }
    }
    return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "frame" && argc == 4) {
        return draw_frame(std::atoi(argv[2]),
                          static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)), 0);
    }
    if (command == "page" && argc == 5) {
        return draw_frame(std::atoi(argv[2]),
                          static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                          static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
    }
    if (command == "pan" && argc == 3) {
        return pan_to(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    }
    if (command == "pad" && argc == 2) {
        return run_pad();
    }
    if (command == "probe" && argc == 2) {
        return probe_old_kernel();
    }
    if (command == "oldkernel" && argc > 2) {
        return run_old_kernel(argv + 2);
    }
    std::fprintf(
        stderr,
        "usage: korvel-guest frame DEPTH N | page DEPTH N PAGE | pan PAGE | pad | oldkernel "
        "PROGRAM [ARG...] | probe\n");
    return 1;
}
