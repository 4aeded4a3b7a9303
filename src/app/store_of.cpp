/*
 * Picks the upload client from judged settings; refusals are checked first, so a refused [s3]
 * never falls back to the [ftp] server.
 */
#include "app/store_of.h"

#include "app/s3_settings.h"
#include "upload/s3_store.h"
#include "utils/errors.h"

namespace kvd {

std::unique_ptr<RemoteStore> StoreOf(const RunSettings& s) {
  for (const SettingRefusal& refusal : s.Refusals) {
    if (refusal.section == "ftp" || refusal.section == "s3") throw Exception(refusal.message);
  }
  if (s.S3Upload) return std::make_unique<S3Store>(s.S3Upload->store);
  return MakeRemoteStore(RemoteSettings(s));
}

}  // namespace kvd
