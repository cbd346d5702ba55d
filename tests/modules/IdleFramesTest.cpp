// The plugin loaded and idle adds no system call to the engine's frames: its hooks call the engine
// through trampolines, so no frame changes a page's protection or reads the process's memory map.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "support/PluginInTestbed.hpp"

namespace {

// From here on, changing a page's protection or opening a file ends the process with SIGSYS.
bool ForbidProtectionChangesAndOpens() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mprotect, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

TEST(IdleFrames, AThousandLevelFramesChangeNoProtectionAndOpenNoFile) {
    EXPECT_EXIT(
        {
            support::PluginInTestbed plugin;
            if (!plugin.Load()) {
                _exit(2);
            }
            plugin.host.LoadMap("sp_a1_intro1");
            plugin.host.RunFrames(10);
            if (!ForbidProtectionChangesAndOpens()) {
                // qemu-user installs no system call filter (measured with qemu 10): under the
                // emulator the frames run unwatched.
                const char* emulated = std::getenv("MOX_EMULATED");
                _exit(emulated != nullptr && std::string(emulated) == "1" ? 0 : 3);
            }
            plugin.host.RunFrames(1000);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace

#endif
