// Fetching one file from the remote folder through the system's FTP
// client: a script of its own (login, binary, get into the caller's
// private folder, the file's size on the server, bye), written owner-only
// beside the fetched file and deleted when the client ends, and the
// server's replies the client prints tell whether every byte arrived.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"
#include "upload/ftp_session.h"
#include "upload/remote_store.h"

namespace kvd {

struct FtpFetchVerdict {
  bool fetched = false;
  bool missing = false;  // the server refused the RETR itself: 550
  std::string reason;    // when not fetched
};

// Judges the client's output for the fetch script, received being the
// bytes that arrived in the local file. Fetched only when
//   - no reply before the transfer's completion was a refusal (a 550 after
//     the login is the file that is not there), nor one that wants an
//     answer the script does not give (332, 331 after the password);
//   - a preliminary 1xx reply is followed by 226 or 250, with no error of
//     the client's own in between;
//   - the reply to SIZE after it is 213 with received, or 500, 502 or 504
//     (a server that cannot tell: the completion reply counts).
FtpFetchVerdict JudgeFtpFetch(const std::string& output, const platform::FtpClientTraits& client,
                              std::int64_t received);

// The fetch script's lines for the file NAME of the remote folder into
// localFile.
std::vector<std::string> FtpFetchScript(const FtpSessionTarget& target, const std::string& name,
                                        const std::string& localFile,
                                        const platform::FtpClientTraits& client);

// Fetches NAME into sink (see RemoteStore::Fetch) and returns its size.
std::int64_t FtpFetch(const FtpSessionTarget& target, const std::string& name, const FetchSink& sink);

}  // namespace kvd
