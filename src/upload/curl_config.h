// Lines of curl's configuration file (curl -K), which both curl stores
// write: the secrets go there, never on a command line.
#pragma once

#include <string>
#include <vector>

#include "platform/non_copyable.h"

namespace kvd {

// A value as curl's configuration file takes it whole: in quotes, with
// quotes, backslashes and line breaks escaped.
std::string CurlQuoted(const std::string& value);

// "name = "VALUE"", one option line.
std::string CurlOption(const std::string& name, const std::string& value);

// The configuration file of one curl run: it holds a password or keys, so
// it exists only while the object lives, readable by its owner alone, and a
// leftover or a link at its name is never written through. Its name is this
// process's own for the base (utils/secret_files.h), so a --check never
// touches a running backup's file. Raises InOutError (and leaves nothing)
// when it cannot be written.
class CurlConfigFile : platform::NonCopyable {
 public:
  // slot: see OwnSecretFileName, for files of one base in use at once.
  CurlConfigFile(const std::string& base, const std::vector<std::string>& lines, int slot = 0);
  ~CurlConfigFile();

  // curl's arguments: its own defaults file skipped, this file read.
  std::string Arguments() const { return "-q -K " + name_; }

 private:
  std::string name_;
};

}  // namespace kvd
