// Header folding: any field line folds into lines that stay one field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/header_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> pieces = kvd::FoldHeaderLine(line);
  if (pieces.empty()) abort();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& p = pieces[i];
    if (p.find_first_of("\r\n") != std::string::npos) abort();
    if (i > 0 && (p.empty() || (p[0] != ' ' && p[0] != '\t'))) abort();
  }

  // The list keeps exactly one field per name, and removing it leaves none.
  kvd::HeaderList list;
  list.SetHeader("Subject", "x");
  list.SetHeader("To", line);
  list.SetHeader("Subject", line);
  list.SetHeader("To", "");
  if (list.IndexOfName("To") != -1) abort();
  list.SetHeader("Subject", "");
  if (list.Count() != 0) abort();
  return 0;
}
