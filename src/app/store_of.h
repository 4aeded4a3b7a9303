// The one place a remote store is made, for the run and for every command:
// the bucket when [s3] names one, else the [ftp] server's client.
#pragma once

#include <memory>

#include "app/settings.h"
#include "upload/remote_store.h"

namespace kvd {

// A transport that cannot work (a refusal of [ftp] or [s3]) raises
// Exception with its message, as it stops a run.
std::unique_ptr<RemoteStore> StoreOf(const RunSettings& settings);

}  // namespace kvd
