// What a windowed installer or uninstaller tells the user when another run
// for the same application is at work (see platform/installation_mutex.h).
#pragma once

#include "base/text.h"

namespace onesetup {

inline Text installationInProgressMessage(const Text& displayName) {
    return concatText({displayName, " 的另一个安装或卸载正在进行。\r\n请等它结束后再试。"});
}

} // namespace onesetup
