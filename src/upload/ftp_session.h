// Looking after the remote folder through the system's FTP client: listing
// it, removing one file from it, renaming the stored upload to its final
// name, and checking that the login and the folder work. Each is one short session of the client on a command script of its
// own, written owner-only just before (it holds the password) and deleted
// just after, also when the step fails; the server's replies the client
// prints tell the outcome.
//
// Nothing here changes to the remote folder before acting in it: a client
// goes on after a refused cd, and a delete would then hit the login folder.
// The list and the delete name the folder in their paths instead.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace kvd {

// The session script's name, beside the upload's. A check has its own, so
// that it never touches the script of a run going on at the same time.
inline constexpr char kFtpSessionScriptName[] = "commandlist-session.txt";
inline constexpr char kFtpCheckScriptName[] = "commandlist-check.txt";

struct FtpSessionTarget {
  std::string server;  // "host [port]"
  std::string user, password, folder;
  int timeoutSeconds = 120;  // silence or standstill that fails the session
};

// The outcome of one session, read from the client's output.
struct FtpSessionVerdict {
  bool ok = false;
  std::string reason;               // when not ok
  std::vector<std::string> names;   // for a listing
  std::string sizeReply;            // for a rename: the reply to SIZE after it
};

enum class FtpSessionKind { kList, kRemove, kCheck, kRename };

// Judges the client's output of a session of that kind (exported for the
// transcript tests). Any refusal (4xx, 5xx), an error of the client's own
// or a command it would not send fails it, as does a session that did not
// end with the server's goodbye after the reply that mattered: the listing's
// completion (its names are the lines between its preliminary reply and
// that one), the delete's 250, or the login (230) and, for a folder, the
// cd's 250. A rename is "binary", "rename FROM TO", "quote SIZE TO": it needs the
// rename's 350 and 250 ("the server refused the rename: REPLY" for a
// refusal of either), and whatever SIZE answers is left to the caller in
// sizeReply.
FtpSessionVerdict JudgeFtpSession(const std::string& output, FtpSessionKind kind,
                                  bool withFolder, const platform::FtpClientTraits& client);

// The plain names in the remote folder. Raises ToolStepError
// "Listing the remote folder failed: REASON".
std::vector<std::string> FtpListNames(const FtpSessionTarget& target);

// Removes NAME from the remote folder. Raises ToolStepError
// "Removing NAME failed: REASON".
void FtpRemoveName(const FtpSessionTarget& target, const std::string& name);

// Renames FROM to TO in the remote folder (a file there of that name is
// replaced) and asks for TO's size: the verdict's sizeReply. Raises
// ToolStepError "Upload failed: REASON" when the rename was not confirmed.
FtpSessionVerdict FtpRenameStored(const FtpSessionTarget& target, const std::string& from,
                                  const std::string& to);

// Logs in, changes to the folder, logs out. Raises ToolStepError with the
// reason ("the login was refused: 530 ...", "the remote folder kvd cannot
// be entered: 550 ...").
void FtpCheckAccess(const FtpSessionTarget& target);

// Deletes session scripts a killed run or check left behind.
void RemoveLeftoverFtpSessionScripts();

}  // namespace kvd
