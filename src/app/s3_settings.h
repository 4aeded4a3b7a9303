// The [s3] section: when it names a bucket, the archive goes to object
// storage instead of the [ftp] server. Its values are judged here, once,
// before anything is sent; each refusal names the key and what to write.
// A control character in any of them is refused before, with the others
// that reach curl's configuration (ReadRunSettings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "upload/s3_store.h"

namespace kvd {

// The section's texts as written (trimmed; read by the settings' key
// table); bucket empty: no S3.
struct S3Texts {
  std::string endpoint, region, bucket, prefix, accessKey, secretKey, caFile, pathStyle, partSize, keep,
      timeout;
};

// A size as part_size takes it: bytes, or a number with KiB, MiB, GiB (or
// KB, MB, GB: powers of ten). Nothing for any other text.
std::optional<std::int64_t> SizeFromText(const std::string& text);

struct S3Settings {
  S3Config store;
  int keep = 0;  // archives kept under the prefix; 0 keeps all
};

// Nothing when no bucket is set. Raises Exception ("[s3] KEY ...: what to
// write") for an unknown or missing value.
std::optional<S3Settings> JudgeS3Settings(const S3Texts& texts);

// "s3://BUCKET/PREFIX at ENDPOINT", for the log line of the upload.
std::string S3Destination(const S3Texts& texts);

}  // namespace kvd
