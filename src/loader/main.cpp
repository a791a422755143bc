// tallyvane-loader: the one part of Tallyvane that holds the rights to load
// kernel programs (CAP_BPF, CAP_PERFMON, CAP_NET_ADMIN; the package gives it
// them as file capabilities and lets only root and the group tallyvane run
// it). The meter starts it with one end of a socket pair as descriptor 3; it
// loads the programs that count traffic per owner, attaches them to the root
// of the cgroup v2 hierarchy, gives up every capability, hands the
// descriptors over and ends. It reads no input: no arguments, no
// environment, nothing from the socket.
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/capabilities.h"
#include "platform/linux/owner_handover.h"
#include "platform/linux/owner_programs.h"

int main() {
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
    OwnerDescriptors fds;
    std::string reason;
    const bool loaded = LoadOwnerPrograms(fds, true, reason);
    // The descriptors work without any right; nothing is left to misuse.
    DropAllCapabilitiesOfThisThread();
    const bool sent = SendOwnerDescriptors(kHandoverFd, loaded ? &fds : nullptr, reason);
    return loaded && sent ? 0 : 1;
}
