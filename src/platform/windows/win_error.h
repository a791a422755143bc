// The system's own words for a Windows or Winsock error code.
#pragma once

#include <cstdint>
#include <string>

namespace tv::windows_os {

// "the message (code N)"; the code alone when the system has no message.
std::wstring ErrorText(std::uint32_t code);
// The text of the calling thread's last error.
std::wstring LastErrorText();

}  // namespace tv::windows_os
