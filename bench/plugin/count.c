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

struct counts {
    uint64_t total;
    uint64_t region;
    uint64_t region_start;
    uint64_t regions;
    int in_region;
    char out[4096];
};

static struct counts counts;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &counts.total,
                                             qemu_plugin_tb_n_insns(tb));
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num, uint64_t a1,
                       uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
                       uint64_t a8)
{
    (void)id, (void)vcpu_index, (void)num, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7,
        (void)a8;
    if ((a1 & 0xffffffffu) != KORVEL_REGION_MAGIC) {
        return;
    }
    if ((a2 & 0xffffffffu) == 1 && !counts.in_region) {
        counts.in_region = 1;
        counts.region_start = counts.total;
    } else if ((a2 & 0xffffffffu) == 2 && counts.in_region) {
        counts.in_region = 0;
        counts.region += counts.total - counts.region_start;
        ++counts.regions;
    }
}

static void report(qemu_plugin_id_t id, void* userdata)
{
    (void)id, (void)userdata;
    char line[256];
    snprintf(line, sizeof line, "total %" PRIu64 "\nregion %" PRIu64 "\nregions %" PRIu64 "\n",
             counts.total, counts.region, counts.regions);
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
    qemu_plugin_register_atexit_cb(id, report, NULL);
    return 0;
}
