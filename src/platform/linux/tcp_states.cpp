/*
 * Maps the kernel's TCP state numbers to the MIB state numbers the tables use, with one case per
 * state.
 */
#include "platform/linux/tcp_states.h"

#include <netinet/tcp.h>

#include "platform/socket_tables.h"

namespace tv::linux_os {

std::uint32_t MibTcpStateFromLinux(std::uint8_t linuxState) {
    switch (linuxState) {
        case TCP_ESTABLISHED:
            return kTcpEstablished;
        case TCP_SYN_SENT:
            return kTcpSynSent;
        case TCP_SYN_RECV:
            return kTcpSynRcvd;
        case TCP_FIN_WAIT1:
            return kTcpFinWait1;
        case TCP_FIN_WAIT2:
            return kTcpFinWait2;
        case TCP_TIME_WAIT:
            return kTcpTimeWait;
        case TCP_CLOSE:
            return kTcpClosed;
        case TCP_CLOSE_WAIT:
            return kTcpCloseWait;
        case TCP_LAST_ACK:
            return kTcpLastAck;
        case TCP_LISTEN:
            return kTcpListen;
        case TCP_CLOSING:
            return kTcpClosing;
        // Mapped like TCP_SYN_RECV, so such connections show as SYN-RCVD.
        case 12:  // TCP_NEW_SYN_RECV: a half-open connection waiting in a listener's queue
            return kTcpSynRcvd;
        default:
            // Any other value gives 0, which lies outside the MIB range, so an unknown state can
            // be told apart.
            return 0;
    }
}

}  // namespace tv::linux_os
