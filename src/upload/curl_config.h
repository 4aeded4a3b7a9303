// Lines of curl's configuration file (curl -K), which both curl stores
// write: the secrets go there, never on a command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/run_tool.h"

namespace kvd {

// A value as curl's configuration file takes it whole: in quotes, with
// quotes, backslashes and line breaks escaped.
std::string CurlQuoted(const std::string& value);

// "name = "VALUE"", one option line.
std::string CurlOption(const std::string& name, const std::string& value);

// One run of curl with these configuration lines, its own defaults file
// skipped. They hold a password or keys, so they go to a SecretFile of the
// base (utils/secret_files.h), there only while curl runs, of this
// process's own name (a --check never touches a running backup's file).
// Its output captured, stopped after stallSeconds without progress; raises
// InOutError when the file cannot be written.
ToolRun RunCurl(const std::string& base, const std::vector<std::string>& lines, int stallSeconds,
                std::function<void()> eachCycle);

// Why a curl run failed; empty where it ran to a clean end. It could not
// start; it stood still (stalled says so, in the store's words); or curl's
// own message ("curl: (9) Server denied ..." gives "Server denied ...")
// with how curl ended. code gets the number in curl's message, 0 without.
std::string CurlFailure(const ToolRun& curl, const std::string& stalled, int& code);

}  // namespace kvd
