// Whether the synthesizer locks a soundfont's samples, against the
// process's locked-memory limit (lowered here for the test, then restored).
#include "locked_memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <limits>

namespace tastiro {
namespace {

constexpr std::uintmax_t kMiB = 1024 * 1024;
// What a soundfont whose samples' size is not known counts as.
constexpr std::uintmax_t kUnknownSize = std::numeric_limits<std::uintmax_t>::max();

class LockedMemoryLimit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &saved_), 0); }
    void TearDown() override { EXPECT_EQ(setrlimit(RLIMIT_MEMLOCK, &saved_), 0); }
    // Only the soft limit, which a process may lower and raise again up to
    // its hard limit.
    void Limit(rlim_t bytes) {
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &lowered), 0);
    }

    rlimit saved_{};
};

TEST_F(LockedMemoryLimit, SamplesAreLockedOnlyWithRoomLeftForLibjack) {
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < 8 * kMiB)
        GTEST_SKIP() << "the hard limit is below Debian's default";
    struct Case {
        const char* what;
        rlim_t limit;
        std::uintmax_t bytes;
        bool holds;
    };
    const Case cases[] = {
        {"the small soundfont under Debian's default limit", 8 * kMiB, 6'000'000, true},
        {"a file that leaves libjack less than its room", 8 * kMiB, 7 * kMiB + 1, false},
        {"the large soundfont", 8 * kMiB, 148'398'306, false},
        {"a size not known (an .sf3 file)", 8 * kMiB, kUnknownSize, false},
        {"a limit below libjack's room", kMiB / 2, 0, false},
    };
    for (const Case& c : cases) {
        Limit(c.limit);
        EXPECT_EQ(LockedMemoryHolds(c.bytes), c.holds) << c.what;
    }
}

}  // namespace
}  // namespace tastiro
