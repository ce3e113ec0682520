#include "install_layout.h"

#include <stdlib.h>

#include <stdexcept>

namespace tastiro::testing {

std::set<std::string> ExpectedInstalledFiles() {
    const std::string id = kAppId;
    return {
        "bin/tastiro",
        "share/applications/" + id + ".desktop",
        "share/metainfo/" + id + ".metainfo.xml",
        "share/icons/hicolor/32x32/apps/" + id + ".png",
        "share/icons/hicolor/scalable/apps/" + id + ".svg",
    };
}

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/tastiro-install-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;  // a failed clean-up must not hide the test's result
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tastiro::testing
