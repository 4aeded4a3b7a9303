// Starting one of the outside tools (archiver, FTP client, web fetcher),
// watching it and judging its end. The caller names a tool by its role; the
// platform decides which program that is, how it is found and how its
// argument string reaches it. The caller sees whether the tool started, its
// output when it asked for it, whether it still moves, how it ended, and can
// stop it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace kvd::platform {

// How a tool ended.
struct ToolEnd {
  bool signalled = false;  // ended by a signal (POSIX only; never on Windows)
  int code = 0;            // the exit status, or the signal's number
  // Not kNone when the tool has ended but how could not be read (POSIX:
  // the wait found no child; Windows: the wait or the exit code failed);
  // signalled and code then say nothing.
  ErrorCode unreadable = ErrorCode::kNone;
};

// A running tool, in a process group (a job on Windows) of its own, so that
// stopping it also stops what it started. Dropping it does not stop the
// tool; the platform still collects its end so that nothing is left behind.
class ToolProcess {
 public:
  virtual ~ToolProcess() = default;
  // Waits at most this long; true once the tool has ended.
  virtual bool WaitForEnd(int milliseconds) = 0;
  // How it ended; valid once WaitForEnd returned true.
  virtual ToolEnd End() const = 0;
  // For a tool started with captured output: waits at most this long for
  // output or the tool's end, and appends what arrived. False once the
  // output is closed (later calls then only wait for the end).
  virtual bool ReadOutput(std::string& into, int milliseconds) = 0;
  // Bytes the tool has read and written through its own calls so far (any
  // file or socket), or nothing where the system cannot tell. Only its
  // change matters: it tells a tool that moves from one that hangs.
  virtual std::optional<std::uint64_t> TransferCount() const = 0;
  // Asks the tool and everything it started to end, forces them after
  // graceMilliseconds, and collects the end. Returns once the tool has
  // ended; End() then says how.
  virtual void Stop(int graceMilliseconds) = 0;
};

// The outside tools by what they are for. Each backend maps a role to its
// program and to the argument form that program needs (GNU tar reading its
// list verbatim, the FTP client's script on standard input or after "-s:").
enum class ToolRole {
  kArchiver,    // tar
  kCompressorPigz,  // the compressors tar runs; kvd only looks for them
  kCompressorZstd,
  kEncryptor,   // age
  kFtpClient,   // the system's FTP client, on a command script
  kFetcher,     // wget, for the hooks
  kCurl,        // curl, for FTPS and SFTP
  kNamed,       // ToolStart::program as it stands (the launcher's own tests)
};

// What to start: the tool's role, its argument string as configured, and the
// same string already split into single arguments by the program's rules. A
// system that takes a command line passes parameters unchanged; one that
// takes a list uses arguments.
struct ToolStart {
  ToolRole role = ToolRole::kNamed;
  std::string program;  // for kNamed only
  std::string parameters;
  std::vector<std::string> arguments;
  // The FTP client's command script, a name in the current directory.
  std::string commandFile;
  // Standard output and standard error go, merged, to a pipe read through
  // ReadOutput; otherwise they are the program's own.
  bool captureOutput = false;
};

// Starts the tool in the current directory. Null when it cannot be started;
// whyNot then says why (kFileNotFound for a tool that is not there).
std::unique_ptr<ToolProcess> StartTool(const ToolStart& start, ErrorCode& whyNot);

// Tools joined into one pipeline without a shell: each one's standard
// output is the next one's standard input, the first one's input is the
// null device, and the last one's output is read by the program through
// ReadOutput; standard error stays the program's own unless the program
// reads it (ReadErrors). Each tool is a
// ToolProcess of its own (group or job), judged by its own end.
class ToolPipeline {
 public:
  virtual ~ToolPipeline() = default;
  virtual std::size_t Count() const = 0;
  virtual ToolProcess& Tool(std::size_t index) = 0;
  // Waits at most this long for the last tool's output and appends what
  // arrived (a bounded amount a call). False once that output is closed:
  // every tool that could write it has ended or closed it.
  virtual bool ReadOutput(std::string& into, int milliseconds) = 0;
  // For a pipeline started with its errors captured: appends, without
  // waiting, what the tools wrote to standard error (one pipe for all).
  // False once every tool has closed it, or when it is not captured.
  virtual bool ReadErrors(std::string& into) = 0;
  // Asks every tool to end at once, forces what is left after the grace
  // time, and collects them all.
  virtual void Stop(int graceMilliseconds) = 0;
};

// Starts the tools in order in the current directory (captureOutput is not
// used; captureErrors gives every tool's standard error to ReadErrors).
// Null when one cannot be started: whyNot says why, failedIndex which, and
// those already started have been stopped and collected.
std::unique_ptr<ToolPipeline> StartPipeline(const std::vector<ToolStart>& tools, ErrorCode& whyNot,
                                            std::size_t& failedIndex, bool captureErrors = false);

// Whether the archiver is GNU tar, which lists each member's kind with its
// name in C quoting and extracts the members of a NUL-separated list;
// Windows' tar.exe is bsdtar, which does neither.
extern const bool kArchiverIsGnuTar;

// True when the program of this role would be found by the search
// StartTool and the tools themselves use.
bool ToolAvailable(ToolRole role);

// This process's number, for files of its own.
int CurrentProcessId();

// How the system's FTP client reads the command script the program writes
// for it and reports on it; the script's lines themselves are the program's.
struct FtpClientTraits {
  // Splits a command at blanks and takes backslash as an escape.
  bool takesEscapes = false;
  // "user NAME" without a password prompts for it on the script's next line.
  bool promptsForEmptyPassword = false;
  // How the client starts its own error messages ("ftp: Can't connect ...").
  std::string errorPrefix;
  // How it starts the message for a script line it refused to run ("usage:
  // cd remote-directory"): that command never reached the server.
  std::string usagePrefix;
  // What comes before the byte count it prints after a transfer ("300000
  // bytes sent in ...").
  std::string sentCountPrefix;
  // The command that asks the server for the bare names in a folder (NLST):
  // tnftp's "ls" would ask for the long listing instead.
  std::string nameListCommand = "nlist";
};
FtpClientTraits SystemFtpClient();

// How the system's tar reports its end. GNU tar exits with 1 when files
// changed while being read (the archive is whole) and with 2 on failure;
// Windows' tar.exe (bsdtar) knows only 1, for every failure.
struct ArchiverTraits {
  bool exitOneIsWarning = false;
  // GNU tar escapes backslashes and unprintable bytes in the names it
  // prints ("\\", "\303\274"); bsdtar prints them as they are.
  bool escapesNames = false;
};
ArchiverTraits SystemArchiver();

}  // namespace kvd::platform
