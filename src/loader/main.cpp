// tallyvane-loader: the one part of Tallyvane that holds the rights to load
// kernel programs (CAP_BPF, CAP_PERFMON, CAP_NET_ADMIN; the package gives it
// them as file capabilities and lets only root and the group tallyvane run
// it). The meter starts it with one end of a socket pair as descriptor 3 and
// names the parts it wants as arguments: "counter" (the programs that count
// the totals, linked to the interfaces of its network namespace) and
// "owners" (those that count per owner, attached to the root of the cgroup
// v2 hierarchy). It loads and attaches them, gives up every capability,
// hands the descriptors over and ends. It reads no other input: no
// environment, nothing from the socket; an argument it does not know ends it.
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/capabilities.h"
#include "platform/linux/counter_programs.h"
#include "platform/linux/owner_handover.h"
#include "platform/linux/owner_programs.h"

int main(int argc, char** argv) {
    using namespace tv::linux_os;
    // Nothing from whoever started it reaches the loading.
    ::clearenv();
    struct stat handover {};
    if (::fstat(kHandoverFd, &handover) != 0 || !S_ISSOCK(handover.st_mode)) {
        std::fputs(
            "tallyvane-loader: this program is started by tallyvane and tallyvane-cli, "
            "which take what it hands over on descriptor 3.\n",
            stderr);
        return 2;
    }
    bool counter = false;
    bool owners = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kCounterPart) == 0) {
            counter = true;
        } else if (std::strcmp(argv[i], kOwnersPart) == 0) {
            owners = true;
        } else {
            std::fputs("tallyvane-loader: unknown part asked for\n", stderr);
            return 2;
        }
    }
    LoaderAnswer answer;
    if (counter) {
        answer.counterLoaded = LoadCounterPrograms(answer.counter, true, answer.counterReason);
    } else {
        answer.counterReason = "not asked for";
    }
    if (owners) {
        answer.ownersLoaded = LoadOwnerPrograms(answer.owners, true, answer.ownersReason);
    } else {
        answer.ownersReason = "not asked for";
    }
    // The descriptors work without any right; nothing is left to misuse.
    DropAllCapabilitiesOfThisThread();
    const bool sent = SendLoaderAnswer(kHandoverFd, answer);
    return sent && (answer.counterLoaded || answer.ownersLoaded) ? 0 : 1;
}
