/* libcount.so: counts the guest instructions a program executes under
 * qemu-user, exactly: every translated block adds its instruction count to
 * one counter each time it runs (an inline add, no call out of the
 * generated code).
 *
 *   qemu-arm -cpu arm926 -plugin ./libcount.so,out=FILE PROGRAM ...
 *
 * At exit FILE (or QEMU's log, standard error by default) gets
 *   total N       every instruction of the run
 *   region N      the instructions between the program's region markers
 *   regions N     how many start/stop marker pairs there were
 *   peak_mapped N the most bytes the guest had mapped at once inside a
 *                 region beyond what it had mapped at that region's start
 *                 (its heap's growth by brk and its mmap, mremap and munmap
 *                 calls, in whole pages; 32-bit ARM Linux call numbers)
 * A marker is any system call whose first argument is KORVEL_REGION_MAGIC
 * (the bench programs make a harmless getppid with it); its second argument
 * is 1 to start and 2 to stop. A block holding a marker's system call is
 * counted before the call, so a region holds the instructions from the start
 * marker's call up to and including the stop marker's call. One guest
 * thread: the counter is not shared between virtual CPUs. */
#include "qemu_plugin_api.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#define KORVEL_REGION_MAGIC 0x4b6f7276u

KORVEL_QEMU_PLUGIN_EXPORT int qemu_plugin_version = KORVEL_QEMU_PLUGIN_VERSION;

/* 32-bit ARM Linux (EABI) system call numbers. */
enum { arm_brk = 45, arm_munmap = 91, arm_mremap = 163, arm_mmap2 = 192 };
#define PAGE_BYTES 4096u

struct counts {
    uint64_t total;
    uint64_t region;
    uint64_t region_start;
    uint64_t regions;
    int in_region;
    /* The guest's mappings: bytes of mmap and mremap, and the heap's break. */
    int64_t mapped;
    uint64_t first_break;
    uint64_t last_break;
    int64_t mapped_start;
    int64_t peak_mapped;
    /* The call under way: its number and the arguments the return needs. */
    int64_t call;
    uint64_t call_a2;
    uint64_t call_a3;
    char out[4096];
};

static struct counts counts;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &counts.total,
                                             qemu_plugin_tb_n_insns(tb));
}

static int64_t pages(uint64_t bytes)
{
    return (int64_t)((bytes + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES);
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num, uint64_t a1,
                       uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
                       uint64_t a8)
{
    (void)id, (void)vcpu_index, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    counts.call = num;
    counts.call_a2 = a2 & 0xffffffffu;
    counts.call_a3 = a3 & 0xffffffffu;
    if ((a1 & 0xffffffffu) != KORVEL_REGION_MAGIC) {
        return;
    }
    if ((a2 & 0xffffffffu) == 1 && !counts.in_region) {
        counts.in_region = 1;
        counts.region_start = counts.total;
        counts.mapped_start = counts.mapped;
        counts.peak_mapped = counts.mapped;
    } else if ((a2 & 0xffffffffu) == 2 && counts.in_region) {
        counts.in_region = 0;
        counts.region += counts.total - counts.region_start;
        ++counts.regions;
    }
}

/* Keeps the guest's mapped bytes: a failed call (a small negative result)
 * maps nothing. */
static void on_syscall_return(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num,
                              int64_t ret)
{
    (void)id, (void)vcpu_index;
    const uint32_t result = (uint32_t)ret;
    if (num != counts.call || result > 0xfffff000u) {
        return;
    }
    if (num == arm_mmap2) {
        counts.mapped += pages(counts.call_a2);
    } else if (num == arm_munmap && result == 0) {
        counts.mapped -= pages(counts.call_a2);
    } else if (num == arm_mremap) {
        counts.mapped += pages(counts.call_a3) - pages(counts.call_a2);
    } else if (num == arm_brk) {
        if (counts.first_break == 0) {
            counts.first_break = result;
        }
        counts.mapped += pages(result - counts.first_break) -
                         pages(counts.last_break > 0 ? counts.last_break - counts.first_break : 0);
        counts.last_break = result;
    } else {
        return;
    }
    if (counts.in_region && counts.mapped > counts.peak_mapped) {
        counts.peak_mapped = counts.mapped;
    }
}

static void report(qemu_plugin_id_t id, void* userdata)
{
    (void)id, (void)userdata;
    char line[256];
    snprintf(line, sizeof line,
             "total %" PRIu64 "\nregion %" PRIu64 "\nregions %" PRIu64 "\npeak_mapped %" PRId64
             "\n",
             counts.total, counts.region, counts.regions, counts.peak_mapped - counts.mapped_start);
    if (counts.out[0] == '\0') {
        qemu_plugin_outs(line);
        return;
    }
    FILE* file = fopen(counts.out, "w");
    if (file == NULL) {
        fprintf(stderr, "libcount: cannot write %s\n", counts.out);
        return;
    }
    fputs(line, file);
    if (fclose(file) != 0) {
        fprintf(stderr, "libcount: cannot write %s\n", counts.out);
    }
}

KORVEL_QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                                  int argc, char** argv)
{
    if (info->version.min > KORVEL_QEMU_PLUGIN_VERSION) {
        fprintf(stderr, "libcount: this QEMU needs plugin API %d or later\n", info->version.min);
        return -1;
    }
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof counts.out) {
            strcpy(counts.out, argv[i] + 4);
        } else {
            fprintf(stderr, "libcount: unknown argument %s (out=FILE)\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    qemu_plugin_register_vcpu_syscall_ret_cb(id, on_syscall_return);
    qemu_plugin_register_atexit_cb(id, report, NULL);
    return 0;
}
