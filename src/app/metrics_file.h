// The run's figures for a dashboard: a file in Prometheus' text exposition
// format, as node_exporter's textfile collector reads it, replaced whole
// after every run (also a failed or stopped one).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/run_summary.h"

namespace kvd {

// The file's text. lastSuccess is when this backup last ended complete:
// this run's end when it did, else what the previous file said (0: never).
std::string MetricsText(const std::string& backupName, const RunFigures& figures, double lastSuccess);

// The last success time a previous file holds for this backup; nothing when
// it holds none that can be read.
std::optional<double> LastSuccessIn(std::string_view text, const std::string& backupName);

// Writes the file at path through a temporary file in the same folder that
// is then renamed over it, so a reader never sees half a file; readable by
// all (it holds no secret). Returns why it could not be written, or "".
std::string WriteMetricsFile(const std::string& path, const std::string& backupName,
                             const RunFigures& figures);

// For kvd --check: whether a run could write the file, tried with the
// temporary file alone, which is removed again. Returns the problem or "".
std::string MetricsFileProblem(const std::string& path);

}  // namespace kvd
