// refuse-unnamed-files COMMAND [ARG]...: runs COMMAND as on a file system without unnamed files
// (a FAT memory card): every open with O_TMPFILE fails with EOPNOTSUPP, as such a file system
// answers it, and every other call goes through. A seccomp filter does it in the kernel, so it
// holds for every library of the process and for its children (strace and what strace runs),
// needs no privilege, and leaves the counts of the calls made as they are.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t NativeArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t NativeArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "name the audit architecture of this machine here"
#endif

// open(2) where the machine still has it; elsewhere openat(2) is checked twice.
#ifdef __NR_open
constexpr std::uint32_t OpenCall = __NR_open;
#else
constexpr std::uint32_t OpenCall = __NR_openat;
#endif

// O_TMPFILE is its own bit together with O_DIRECTORY; the bit alone tells it apart.
constexpr std::uint32_t UnnamedFileBit = O_TMPFILE & ~O_DIRECTORY;

// Where the filter reads the low 32 bits of argument `index`, which hold the open flags.
constexpr std::uint32_t LowHalfOfArgument(std::size_t index)
{
    return std::uint32_t(offsetof(seccomp_data, args) + 8 * index +
                         (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
}

constexpr sock_filter Load(std::uint32_t offset)
{
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
}

constexpr sock_filter Return(std::uint32_t action)
{
    return BPF_STMT(BPF_RET | BPF_K, action);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fputs("usage: refuse-unnamed-files COMMAND [ARG]...\n", stderr);
        return 2;
    }
    // Jumps count the instructions skipped. openat2(2) carries its flags in memory, where a
    // filter cannot look; the C library opens files with openat(2).
    sock_filter program[] = {
        /* 0 */ Load(offsetof(seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NativeArchitecture, 0, /*to 10*/ 8),
        /* 2 */ Load(offsetof(seccomp_data, nr)),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, /*to 6*/ 2),
        /* 4 */ Load(LowHalfOfArgument(2)),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JA | BPF_K, /*to 8*/ 2, 0, 0),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OpenCall, 0, /*to 10*/ 3),
        /* 7 */ Load(LowHalfOfArgument(1)),
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, UnnamedFileBit, 0, /*to 10*/ 1),
        /* 9 */ Return(SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        /* 10 */ Return(SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{sizeof program / sizeof program[0], program};
    // Without privileges a filter may be set only by a process that can gain none.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::perror("refuse-unnamed-files: cannot set the filter");
        return 125;
    }
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
