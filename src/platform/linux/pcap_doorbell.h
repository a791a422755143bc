// A second capture of the packets the meter captures, kept only to learn that
// many have arrived. The kernel hands it the packets in blocks of a few
// thousand and makes its descriptor readable when a block is full. The meter
// never waits on its own ring (that would wake it for every packet); waiting
// on this instead wakes it once per block, however fast the packets come.
#pragma once

#include <pcap/pcap.h>

#include <string>

namespace tv::linux_os {

class PcapDoorbell {
  public:
    PcapDoorbell() = default;
    ~PcapDoorbell() { Close(); }
    PcapDoorbell(const PcapDoorbell&) = delete;
    PcapDoorbell& operator=(const PcapDoorbell&) = delete;

    // Opens it on the interface with the capture's filter; false with the
    // reason when it cannot.
    bool Open(const std::string& interfaceName, const std::string& filter, std::string& error);
    // The descriptor to poll: readable once a block is full. -1 when closed.
    int Fd() const { return fd_; }
    // Gives the full blocks back to the kernel.
    void Clear();
    void Close();

  private:
    pcap_t* pcap_ = nullptr;
    int fd_ = -1;
};

}  // namespace tv::linux_os
