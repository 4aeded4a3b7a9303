/*
 * Turns the raw [s3] texts into the settings an upload runs with. An empty bucket switches the
 * whole section off; otherwise each value is checked in a fixed order and the first bad one
 * throws, so a second mistake shows only once the first is corrected. Optional keys left empty
 * keep their defaults. The log's destination line is built separately, straight from the raw
 * texts.
 */
#include "app/s3_settings.h"

#include <algorithm>

#include "utils/bounded_number.h"
#include "utils/errors.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// Being noreturn, it lets callers dereference an optional right after "if (!x) Refuse(...)".
[[noreturn]] void Refuse(const std::string& key, const std::string& what) {
  throw Exception("[s3] " + key + " " + what);
}

// A whole number within [low, high], digits only, at most 12 of them.
std::optional<std::int64_t> Number(const std::string& text, std::int64_t low, std::int64_t high) {
  const BoundedNumber n = ParseBoundedNumber(text);
  if (text.size() > 12 || !n.value || *n.value < low || *n.value > high) return std::nullopt;
  return n.value;
}

}  // namespace

std::optional<std::int64_t> SizeFromText(const std::string& text) {
  const std::string t = FoldedWord(text);
  // Splits at the first non-digit: "64 MiB" gives "64" and "mib", so 64 * 1048576 = 67108864.
  // Digits alone leave the unit empty, which means bytes. "1.5GiB" leaves ".5gib", which matches
  // no unit, so fractions give nothing.
  const std::size_t digits = t.find_first_not_of("0123456789");
  const std::string number = t.substr(0, digits);
  const std::string unit = digits == std::string::npos ? std::string() : Trim(t.substr(digits));
  static const std::pair<const char*, std::int64_t> kUnits[] = {
      {"", 1},          {"b", 1},
      {"kib", 1LL << 10}, {"mib", 1LL << 20}, {"gib", 1LL << 30},
      {"kb", 1000},     {"mb", 1000000},    {"gb", 1000000000}};
  const std::optional<std::int64_t> n = Number(number, 0, 1LL << 40);
  if (!n) return std::nullopt;
  for (const auto& [name, factor] : kUnits) {
    if (unit == name) return *n * factor;
  }
  return std::nullopt;
}

std::optional<S3Settings> JudgeS3Settings(const S3Texts& t) {
  if (t.bucket.empty()) return std::nullopt;
  S3Settings s;
  S3Config& c = s.store;
  const std::string& b = t.bucket;
  if (b.size() < 3 || b.size() > 63 ||
      b.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") != std::string::npos) {
    Refuse("bucket", "\"" + b + "\" is no bucket name: 3 to 63 letters, digits, dots and hyphens");
  }
  c.target.bucket = b;
  if (t.endpoint.empty()) {
    Refuse("endpoint", "is missing: write https://HOST[:PORT] (AWS: https://s3.REGION.amazonaws.com, "
                       "MinIO or Ceph: https://HOST:PORT of the gateway)");
  }
  std::string why;
  const std::optional<S3Endpoint> endpoint = ParseS3Endpoint(t.endpoint, why);
  if (!endpoint) Refuse("endpoint", "\"" + t.endpoint + "\" is refused: " + why);
  c.target.endpoint = *endpoint;
  // The default is filled in before the check, so only a region that was written can be refused.
  // Upper case is refused, not folded.
  c.target.region = t.region.empty() ? "us-east-1" : t.region;
  if (c.target.region.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
    Refuse("region", "\"" + t.region + "\" is no region name (such as us-east-1 or eu-central-1)");
  }
  const std::string style = LowerAscii(t.pathStyle);
  if (style.empty() || style == "yes") {
    c.target.pathStyle = true;
  } else if (style == "no") {
    c.target.pathStyle = false;
    // Stricter than the bucket check above, because a host name ignores letter case and holds no
    // underscore, and a dot would add a label that a wildcard certificate does not cover.
    if (b.find_first_of("._ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
      Refuse("path_style", "no needs a bucket name of lower-case letters, digits and hyphens (it becomes a host name)");
    }
  } else {
    Refuse("path_style", "\"" + t.pathStyle + "\" is refused: write yes or no");
  }
  // "host1", "host1/" and "/host1/" all mean the folder host1/.
  std::string prefix = t.prefix;
  while (prefix.starts_with("/")) prefix.erase(0, 1);
  while (prefix.ends_with("/")) prefix.pop_back();
  if (prefix.find("//") != std::string::npos) Refuse("prefix", "\"" + t.prefix + "\" holds an empty folder (\"//\")");
  // "../other" would reach another bucket, "./host1" a folder the listing
  // never looks in.
  if (HasDotSegment(prefix)) {
    Refuse("prefix", "\"" + t.prefix + "\" holds a \".\" or \"..\" folder, which would put the archive "
                     "elsewhere: name the folders themselves");
  }
  // The closing slash keeps a listing by prefix inside the folder: "host1" alone would also match
  // "host10/". An empty prefix stays empty, since a lone "/" would become part of the object
  // names.
  c.prefix = prefix.empty() ? std::string() : prefix + "/";
  if (t.accessKey.empty()) Refuse("access_key", "is missing");
  if (t.secretKey.empty()) Refuse("secret_key", "is missing");
  // In curl's user:password form the first colon ends the user, so one in the access key would
  // shift its rest into the secret.
  if (t.accessKey.find(':') != std::string::npos) Refuse("access_key", "must not hold a colon");
  c.accessKey = t.accessKey;
  c.secretKey = t.secretKey;
  c.caFile = t.caFile;
  if (!t.partSize.empty()) {
    const std::optional<std::int64_t> size = SizeFromText(t.partSize);
    if (!size) Refuse("part_size", "\"" + t.partSize + "\" is no size: write bytes or a number with MiB, such as 64MiB");
    // Units matter at this edge: 5MB is 5000000 bytes and falls below 5MiB, which is 5242880.
    if (*size < kMinS3PartSize) Refuse("part_size", "\"" + t.partSize + "\" is below the 5MiB S3 allows for a part");
    if (*size > (5LL << 30)) Refuse("part_size", "\"" + t.partSize + "\" is above the 5GiB S3 allows for a part");
    c.partSize = *size;
  }
  if (!t.keep.empty()) {
    // A mistyped number must never mean "remove more": refused, not guessed.
    const std::optional<std::int64_t> keep = Number(t.keep, 0, 100000);
    if (!keep) Refuse("keep", "\"" + t.keep + "\" is refused: write a whole number, 0 to keep all");
    // The range check above caps the value at 100000, so the cast to int loses nothing.
    s.keep = static_cast<int>(*keep);
  }
  if (!t.timeout.empty()) {
    const std::optional<std::int64_t> timeout = Number(t.timeout, 1, 86400);
    if (!timeout) Refuse("timeout", "\"" + t.timeout + "\" is refused: write the seconds, 1 or more");
    c.timeoutSeconds = static_cast<int>(*timeout);
  }
  return s;
}

std::string S3Destination(const S3Texts& t) {
  std::string prefix = t.prefix;
  while (prefix.starts_with("/")) prefix.erase(0, 1);
  if (!prefix.empty() && !prefix.ends_with("/")) prefix += "/";
  return "s3://" + t.bucket + "/" + prefix + " at " + t.endpoint;
}

}  // namespace kvd
