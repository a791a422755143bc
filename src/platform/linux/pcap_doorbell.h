// A second capture on the meter's interface, kept only to learn that many
// packets have arrived. It takes one packet in kSampleOneIn, at random, and
// the kernel hands it those in blocks of a few thousand, making its
// descriptor readable when a block is full: some 20,000 packets of the
// interface to a block. The meter never waits on its own ring (that would
// wake it for every packet); waiting on this instead wakes it once per such
// block, however fast the packets come, and almost never on a slow line.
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

    static constexpr unsigned kSampleOneIn = 8;

    // Opens it on the interface; false with the reason when it cannot.
    bool Open(const std::string& interfaceName, std::string& error);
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
