// post_close.exe PID CLASS: posts WM_CLOSE to each top-level window of the
// process PID whose window class is CLASS, as another program of the
// session may do to a window it does not own. Prints how many it posted;
// exits with 1 when there was none.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Target {
    DWORD processId;
    const char* windowClass;
    int posted;
};

BOOL CALLBACK PostToMatching(HWND window, LPARAM parameter) {
    auto& target = *reinterpret_cast<Target*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    if (processId == target.processId && std::strcmp(name, target.windowClass) == 0 &&
        PostMessageA(window, WM_CLOSE, 0, 0))
        ++target.posted;
    return TRUE;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: post_close PID CLASS\n");
        return 2;
    }
    Target target{static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)), argv[2], 0};
    EnumWindows(PostToMatching, reinterpret_cast<LPARAM>(&target));
    std::printf("%d\n", target.posted);
    return target.posted > 0 ? 0 : 1;
}
