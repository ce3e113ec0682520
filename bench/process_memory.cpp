#include "process_memory.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tastiro::bench {
namespace {

// glibc reserves each arena of a thread other than the main one as a region
// of this size, aligned to it (64-bit targets), and makes it writable as the
// arena grows.
constexpr uint64_t kArenaRegion = 64ull << 20;
constexpr uint64_t kPage = 4096;

struct Mapping {
    uint64_t start = 0, end = 0;
    std::string permissions, name;
    double anonymousKb = 0;
};

std::vector<Mapping> MappingsOf(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<Mapping> mappings;
    std::string line;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        std::size_t dash = first.find('-');
        if (first.back() != ':' && dash != std::string::npos) {
            Mapping mapping;
            mapping.start = std::stoull(first.substr(0, dash), nullptr, 16);
            mapping.end = std::stoull(first.substr(dash + 1), nullptr, 16);
            std::string offset, device, inode;
            fields >> mapping.permissions >> offset >> device >> inode;
            std::getline(fields >> std::ws, mapping.name);
            mappings.push_back(mapping);
        } else if (first == "Anonymous:" && !mappings.empty()) {
            fields >> mappings.back().anonymousKb;
        }
    }
    return mappings;
}

// Whether mapping i lies in an arena: a run of unnamed mappings without gaps
// from the start of the arena-sized region that holds it.
bool InArena(const std::vector<Mapping>& mappings, std::size_t i) {
    const uint64_t region = mappings[i].start / kArenaRegion * kArenaRegion;
    for (std::size_t j = i + 1; j-- > 0;) {
        if (!mappings[j].name.empty() || mappings[j].start < region) return false;
        if (mappings[j].start == region) return true;
        if (j == 0 || mappings[j - 1].end != mappings[j].start) return false;
    }
    return false;
}

// A thread's stack as glibc maps it: writable, right above a guard page.
bool IsThreadStack(const std::vector<Mapping>& mappings, std::size_t i) {
    if (mappings[i].name == "[stack]") return true;
    if (i == 0 || !mappings[i].name.empty()) return false;
    const Mapping& below = mappings[i - 1];
    return below.name.empty() && below.permissions.starts_with("---") &&
           below.end == mappings[i].start && below.end - below.start == kPage;
}

double KbSum(const std::string& rollup, std::initializer_list<const char*> keys) {
    double kb = 0;
    std::istringstream lines(rollup);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        double value = 0;
        fields >> key >> value;
        for (const char* wanted : keys)
            if (key == wanted) kb += value;
    }
    return kb;
}

}  // namespace

ProcessMemory MemoryOf(pid_t pid) {
    // Read once, so that both figures are of the same moment.
    std::ostringstream read;
    read << std::ifstream("/proc/" + std::to_string(pid) + "/smaps_rollup").rdbuf();
    const std::string rollup = read.str();
    ProcessMemory memory;
    memory.privatePages = KbSum(rollup, {"Private_Clean:", "Private_Dirty:"}) / 1024;
    memory.sharedPages = KbSum(rollup, {"Shared_Clean:", "Shared_Dirty:"}) / 1024;
    const std::vector<Mapping> mappings = MappingsOf(pid);
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& mapping = mappings[i];
        const double mb = mapping.anonymousKb / 1024;
        memory.anonymous += mb;
        if (mapping.name == "[heap]")
            memory.mainHeap += mb;
        else if (mapping.name.starts_with("/"))
            memory.libraryData += mb;
        else if (IsThreadStack(mappings, i))
            memory.threadStacks += mb;
        else if (InArena(mappings, i))
            memory.threadArenas += mb;
        else
            memory.otherMappings += mb;
    }
    return memory;
}

}  // namespace tastiro::bench
