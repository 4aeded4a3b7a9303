/*
 * Checks that what a backup stored on the server can be fetched back unchanged, and carries out
 * the verify and restore commands. Both commands read the settings through SettingsBesideProgram,
 * which also moves into the program's folder, so the relative path of the local archive resolves
 * there. CheckStoredArchive is the shared core: it hashes an archive while fetching it and
 * compares the result with the digest files that StoreDigestFile writes and FetchDigestFile reads.
 * Its ArchiveCheck keeps two things apart, the problem found and whether that problem is one
 * --force may override.
 */
#include "app/round_trip.h"

#include <algorithm>
#include <map>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "app/config_file.h"
#include "app/history_commands.h"
#include "app/restore_by_date.h"
#include "app/run_names.h"
#include "app/s3_settings.h"
#include "app/settings.h"
#include "app/store_of.h"
#include "history/retention_choice.h"
#include "digest/digest_file.h"
#include "digest/md5.h"
#include "platform/application.h"
#include "platform/directory.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "tools/run_tool.h"
#include "tools/unpack_step.h"
#include "upload/retention.h"
#include "upload/s3_store.h"
#include "utils/errors.h"
#include "utils/file_names.h"
#include "utils/json_writer.h"
#include "utils/secret_files.h"
#include "utils/text_utils.h"
#include "utils/work_folders.h"

