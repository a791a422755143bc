// Running the loader once for every part of the kernel's counting the meter
// asks for, and making the counter and the owners' counts of its answer.
#include "platform/linux/kernel_programs.h"

#include "base/wide_text.h"
#include "platform/linux/linux_services.h"

namespace tv::linux_os {

KernelProgramsResult OpenKernelPrograms(bool counter, bool owners) {
    KernelProgramsResult result;
    if (!counter && !owners) {
        return result;
    }
    LoaderAnswer answer;
    std::string reason;
    if (!RunLoader(FindOwnerLoader(), counter, owners, answer, reason)) {
        result.counterReason = counter ? FromUtf8(reason) : std::wstring();
        result.ownersReason = owners ? FromUtf8(reason) : std::wstring();
        return result;
    }
    if (counter) {
        std::string why = answer.counterReason;
        if (answer.counterLoaded) {
            result.counter = MakeKernelCounter(answer.counter, why);
        }
        if (!result.counter) {
            result.counterReason = FromUtf8(why);
        }
    }
    if (owners) {
        std::string why = answer.ownersReason;
        if (answer.ownersLoaded) {
            // Where the kernel counts the totals, they hold the offloaded
            // packets' headers already: no tap.
            result.owners = MakeKernelOwners(answer.owners, !result.counter, why);
        }
        if (!result.owners) {
            result.ownersReason = FromUtf8(why);
        }
    }
    return result;
}

}  // namespace tv::linux_os
