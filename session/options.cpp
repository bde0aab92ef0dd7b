// The program's version; see options.h.
#include "session/options.h"

#ifndef ZTX_VERSION
#error "ZTX_VERSION is set by the build from the project's version"
#endif

std::string_view ProgramVersion() {
    return ZTX_VERSION;
}
