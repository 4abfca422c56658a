// Operations whose units are not part of this build yet. Each says so plainly and fails,
// so that no run reports success for work it did not do. A unit that implements one of
// these removes its stub from here.
#include <cstdint>

#include "erase.h"
#include "ffu.h"
#include "identify.h"
#include "shell.h"
#include "vtrlssd.h"

namespace {

constexpr int kNotAvailable = -1;

[[maybe_unused]] int notAvailable(const char *operation)
{
    VtrlFormat("\n! %s is not available in this build !", operation);
    VtrlPrint("\n");
    return kNotAvailable;
}

}  // namespace

