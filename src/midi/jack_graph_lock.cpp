#include "jack_graph_lock.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tastiro {
namespace {

// The kernel keeps capabilities per thread; these calls read and set the
// calling thread's. (libcap's cap_set_proc is the same system call.)
bool ReadOwnCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool SetOwnCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

constexpr unsigned kIpcLock = 1u << CAP_IPC_LOCK;  // within the first 32

}  // namespace

JackGraphUnlocked::JackGraphUnlocked() {
    __user_cap_data_struct data[2]{};
    if (!ReadOwnCapabilities(data) || !(data[0].effective & kIpcLock)) return;
    data[0].effective &= ~kIpcLock;
    dropped_ = SetOwnCapabilities(data);
}

JackGraphUnlocked::~JackGraphUnlocked() {
    __user_cap_data_struct data[2]{};
    if (!dropped_ || !ReadOwnCapabilities(data)) return;
    // Still permitted, so the thread may take it back.
    data[0].effective |= kIpcLock;
    SetOwnCapabilities(data);
}

}  // namespace tastiro
