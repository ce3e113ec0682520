// Saves settings for the crash-safety tests, in a child process so that it
// can be killed, limited or run without root's rights.
//   settings_save_helper loop <file>           saves states A and B in turn, forever
//   settings_save_helper once <file> [options] saves state A once; exit 0 when saved
// Options: --unprivileged (run as "nobody" when started as root),
//          --file-size-limit=N (writes beyond N bytes fail, like a full disk).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings_store.h"
#include "settings_test_files.h"

namespace {

constexpr uid_t kNobody = 65534;

bool ApplyOption(const std::string& option) {
    const std::string sizeLimit = "--file-size-limit=";
    if (option == "--unprivileged") {
        return ::geteuid() != 0 || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
    }
    if (option.rfind(sizeLimit, 0) == 0) {
        rlim_t bytes = std::stoull(option.substr(sizeLimit.size()));
        rlimit limit{bytes, bytes};
        ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const tastiro::SettingsStore store(argv[2]);
    for (int i = 3; i < argc; ++i) {
        if (!ApplyOption(argv[i])) {
            std::fprintf(stderr, "cannot apply %s\n", argv[i]);
            return 2;
        }
    }
    if (mode == "loop") {
        const tastiro::PerformanceState states[] = {tastiro::testing::SampleStateA(),
                                                    tastiro::testing::SampleStateB()};
        for (unsigned long i = 0;; ++i) store.SaveSettings(states[i % 2]);
    }
    if (mode == "once") {
        const bool saved(store.SaveSettings(tastiro::testing::SampleStateA()));
        std::printf("%s\n", saved ? "saved" : "not saved");
        return saved ? 0 : 1;
    }
    return 2;
}