namespace kvd {
namespace {

// A digest file is one line; anything far larger is no digest file.
constexpr std::size_t kMostDigestFileBytes = 64 * 1024;

// The first bytes of a small file; nothing when it cannot be read.
std::optional<std::string> ReadSmall(const std::string& path) {
  platform::InputFile file;
  if (platform::Failed(file.Open(path))) return std::nullopt;
  // One read of at most 64 KiB, so a longer file gives only its beginning. The string is then cut
  // to the bytes that arrived, and an empty file gives an empty string, not nullopt.
  std::string text(kMostDigestFileBytes, '\0');
  std::size_t count = 0;
  if (platform::Failed(file.Read(text.data(), text.size(), count))) return std::nullopt;
  text.resize(count);
  return text;
}

// "Fetching NAME failed: REASON" says the name twice on a line of its own.
std::string ReasonOf(const std::exception& e, const std::string& name) {
  const std::string text = e.what();
  const std::string prefix = "Fetching " + name + " failed: ";
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}


}  // namespace

RunSettings SettingsBesideProgram(const std::string& programPath) {
  if (programPath.empty()) throw Exception("Cannot find the program's own path");
  // Keeps the closing delimiter: "/opt/kvd/kvd" gives "/opt/kvd/". Without a delimiter, npos + 1
  // wraps to 0 and the folder is empty.
  const std::string folder = programPath.substr(0, programPath.find_last_of(platform::kPathDelim) + 1);
  if (!platform::ChangeCurrentDirectory(folder)) {
    throw Exception("Cannot enter the program's folder \"" + folder + "\"");
  }
  // As a run does: what a killed command left goes before this one makes its own.
  RemoveLeftoverSecretFiles();
  RefuseReadOnlyProgramFolder(folder);
  const std::string configPath = ChangeExtension(programPath, ".ini");
  if (!platform::EntryExists(configPath)) {
    throw Exception("Configuration file " + configPath + " not found: it names the server");
  }
  // The run's guard at the door: the same file, the same tools and secrets.
  RefuseUnsafeConfigFile(configPath);
  std::unique_ptr<platform::ProfileReader> profile;
  if (platform::Failed(platform::OpenProfile(configPath, profile))) throw FileOpenError(configPath);
  // Lines that are merely doubtful give warnings and the command goes on; it stops only when
  // nothing in the file was understood.
  const ConfigLineReport lines = JudgeConfigLines(ReadConfigText(configPath));
  for (const std::string& warning : lines.warnings) platform::ShowWarning(warning);
  if (lines.nothingUnderstood) throw Exception("The configuration file " + configPath + " " + kNothingUnderstood);
  return ReadRunSettings(*profile);
}

namespace {

// A name the commands take: a plain file name in the remote folder.
void CheckArchiveName(const std::string& name) {
  // The name is joined to the scratch folder and to the local archive folder, so it must not
  // contain a step into another one. Both slashes are refused on every platform.
  if (name.empty() || HasControl(name) || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\") + platform::kPathDelim) != std::string::npos) {
    throw Exception("\"" + OneLine(name) + "\" is no file name in the remote folder");
  }
}

std::string LocalArchive(const std::string& name) { return std::string("archive") + platform::kPathDelim + name; }

void Report(const std::string& message) {
  std::fprintf(stderr, "kvd: %s\n", OneLine(message).c_str());
  std::fflush(stderr);
}

}  // namespace

// Gives the digest file's text, or nullopt when the server has none. The text is gathered in
// memory as pieces arrive; the copy on disk is only a by-product and is removed in all of these
// outcomes. A file over the limit raises DigestFileTooLarge, so callers can tell it from a missing
// one.
std::optional<std::string> FetchDigestFile(RemoteStore& store, const std::string& folder, const std::string& name) {
  const std::string digestName = name + kDigestFileSuffix;
  std::string text;
  try {
    store.Fetch(digestName, {folder + digestName, [&](std::string_view piece) {
                               // Tested before the piece is added, so the text never passes 65536
                               // bytes: with 65000 held, a piece of 1000 stops the fetch.
                               if (text.size() + piece.size() > kMostDigestFileBytes) {
                                 throw DigestFileTooLarge("the digest file " + digestName +
                                                          " on the server is too large (over " +
                                                          std::to_string(kMostDigestFileBytes / 1024) +
                                                          " KiB): it is no digest file");
                               }
                               text.append(piece);
                             }});
  } catch (const RemoteFileMissing&) {
    platform::RemoveFile(folder + digestName);
    return std::nullopt;
  } catch (const DigestFileTooLarge&) {
    platform::RemoveFile(folder + digestName);
    throw;
  }
  platform::RemoveFile(folder + digestName);
  return text;
}

std::string ArchiveCheckText(const ArchiveCheck& check) {
  if (!check.problem.empty()) return check.name + ": PROBLEM: " + OneLine(check.problem);
  return check.name + ": OK (" + std::to_string(check.size) + " bytes, md5 " + LowerAscii(check.digest) + ")";
}

// Judges one stored archive in steps, and the first that fails fills check.problem and ends the
// check: fetch, size against the local archive, digest on the server, local digest, then reading
// through. An empty problem means that every step that applied held. Failures to fetch come back
// as a problem too, but a request to stop is thrown on.
ArchiveCheck CheckStoredArchive(RemoteStore& store, const ScratchFolder& scratch, const std::string& name,
                                const std::string& localArchive, const std::string& identityFile,
                                bool readThrough, bool keepFetched, const std::string& knownDigest) {
  ArchiveCheck check;
  check.name = name;
  const std::string fetched = scratch.Path(name);
  // Removes the fetched file on every way out, exceptions included, unless the caller asked to
  // keep it for an extraction. It refers to fetched, which is declared earlier and so outlives it.
  struct Cleanup {
    const std::string& path;
    bool keep;
    ~Cleanup() {
      if (!keep) platform::RemoveFile(path);
    }
  } cleanup{fetched, keepFetched};

  Md5 md5;
  std::optional<std::string> recorded;
  std::string digestTooLarge;
  try {
    // The digest is taken from the pieces as they arrive, which saves reading a large archive a
    // second time.
    check.size = store.Fetch(name, {fetched, [&md5](std::string_view piece) { md5.Update(piece.data(), piece.size()); }});
    check.digest = md5.HexDigest();
    // Has its own handler because the archive itself did arrive: an oversized digest file must not
    // be reported as a failed fetch. The message is held until the size has been compared.
    try {
      recorded = FetchDigestFile(store, scratch.Path(""), name);
    } catch (const DigestFileTooLarge& e) {
      digestTooLarge = e.what();
    }
  } catch (const RemoteFileMissing&) {
    check.problem = "not found on the server";
    return check;
  } catch (const RunTerminated&) {
    throw;
  } catch (const std::exception& e) {
    check.problem = "cannot be fetched: " + ReasonOf(e, name);
    return check;
  }

  const std::optional<std::string> local = ReadSmall(localArchive + kDigestFileSuffix);
  // Sizes are compared only when a local digest file could be read. -1 stands for no local archive
  // to compare with.
  const std::int64_t localSize = local ? platform::EntrySize(localArchive).value_or(-1) : -1;
  const std::string digestName = name + kDigestFileSuffix;
  // Set ahead of the comparisons, so each early return below carries it: the archive is here but
  // does not match its records, which is the case --force can override.
  check.refusesRestore = true;
  // Only a shorter copy is named here, since "cut short" says more than a differing digest: 900
  // bytes against a local 1000 stops at this point. A longer copy goes on to the digest
  // comparison.
  if (localSize >= 0 && check.size < localSize) {
    check.problem = "cut short (" + std::to_string(check.size) + " of the local archive's " +
                    std::to_string(localSize) + " bytes arrived)";
    return check;
  }
  if (!digestTooLarge.empty()) {
    check.problem = digestTooLarge;
    return check;
  }
  // The caller's digest stands in only when the server has no digest file; a recorded one takes
  // precedence. With neither, the copy cannot be judged and counts as a problem.
  if (!recorded && !knownDigest.empty()) {
    // The digest file did not reach the server (a warning said so); the
    // digest taken as the archive was made judges the copy all the same.
    if (LowerAscii(knownDigest) != LowerAscii(check.digest)) {
      check.problem = "digest differs: " + LowerAscii(check.digest) + " arrived, the archive made tonight has " +
                      LowerAscii(knownDigest);
      return check;
    }
  } else if (!recorded) {
    check.problem = "no digest recorded (" + digestName + " is not on the server)";
    return check;
  } else {
    // Empty when the digest file has no entry for this archive name, for example because it was
    // written for another one.
    const std::string onServer = RecordedDigest(*recorded, name);
    if (onServer.empty()) {
      check.problem = "digest differs: " + digestName + " on the server records none for this name";
      return check;
    }
    if (onServer != check.digest) {
      check.problem = "digest differs: " + LowerAscii(check.digest) + " arrived, " + digestName +
                      " on the server records " + LowerAscii(onServer);
      return check;
    }
  }
  // Matching the server's own digest file is not enough when a local one exists: an archive and
  // digest replaced together on the server would agree with each other but not with this one.
  if (local) {
    const std::string here = RecordedDigest(*local, name);
    if (here != check.digest) {
      check.problem = "digest differs: " + LowerAscii(check.digest) + " arrived, the local " + localArchive +
                      kDigestFileSuffix + " records " + (here.empty() ? "none for this name" : LowerAscii(here));
      return check;
    }
  }
  // The bytes are now known to match their records, so a problem found while reading through is
  // reported without refusesRestore.
  check.refusesRestore = false;

  const ArchiveForm form = ArchiveFormOf(name);
  // An encrypted archive without an identity file is not read through, and its result then rests
  // on size and digest alone. The same goes for a name whose form is not known.
  if (readThrough && form.known && (!form.encrypted || !identityFile.empty())) {
    try {
      if (const std::string why = ReadArchiveThrough(fetched, form, identityFile); !why.empty()) {
        check.problem = "does not decompress or list to its end: " + why;
      }
    } catch (const RunTerminated&) {
      throw;
    } catch (const ToolStepError& e) {
      check.problem = std::string("cannot be read through: ") + e.what();
    }
  }
  return check;
}

// Writes the digest file beside the local archive, then stores it on the server. Failures become a
// warning and false, so the caller can carry on; only a request to stop is thrown on. A file that
// could not be written is removed, but one that was merely not stored stays, and
// CheckStoredArchive can use it as the local record.
bool StoreDigestFile(RemoteStore& store, const std::string& archiveName, const std::string& hexDigest) {
  // The line names the archive without its folder, because CheckStoredArchive looks the digest up
  // by the plain remote name. A path without a delimiter is taken whole, as npos + 1 is 0.
  const std::string fileName = archiveName.substr(archiveName.find_last_of(platform::kPathDelim) + 1);
  const std::string digestFile = archiveName + kDigestFileSuffix;
  const std::string line = Md5sumLine(hexDigest, fileName);
  platform::OutputFile out;
  platform::ErrorCode code = out.Open(digestFile, platform::OpenMode::kCreateOwnerOnly);
  if (!platform::Failed(code)) code = out.Write(line.data(), line.size());
  // Some write errors show only on closing, so this result counts as well, though an earlier error
  // is the one reported.
  if (const platform::ErrorCode closed = out.Close(); !platform::Failed(code)) code = closed;
  if (platform::Failed(code)) {
    platform::RemoveFile(digestFile);
    platform::ShowWarning("the digest file " + digestFile + " could not be written: " + InOutError::MessageFor(code));
    return false;
  }
  try {
    store.Store(digestFile, static_cast<std::int64_t>(line.size()));
    return true;
  } catch (const RunTerminated&) {
    throw;
  } catch (const std::exception& e) {
    platform::ShowWarning("the digest file " + fileName + kDigestFileSuffix + " was not stored on the server: " +
                          e.what());
    return false;
  }
}

// Tries listing and fetching with a digest file instead of an archive, so little is transferred.
// Returns the name fetched, or an empty string when this backup has no digest file on the server;
// errors from the store reach the caller.
std::string TryFetch(RemoteStore& store, const std::string& backupName) {
  std::vector<std::string> digests;
  for (const std::string& name : store.ListNames()) {
    for (const std::string& suffix : kArchiveSuffixes) {
      if (ArchiveNameDate(name, backupName, suffix + kDigestFileSuffix) != 0) digests.push_back(name);
    }
  }
  if (digests.empty()) return {};
  // The names begin with the date as YYYY.MM.DD, so the greatest string is the newest:
  // "2024.05.02-..." sorts after "2024.04.30-...".
  const std::string newest = *std::max_element(digests.begin(), digests.end());
  const ScratchFolder scratch(kCheckScratchStem);
  store.Fetch(newest, {scratch.Path(newest), [](std::string_view) {}});
  return newest;
}

// Returns 0 only when each archive checked holds and, for a whole backup, its history holds too. A
// damaged archive does not end the run; the remaining ones are still checked.
int VerifyCommand(const std::string& programPath, const RoundTripRequest& request) {
  std::vector<std::string> names;
  std::vector<std::string> listing;
  std::string backupName;
  std::unique_ptr<RemoteStore> store;
  try {
    const RunSettings s = SettingsBesideProgram(programPath);
    backupName = s.BackupName;
    store = StoreOf(s);
    // A named archive is not looked up in a listing first; if it is absent, CheckStoredArchive
    // reports it as not found.
    if (!request.archive.empty()) {
      CheckArchiveName(request.archive);
      names.push_back(request.archive);
    } else {
      listing = store->ListNames();
      names = ArchivesOfBackup(listing, s.BackupName);
      if (names.empty()) throw Exception("no archive of the backup " + s.BackupName + " on the server");
    }
  } catch (const std::exception& e) {
    Report(e.what());
    return 1;
  }
  bool allHold = true;
  // The JSON is built in memory and printed only at the end, so an exception on the way leaves no
  // half document on standard output. Text results are printed one by one as they come.
  JsonWriter json;
  json.BeginObject();
  json.Key("archives");
  json.BeginArray();
  try {
    const ScratchFolder scratch(kVerifyScratchStem);
    // Archives found bad in this run, with their problems, passed on so that the history check can
    // take them into account.
    std::map<std::string, std::string> damaged;
    for (const std::string& name : names) {
      const ArchiveCheck check =
          CheckStoredArchive(*store, scratch, name, LocalArchive(name), request.identity, true, false);
      if (request.json) {
        json.BeginObject();
        json.Key("name");
        json.String(check.name);
        json.Key("ok");
        json.Bool(check.problem.empty());
        json.Key("size");
        json.Number(check.size);
        json.Key("md5");
        json.String(LowerAscii(check.digest));
        json.Key("problem");
        if (check.problem.empty()) {
          json.Null();
        } else {
          json.String(check.problem);
        }
        json.EndObject();
      } else {
        std::printf("%s\n", ArchiveCheckText(check).c_str());
        std::fflush(stdout);
      }
      if (!check.problem.empty()) damaged[name] = check.problem;
      allHold = allHold && check.problem.empty();
    }
    json.EndArray();
    // Every archive the newest index names must give its files back: a gap
    // is found the night it appears, not on the day of a restore.
    json.Key("history");
    if (request.archive.empty()) {
      const HistoryCheck history = CheckHistory(*store, scratch, listing, backupName, request.identity, damaged);
      allHold = allHold && HistoryHolds(history);
      if (request.json) {
        WriteHistoryCheck(json, history);
      } else {
        std::fputs(HistoryCheckText(history).c_str(), stdout);
        std::fflush(stdout);
      }
    } else {
      // One archive says nothing about the others the index refers to, so its history is null and
      // plays no part in "ok".
      json.Null();
    }
  } catch (const std::exception& e) {
    Report(e.what());
    return 1;
  }
  if (request.json) {
    json.Key("ok");
    json.Bool(allHold);
    json.EndObject();
    std::fputs((json.Text() + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  return allHold ? 0 : 1;
}

// Restores either a night, when no archive is named, or one whole archive. Arguments are judged
// before the folder is prepared, and the folder before the server is contacted, so a simple
// mistake costs no download.
int RestoreCommand(const std::string& programPath, const RoundTripRequest& request) {
  const std::string& folder = request.folder;
  const std::string& name = request.archive;
  bool extracting = false;
  bool madeFolder = false;
  try {
    // Declared at this level because RestoreByDate gets a pointer to it and the function from
    // MembersChosen a reference; it must live until the extraction ends.
    std::optional<ExclusionList> patterns;
    if (!request.path.empty()) patterns = RestorePatterns(request.path);
    if (name.empty()) {
      madeFolder = PrepareRestoreFolder(folder);
      const RunSettings s = SettingsBesideProgram(programPath);
      const std::unique_ptr<RemoteStore> store = StoreOf(s);
      const int status = RestoreByDate(*store, {s.BackupName, folder, request.asOf, request.identity,
                                                patterns ? &*patterns : nullptr, request.force});
      // RestoreByDate reports its own failures and returns a status, so the handler below does not
      // see them and the folder made here is dealt with at this point.
      if (status != 0 && madeFolder) platform::RemoveEmptyFolder(folder);
      return status;
    }
    if (!request.asOf.empty()) throw Exception("--as-of names a night: give it without an archive");
    CheckArchiveName(name);
    const ArchiveForm form = ArchiveFormOf(name);
    if (!form.known) {
      throw Exception(name + " is no archive kvd makes (.tar.gz or .tar.zst, with .age when encrypted)");
    }
    if (form.encrypted && request.identity.empty()) {
      throw Exception(name + " is encrypted: name the age identity file that decrypts it with --identity FILE");
    }
    // Before anything is fetched: a restore never mixes with what is there,
    // nor writes where someone else could lead it.
    madeFolder = PrepareRestoreFolder(folder);
    const RunSettings s = SettingsBesideProgram(programPath);
    const std::unique_ptr<RemoteStore> store = StoreOf(s);
    const ScratchFolder scratch(kRestoreScratchStem);
    // Reading through is left out, as the extraction goes over the archive anyway, and the fetched
    // file is kept for it.
    const ArchiveCheck check = CheckStoredArchive(*store, scratch, name, LocalArchive(name), "", false, true);
    if (!check.problem.empty()) {
      // A problem without refusesRestore means here that the archive was not found or could not be
      // fetched, so --force has nothing to work on.
      if (!check.refusesRestore || !request.force) {
        throw Exception(name + ": " + check.problem +
                        (check.refusesRestore ? "; nothing restored (--force restores it all the same)" : ""));
      }
      platform::ShowWarning(name + ": " + check.problem + "; restored all the same (--force)");
    }
    MarkRestoreUnfinished(folder);
    extracting = true;
    // Without --path an empty MemberChoice is passed, so no member is filtered out by pattern.
    const std::int64_t files =
        ExtractArchive(scratch.Path(name), form, request.identity, folder, nullptr,
                       patterns ? MembersChosen(*patterns, s.Folder) : MemberChoice());
    MarkRestoreFinished(folder);
    std::printf("Restored %lld files from %s (%lld bytes, md5 %s) into %s\n", static_cast<long long>(files),
                name.c_str(), static_cast<long long>(check.size), LowerAscii(check.digest).c_str(), folder.c_str());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::string message = e.what();
    // Once extraction has begun, the folder and its contents are kept with the unfinished mark.
    // Before that, only a folder made by this call is removed; one that was already there is left
    // alone.
    if (extracting) {
      message = "Restoring " + name + " failed: " + message + "; " + folder +
                " keeps what was restored before the problem, for inspection, marked by " + kUnfinishedMarkName;
    } else if (madeFolder) {
      platform::RemoveEmptyFolder(folder);
    }
    Report(message);
    return 1;
  }
}

}  // namespace kvd
