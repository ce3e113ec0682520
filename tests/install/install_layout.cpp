/*
 * Builds the one list of installed paths that the install and package tests both compare with,
 * filling the application id into the desktop entry, metainfo and icon names.
 */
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
        "share/man/man1/tastiro.1.gz",
        "share/doc/tastiro/copyright",
        "share/doc/tastiro/changelog.gz",
    };
}

}  // namespace tastiro::testing
