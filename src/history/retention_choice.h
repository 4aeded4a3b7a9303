// Retention's choice: which archives of this backup may go, by their names
// alone. Only names of exactly this backup's form count: "YYYY.MM.DD-" +
// backup name + archive suffix (".tar.gz", ".tar.gz.age", ...). Everything
// else in a folder (partial uploads, other backups whose name shares a
// prefix, files a user put there) is never counted. Age is the date in the
// name: file times change with copies and restores and prove nothing. A
// name dated after tonight (a clock that once ran ahead, a hostile listing)
// would stay the newest for ever and push a real archive out every night,
// so while one exists nothing goes.
#pragma once

#include <string>
#include <vector>

namespace kvd {

// The endings of the archives kvd makes, whatever the settings are now.
inline const std::vector<std::string> kArchiveSuffixes = {".tar.gz", ".tar.zst", ".tar.gz.age", ".tar.zst.age"};

// The date of an archive name of this backup, as YYYYMMDD; 0 when the name
// is not exactly "YYYY.MM.DD-" + backupName + suffix with a real date.
int ArchiveNameDate(const std::string& name, const std::string& backupName,
                    const std::string& suffix);

// Of the names in one folder, those to remove so that the newest `keep`
// archives of this backup stay, ordered oldest first. `current` (the
// archive just made, a bare name) always stays, whatever keep says, and
// counts as one of them. keep <= 0 removes nothing, and so does a folder
// holding an archive of this backup dated after `current`.
std::vector<std::string> ArchivesToRemove(const std::vector<std::string>& names,
                                          const std::string& backupName,
                                          const std::string& suffix, const std::string& current,
                                          int keep);

// The archives of this backup dated after `current`, in name order.
std::vector<std::string> ArchivesDatedAfter(const std::vector<std::string>& names,
                                            const std::string& backupName, const std::string& suffix,
                                            const std::string& current);

// The list file that was written for an archive of this backup: the same
// dated stem with ".txt".
std::string ListFileOfArchive(const std::string& archiveName, const std::string& suffix);

// The digest file beside an archive (NAME.md5), which goes with it and is
// never counted as an archive itself.
std::string DigestFileOfArchive(const std::string& archiveName);

}  // namespace kvd
