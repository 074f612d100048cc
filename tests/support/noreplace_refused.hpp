#pragma once
// A file system without RENAME_NOREPLACE (older NFS and overlay mounts answer EINVAL), made
// without a mount: a seccomp filter that fails renameat2 with that flag, on a thread of the
// test's own. The filter cannot be lifted; it goes with that thread and the threads it started.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>  // RENAME_NOREPLACE
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <thread>

namespace vantora::test {

/// Runs `fn` on a new thread on which, as on every thread it starts, renameat2 with
/// RENAME_NOREPLACE fails with EINVAL, and waits for it. False, without running `fn`, where the
/// kernel takes no such filter.
inline bool run_where_noreplace_is_refused(const std::function<void()>& fn) {
#if defined(__x86_64__)
    constexpr unsigned k_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned k_arch = AUDIT_ARCH_AARCH64;
#else
    constexpr unsigned k_arch = 0;
#endif
    // The flags are the fifth argument; their low half comes first on a little-endian machine.
    constexpr auto k_flags = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k_arch, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, k_flags),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    bool installed = false;
    std::thread([&] {
        installed = k_arch != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
        if (installed) {
            fn();
        }
    }).join();
    return installed;
}

}  // namespace vantora::test
