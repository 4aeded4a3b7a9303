// Feeds bytes to the INI lookup and the key listing: the first line names
// section and key, the rest is the file's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string head = input.substr(0, nl);
  std::string content = nl == std::string::npos ? std::string() : input.substr(nl + 1);
  std::size_t bar = head.find('|');
  std::string section = head.substr(0, bar);
  std::string key = bar == std::string::npos ? std::string() : head.substr(bar + 1);
  std::string value = kvd::platform::ProfileLookup(content, section, key, "default", 64);
  if (value.size() > 63) __builtin_trap();
  // The key listing the check uses reads the same text by the same rules.
  for (const kvd::platform::ProfileKey& k : kvd::platform::ProfileKeys(content)) {
    if (k.key.find('\n') != std::string::npos || k.section.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
