// The figures of one complete run that the tests of its summary line and
// of its metrics file both describe: three files, 5013 bytes read, a
// 980-byte archive, one warning, 4.75 s.
#pragma once

#include "app/run_summary.h"

namespace kvd::test {

inline RunFigures GoodRun() {
  RunFigures f;
  f.files = 3;
  f.readBytes = 5013;
  f.archiveBytes = 980;
  f.warnings = 1;
  f.startedAt = 1797546600.5;
  f.endedAt = 1797546605.25;
  f.seconds = 4.75;
  f.complete = true;
  return f;
}

}  // namespace kvd::test
