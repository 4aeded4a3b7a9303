// Lines of curl's configuration file (curl -K), which both curl stores
// write: the secrets go there, never on a command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/run_tool.h"
#include "utils/secret_files.h"

namespace kvd {

// A value as curl's configuration file takes it whole: in quotes, with
// quotes, backslashes and line breaks escaped.
std::string CurlQuoted(const std::string& value);

// "name = "VALUE"", one option line.
std::string CurlOption(const std::string& name, const std::string& value);

// The configuration file of one curl run: it holds a password or keys, so
// it is a SecretFile (utils/secret_files.h), there only while the object
// lives, of this process's own name for the base (a --check never touches a
// running backup's file). Raises InOutError (and leaves nothing) when it
// cannot be written.
class CurlConfigFile {
 public:
  // slot: see OwnSecretFileName, for files of one base in use at once.
  CurlConfigFile(const std::string& base, const std::vector<std::string>& lines, int slot = 0)
      : file_(base, lines, slot) {}

  // curl's arguments: its own defaults file skipped, this file read.
  std::string Arguments() const { return "-q -K " + file_.Name(); }

 private:
  SecretFile file_;
};

// One run of curl with these configuration lines, in a CurlConfigFile of the
// base that is gone when curl has ended; its output captured, stopped after
// stallSeconds without progress.
ToolRun RunCurl(const std::string& base, const std::vector<std::string>& lines, int stallSeconds,
                std::function<void()> eachCycle);

// Requests in turn: several requests in one run of curl, one after the
// other over one connection (curl's "next"), so that a short request that
// must follow another costs no start of curl and no TLS handshake of its
// own, which on a near server are most of its time. curl stops at the
// first request it cannot carry out (without that, a later success would
// hide an earlier failure in its exit status); an HTTP error is an answer,
// and the next request still goes. The lines of each request are whole
// (curl forgets them at "next").
std::vector<std::string> CurlInTurn(const std::vector<std::vector<std::string>>& requests);

// One run of curl on CurlInTurn's lines, as one run per request as if each
// had run alone: a request that ended has its own answer and a clean end;
// the one that failed, or was under way when curl stopped, has the rest of
// the output and curl's end; those after it have curl's end and no output.
std::vector<ToolRun> SplitCurlTurns(const ToolRun& curl, std::size_t count);

// Why a curl run failed; empty where it ran to a clean end. It could not
// start; it stood still (stalled says so, in the store's words); or curl's
// own message ("curl: (9) Server denied ..." gives "Server denied ...")
// with how curl ended. code gets the number in curl's message, 0 without.
std::string CurlFailure(const ToolRun& curl, const std::string& stalled, int& code);

}  // namespace kvd
