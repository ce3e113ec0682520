#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tastiro::testing {

// Whether the calling thread may lock memory beyond the locked-memory limit:
// CAP_IPC_LOCK is in its effective set (the kernel keeps them per thread).
inline bool ThreadMayLockBeyondTheLimit() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    return syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1u << CAP_IPC_LOCK));
}

}  // namespace tastiro::testing
