// kvd: one unattended backup run per start; the commands of the table
// below look the set-up over or fetch archives back instead.
#include <cstdio>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/commands.h"
#include "app/history_commands.h"
#include "app/round_trip.h"
#include "app/run_frame.h"
#include "platform/application.h"
#include "platform/event_log.h"
#include "platform/file_system.h"
#include "utils/file_names.h"

namespace {

// The exit code comes from ok, which is declared outside the inner block because the frame is gone
// by the time it is returned. The block ends the RunFrame's life before RunMessageLoop is entered,
// so its destructor has finished by then. Moving the frame out of the block would turn that order
// round.
int Backup(const kvd::ParsedCommand&) {
  kvd::platform::InitializeApplication();
  bool ok;
  {
    kvd::RunFrame frame(kvd::platform::SystemClock(), kvd::platform::UserLocale());
    ok = frame.Run();
  }
  kvd::platform::RunMessageLoop();
  // Schedulers see a run stopped by an error.
  return ok ? 0 : 1;
}

int Version(const kvd::ParsedCommand&) {
  std::printf("kvd %s\n", KVD_VERSION);
  return 0;
}

// Prints one line for each check, those that hold included, and goes on after a problem, so the
// caller gets the whole report along with exit code 1.
int Check(const kvd::ParsedCommand& command) {
  kvd::platform::InitializeApplication();
  bool allHold = true;
  for (const kvd::CheckLine& line : kvd::CheckSetup(kvd::platform::ProgramPath(), command.Has("--mail"),
                                                    kvd::platform::SystemClock(),
                                                    kvd::platform::UserLocale())) {
    std::printf("%s\n", kvd::CheckLineText(line).c_str());
    // A line counts against the set-up only when it has a problem and is not marked as a note. One
    // such line keeps allHold false for good: holds, problem, holds still ends in 1, while holds,
    // note with a problem, holds ends in 0.
    allHold = allHold && (line.problem.empty() || line.note);
  }
  std::fflush(stdout);
  return allHold ? 0 : 1;
}

// Needs an administrator once; a run reports under the source name also
// without it.
int RegisterEventSource(const kvd::ParsedCommand&) {
  const std::string problem = kvd::platform::RegisterEventLogSource();
  if (!problem.empty()) {
    std::fprintf(stderr, "kvd: the event log source kvd is not registered: %s\n", problem.c_str());
    return 1;
  }
  std::printf("The event log source kvd is registered.\n");
  return 0;
}

// Declared ahead because the calls go in a circle: the table in Commands names Help, Restore calls
// Refused, and both of them read Commands again.
int Help(const kvd::ParsedCommand&);
int Refused();

// What --verify and --restore were given, with the paths made absolute
// here, before the program's folder becomes the current directory.
kvd::RoundTripRequest RoundTripRequestOf(const kvd::ParsedCommand& command) {
  const std::string here = kvd::platform::CurrentDirectory();
  kvd::RoundTripRequest request;
  request.archive = command.operand;
  // An empty --to has to come out of AbsolutePath still empty, since Restore tests the folder for
  // that.
  request.folder = kvd::AbsolutePath(here, command.Value("--to"));
  request.identity = kvd::AbsolutePath(here, command.Value("--identity"));
  request.force = command.Has("--force");
  request.json = command.Has("--json");
  request.asOf = command.Value("--as-of");
  request.path = command.Value("--path");
  return request;
}

// Like RoundTripRequestOf this reads the current directory, so List and Find call it before
// InitializeApplication. The pattern matters to --find alone, as --list takes no operand.
kvd::HistoryRequest HistoryRequestOf(const kvd::ParsedCommand& command) {
  kvd::HistoryRequest request;
  request.pattern = command.operand;
  request.identity = kvd::AbsolutePath(kvd::platform::CurrentDirectory(), command.Value("--identity"));
  request.json = command.Has("--json");
  return request;
}

int List(const kvd::ParsedCommand& command) {
  const kvd::HistoryRequest request = HistoryRequestOf(command);
  kvd::platform::InitializeApplication();
  return kvd::ListCommand(kvd::platform::ProgramPath(), request);
}

int Find(const kvd::ParsedCommand& command) {
  const kvd::HistoryRequest request = HistoryRequestOf(command);
  kvd::platform::InitializeApplication();
  return kvd::FindCommand(kvd::platform::ProgramPath(), request);
}

// The operand is optional here, so request.archive may be empty, which stands for all archives of
// this backup.
int Verify(const kvd::ParsedCommand& command) {
  const kvd::RoundTripRequest request = RoundTripRequestOf(command);
  kvd::platform::InitializeApplication();
  return kvd::VerifyCommand(kvd::platform::ProgramPath(), request);
}

int Restore(const kvd::ParsedCommand& command) {
  const kvd::RoundTripRequest request = RoundTripRequestOf(command);
  // The table can demand that --to is given, but an empty value still gets this far. It is turned
  // away as a usage error, before anything is initialized.
  if (request.folder.empty()) return Refused();  // --to ""
  kvd::platform::InitializeApplication();
  return kvd::RestoreCommand(kvd::platform::ProgramPath(), request);
}

// Each row gives the command's name, its operand, whether that operand is required, its options,
// its usage text and its handler. An option likewise gives its name, its value and whether it is
// required: --to is the one marked so. The row with the empty name is the plain start. The table
// is static, so pointers into it stay good until the program ends.
const std::vector<kvd::CommandSpec>& Commands() {
  static const std::vector<kvd::CommandSpec> table = {
      {"", nullptr, false, {}, "one backup run set up by kvd.ini beside the program", Backup},
      {"--version", nullptr, false, {}, "prints the version", Version},
      {"--check", nullptr, false, {{"--mail", nullptr, false}},
       "checks the set-up and changes nothing (--mail: sends one test mail)", Check},
      {"--register-event-source", nullptr, false, {},
       "registers kvd as a source of the Windows event log (as an administrator)", RegisterEventSource},
      {"--verify", "ARCHIVE", false, {{"--identity", "FILE", false}, {"--json", nullptr, false}},
       "fetches ARCHIVE (without it: every archive of this backup, and the newest index's) and checks it against "
       "its digest",
       Verify},
      {"--list", nullptr, false, {{"--identity", "FILE", false}, {"--json", nullptr, false}},
       "lists the archives of this backup on the server with their sizes and files", List},
      {"--find", "PATTERN", true, {{"--identity", "FILE", false}, {"--json", nullptr, false}},
       "lists every kept version of the files PATTERN matches and the archive that holds it", Find},
      {"--restore",
       "ARCHIVE",
       false,
       {{"--as-of", "YYYY.MM.DD", false},
        {"--to", "FOLDER", true},
        {"--path", "PATTERN", false},
        {"--identity", "FILE", false},
        {"--force", nullptr, false}},
       "puts the folder back into FOLDER as it was on the newest kept night (--as-of: on that night), or "
       "unpacks ARCHIVE there; --path: only the matching paths (--force: despite a digest that differs)",
       Restore},
      {"--help", nullptr, false, {}, "prints this usage", Help},
  };
  return table;
}

int Help(const kvd::ParsedCommand&) {
  std::fputs(kvd::UsageText(Commands()).c_str(), stdout);
  return 0;
}

// A scheduler line with a stray argument must not pass for a backup.
int Refused() {
  // Exit code 2 sets a wrong command line apart from the 1 that the handlers give for a failure.
  std::fputs((kvd::UsageLine(Commands()) + "\n").c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto command = kvd::ParseCommandLine(Commands(), arguments);
  // No parsed command means the line was refused; otherwise the handler's result becomes the exit
  // code.
  return command ? command->spec->run(*command) : Refused();
}
