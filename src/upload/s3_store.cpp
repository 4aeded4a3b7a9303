#include "upload/s3_store.h"

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <optional>
#include <sstream>

#include "digest/md5.h"
#include "digest/sha256.h"
#include "platform/application.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "tools/run_tool.h"
#include "upload/fetch_tail.h"
#include "upload/upload_proof.h"
#include "utils/bounded_number.h"
#include "utils/errors.h"
#include "utils/secret_files.h"
#include "utils/terminate_request.h"
#include "upload/curl_config.h"
#include "utils/text_file.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// A piece of the archive on its own, for curl to send as one part; gone
// with the object, also on a throw.
class PartFile {
 public:
  explicit PartFile(std::string path) : path_(std::move(path)) { platform::RemoveFile(path_); }
  ~PartFile() { platform::RemoveFile(path_); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Unquoted(std::string etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return LowerAscii(etag);
}

// An MD5 in hex, or one of a multipart upload ("HEX-N"): the forms S3
// gives when the ETag is about the content.
bool IsContentEtag(const std::string& etag) {
  const std::size_t dash = etag.find('-');
  const std::string hex = etag.substr(0, dash);
  if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  if (dash == std::string::npos) return true;
  const std::string count = etag.substr(dash + 1);
  return !count.empty() && count.size() <= 5 && count.find_first_not_of("0123456789") == std::string::npos;
}

bool DigestFromHex(const std::string& hex, Md5::Digest& digest) {
  if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return true;
}

// A name directly under the prefix, as ListNames gives them.
bool IsPlainName(const std::string& name) {
  return !name.empty() && !HasControl(name) && name.find('/') == std::string::npos && !HasDotSegment(name);
}

std::string BaseName(const std::string& path) {
  const std::size_t delim = path.find_last_of(std::string("/") + platform::kPathDelim);
  return delim == std::string::npos ? path : path.substr(delim + 1);
}

// The first 64 KiB of a file, for an error answer written there.
std::string ReadSmallFile(const std::string& path) {
  platform::InputFile file;
  if (platform::Failed(file.Open(path))) return {};
  std::string text(64 * 1024, '\0');
  std::size_t count = 0;
  if (platform::Failed(file.Read(text.data(), text.size(), count))) return {};
  text.resize(count);
  return text;
}

}  // namespace

std::int64_t S3PartSizeFor(std::int64_t size, std::int64_t partSize) {
  return std::max(partSize, (size + kMaxS3Parts - 1) / kMaxS3Parts);
}

S3Store::S3Store(S3Config config) : config_(std::move(config)) {}

std::vector<std::string> S3Store::CurlLines(const Request& request) const {
  const int timeout = std::max(1, config_.timeoutSeconds);
  const S3Target& target = config_.target;
  std::string payload = kEmptyPayloadSha256;
  if (!request.uploadFile.empty()) {
    // A file body is guarded by its Content-MD5; hashing it once more for the
    // signature would read the archive twice. Over plain HTTP (loopback only)
    // nothing leaves the machine.
    payload = kUnsignedPayload;
  } else if (!request.body.empty()) {
    const auto digest = Sha256(request.body);
    payload = HexLower(digest.data(), digest.size());
  }
  std::vector<std::string> lines{
      // Only what was configured: no URL globbing, no redirects elsewhere,
      // and the path as written (curl would resolve a "." or ".." in a key
      // and send the request to another one).
      "globoff", "silent", "show-error", "path-as-is",
      CurlOption("proto", target.endpoint.tls ? "=https" : "=http"),
      CurlOption("connect-timeout", std::to_string(std::min(timeout, 30))),
      // A transfer slower than a byte a second for the timeout stands still.
      CurlOption("speed-limit", "1"), CurlOption("speed-time", std::to_string(timeout)),
      CurlOption("aws-sigv4", "aws:amz:" + target.region + ":s3"),
      CurlOption("user", config_.accessKey + ":" + config_.secretKey),
      CurlOption("header", std::string("x-amz-content-sha256: ") + payload),
      CurlOption("url", S3Url(target, request.key, request.query)),
  };
  if (target.endpoint.tls) lines.push_back("tlsv1.2");
  if (!config_.caFile.empty()) lines.push_back(CurlOption("cacert", config_.caFile));
  if (request.method == "HEAD") {
    lines.push_back("head");
  } else if (!request.outputFile.empty()) {
    lines.push_back(CurlOption("output", request.outputFile));
    lines.push_back(CurlOption("dump-header", "-"));
  } else {
    lines.push_back("include");
    if (request.method != "GET" && request.uploadFile.empty()) lines.push_back(CurlOption("request", request.method));
  }
  if (!request.contentMd5.empty()) lines.push_back(CurlOption("header", "Content-MD5: " + request.contentMd5));
  if (!request.uploadFile.empty()) {
    // curl asks for a "100 Continue" before a body above 1 MiB and waits for
    // it: a round trip a part on a far server, and on Ceph's gateway 45 ms in
    // about half the requests (1 ms in the others). The header cannot just
    // go: curl signs an emptied header it then does not send, and the
    // signature is refused. So the body follows at once, as HTTP allows; an
    // early refusal still ends the request.
    lines.push_back(CurlOption("expect100-timeout", "0.001"));
    lines.push_back(CurlOption("upload-file", request.uploadFile));
  } else if (request.method == "POST") {
    // Always a body, if an empty one: some servers want a length on a POST.
    lines.push_back(CurlOption("header", "Content-Type: application/xml"));
    lines.push_back(CurlOption("data-binary", request.body));
  }
  return lines;
}

ToolWatch S3Store::CurlWatch() const {
  ToolWatch watch;
  watch.captureOutput = true;
  watch.stallSeconds = std::max(1, config_.timeoutSeconds);
  return watch;
}

S3Response S3Store::Send(const Request& request, const std::string& failure,
                         std::function<void()> eachCycle) const {
  // The configuration, which holds the keys, is gone once RunCurl returns.
  const ToolRun curl =
      RunCurl(kS3ConfigBase, CurlLines(request), std::max(1, config_.timeoutSeconds), std::move(eachCycle));
  return Judge(request, failure, curl);
}

std::vector<ToolRun> S3Store::RunInTurn(const std::vector<Request>& requests) const {
  const int timeout = std::max(1, config_.timeoutSeconds);
  // The configuration, which holds the keys, is gone once RunCurl returns.
  if (requests.size() == 1) return {RunCurl(kS3ConfigBase, CurlLines(requests.front()), timeout, nullptr)};
  std::vector<std::vector<std::string>> blocks;
  for (const Request& request : requests) blocks.push_back(CurlLines(request));
  return SplitCurlTurns(RunCurl(kS3ConfigBase, CurlInTurn(blocks), timeout, nullptr), requests.size());
}

S3Response S3Store::Judge(const Request& request, const std::string& failure, const ToolRun& curl) const {
  const int timeout = std::max(1, config_.timeoutSeconds);
  const S3Target& target = config_.target;
  int code = 0;
  std::string reason = CurlFailure(
      curl, "the gateway did not answer in time: no reply or progress for " + std::to_string(timeout) +
                " seconds; curl was stopped",
      code);
  if (!reason.empty()) {
    if (const std::string hint = CurlFailureHint(code, reason); !hint.empty()) reason += "; " + hint;
  } else {
    S3Response response = ParseS3Response(curl.output);
    if (!request.outputFile.empty() && (response.status < 200 || response.status >= 300)) {
      // The error's text went where the object would have.
      response.body = ReadSmallFile(request.outputFile);
    }
    if (response.status >= 200 && response.status < 300) {
      // A completed multipart upload can still fail: S3 then says so in a
      // 200 answer's body.
      const S3Error late = S3ErrorOf(response.body);
      if (late.code.empty()) return response;
      reason = DescribeS3Failure(response.status, late, target);
    } else if (response.status == 0) {
      reason = "the gateway's answer was no HTTP answer";
    } else {
      reason = DescribeS3Failure(response.status, S3ErrorOf(response.body), target);
    }
  }
  reason = failure + ": " + WithoutSecret(reason, config_.secretKey);
  if (curl.started && !curl.stalled && ParseS3Response(curl.output).status == 404 && !request.key.empty()) {
    throw RemoteFileMissing(reason);
  }
  throw ToolStepError(reason);
}

void S3Store::KnowDigest(const std::string& file, const std::string& md5Hex) {
  knownFile_ = file;
  knownDigest_ = md5Hex;
}

S3Store::Uploaded S3Store::PutSingle(const std::string& archive, const Request& head) {
  Md5::Digest digest{};
  if (archive == knownFile_ && DigestFromHex(knownDigest_, digest)) {
    // Taken while the archive was written.
  } else {
    Md5 md5;
    md5.UpdateFromFile(archive);
    digest = md5.Final();
  }
  Send({"PUT", head.key, "", archive, "", Base64Of(digest.data(), digest.size())}, "Upload failed");
  return {HexLower(digest.data(), digest.size()), RunInTurn({head}).front()};
}

S3Store::Uploaded S3Store::PutMultipart(const std::string& archive, std::int64_t size, const Request& head) {
  const std::string& key = head.key;
  const std::int64_t partSize = S3PartSizeFor(size, config_.partSize);
  platform::InputFile in;
  if (platform::Failed(in.Open(archive))) throw FileOpenError(archive);
  // kS3PartsAtOnce curls send parts side by side, each from a part file
  // with a configuration of its own, while one more part is cut and
  // digested: a gateway takes a part at a time more slowly than one long
  // PUT, and one part waiting for the last's answer would leave it idle.
  constexpr int kSlots = kS3PartsAtOnce + 1;
  std::vector<std::unique_ptr<PartFile>> slots;
  for (int slot = 0; slot < kSlots; ++slot) {
    slots.push_back(std::make_unique<PartFile>(archive + ".s3part" + std::to_string(slot + 1)));
  }
  auto prepare = [&in, &slots](int slot, std::int64_t length) {
    Md5 md5;
    platform::OutputFile out;
    const std::string& path = slots[slot]->path();
    platform::RemoveFile(path);
    if (platform::Failed(out.Open(path, platform::OpenMode::kCreateNewOwnerOnly))) {
      throw ToolStepError("Upload failed: cannot write the part file " + path);
    }
    std::vector<char> buffer(1 << 20);
    for (std::int64_t done = 0; done < length;) {
      StopIfTerminating();
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(buffer.size(), length - done));
      std::size_t got = 0;
      if (platform::Failed(in.Read(buffer.data(), want, got)) || got != want) {
        throw ToolStepError("Upload failed: the archive could not be read to its end");
      }
      md5.Update(buffer.data(), got);
      if (platform::Failed(out.Write(buffer.data(), got))) {
        throw ToolStepError("Upload failed: cannot write the part file " + path);
      }
      done += static_cast<std::int64_t>(got);
    }
    if (platform::Failed(out.Close())) throw ToolStepError("Upload failed: cannot write the part file " + path);
    return md5.Final();
  };
  const int count = static_cast<int>((size + partSize - 1) / partSize);
  auto lengthOf = [&](int index) { return std::min(partSize, size - index * partSize); };
  std::vector<std::array<std::uint8_t, 16>> digests(count);
  std::vector<std::string> etags(count);
  std::vector<int> slotOf(count, -1);
  std::vector<bool> busy(kSlots, false);  // a part file being cut, or sent
  auto freeSlot = [&busy] {
    const auto slot = std::find(busy.begin(), busy.end(), false) - busy.begin();
    busy[slot] = true;
    return static_cast<int>(slot);
  };
  // The first part is cut while the upload is begun.
  slotOf[0] = freeSlot();
  std::future<Md5::Digest> next = std::async(std::launch::async, prepare, slotOf[0], lengthOf(0));
  const S3Response begun = Send({"POST", key, S3Query({{"uploads", ""}}), "", "", ""}, "Upload failed");
  const std::vector<std::string> ids = XmlValues(begun.body, "UploadId");
  if (ids.empty() || ids.front().empty()) {
    throw ToolStepError("Upload failed: the gateway started a multipart upload but named no upload id");
  }
  const std::string uploadId = ids.front();
  try {
    auto partRequest = [&](int index) {
      const Md5::Digest& digest = digests[index];
      return Request{"PUT", key, S3Query({{"partNumber", std::to_string(index + 1)}, {"uploadId", uploadId}}),
                     slots[slotOf[index]]->path(), "", Base64Of(digest.data(), digest.size())};
    };
    auto partFailure = [](int index) { return "Upload failed (part " + std::to_string(index + 1) + ")"; };
    // Each curl's configuration, by its part file's slot, while it runs.
    std::vector<std::unique_ptr<CurlConfigFile>> configs(kSlots);
    // Destroyed first, also on a throw: every curl still sending is
    // stopped before its configuration and part file go.
    ToolGroup group(CurlWatch());
    int started = 0;
    for (int done = 0; done < count;) {
      if (started < count && static_cast<int>(group.Running()) < kS3PartsAtOnce) {
        const int index = started++;
        digests[index] = next.get();
        if (started < count) {
          slotOf[started] = freeSlot();
          next = std::async(std::launch::async, prepare, slotOf[started], lengthOf(started));
        }
        const Request part = partRequest(index);
        std::unique_ptr<CurlConfigFile>& config = configs[slotOf[index]];
        config = std::make_unique<CurlConfigFile>(kS3ConfigBase, CurlLines(part), slotOf[index] + 1);
        ToolRun notStarted;
        if (!group.Start(index, {platform::ToolRole::kCurl, config->Arguments()}, notStarted)) {
          config.reset();
          Judge(part, partFailure(index), notStarted);
        }
        continue;
      }
      const auto [index, run] = group.Next();
      configs[slotOf[index]].reset();
      const S3Response put = Judge(partRequest(index), partFailure(index), run);
      busy[slotOf[index]] = false;
      const auto etag = put.headers.find("etag");
      if (etag == put.headers.end()) {
        throw ToolStepError("Upload failed: the gateway gave part " + std::to_string(index + 1) + " no ETag");
      }
      etags[index] = etag->second;
      ++done;
    }
    const Request complete{"POST", key, S3Query({{"uploadId", uploadId}}), "", CompleteMultipartBody(etags), ""};
    // The HEAD goes on the completion's connection. Judged by Store: a
    // completed upload is not aborted, however its HEAD ends.
    std::vector<ToolRun> runs = RunInTurn({complete, head});
    Judge(complete, "Upload failed", runs[0]);
    return {MultipartEtag(digests), std::move(runs[1])};
  } catch (const RunTerminated&) {
    // The run stops, but an open upload keeps its parts, billed, until
    // someone aborts it. The curls sending parts are stopped by now.
    AbortMultipart(key, uploadId, true);
    throw;
  } catch (const Exception&) {
    AbortMultipart(key, uploadId, false);
    throw;
  }
}

void S3Store::AbortMultipart(const std::string& key, const std::string& uploadId, bool stopping) {
  const Request abort{"DELETE", key, S3Query({{"uploadId", uploadId}}), "", "", ""};
  const std::string failure = "Aborting the multipart upload failed";
  try {
    if (stopping) {
      Judge(abort, failure, RunWhileStopping(abort));
    } else {
      Send(abort, failure);
    }
  } catch (const RemoteFileMissing&) {
    // No such upload: it was completed, or aborted, before its answer came.
  } catch (const RunTerminated&) {
    if (!stopping) AbortMultipart(key, uploadId, true);
    throw;
  } catch (const Exception& e) {
    platform::ShowWarning(std::string(e.what()) + "; its parts stay in the bucket until a lifecycle rule or "
                          "an abort of upload " + uploadId + " removes them");
  }
}

ToolRun S3Store::RunWhileStopping(const Request& request) const {
  std::vector<std::string> lines = CurlLines(request);
  lines.push_back(CurlOption("max-time", std::to_string(kS3AbortOnStopSeconds)));
  const CurlConfigFile config(kS3ConfigBase, lines);
  ToolWatch watch = CurlWatch();
  watch.despiteTerminateRequest = true;
  // curl keeps its own time; this stops one that does not.
  watch.totalSeconds = kS3AbortOnStopSeconds + 1;
  return RunTool({platform::ToolRole::kCurl, config.Arguments()}, watch);
}

CopyProof S3Store::Store(const std::string& archive, std::int64_t localSize) {
  const std::string name = BaseName(archive);
  if (HasControl(name)) throw ToolStepError("Upload failed: the archive name holds a control character");
  const std::string key = config_.prefix + name;
  const Request headRequest{"HEAD", key, "", "", "", ""};
  const Uploaded uploaded = localSize > config_.partSize ? PutMultipart(archive, localSize, headRequest)
                                                         : PutSingle(archive, headRequest);
  const std::string& expected = uploaded.etag;
  const S3Response head = Judge(headRequest, "Upload failed", uploaded.head);
  const auto length = head.headers.find("content-length");
  if (length == head.headers.end()) throw ToolStepError("Upload failed: the gateway's HEAD of " + key + " shows no size");
  const BoundedNumber stored = ParseBoundedNumber(length->second);
  if (!stored.value) {
    throw ToolStepError("Upload failed: the gateway's size of " + key + " \"" + length->second + "\" is refused (" +
                        stored.refusal + ")");
  }
  CheckStoredSize(*stored.value, localSize);
  const auto etagHeader = head.headers.find("etag");
  const std::string etag = etagHeader == head.headers.end() ? std::string() : Unquoted(etagHeader->second);
  if (etag == expected) return CopyProof::kContent;
  const auto encryption = head.headers.find("x-amz-server-side-encryption");
  if (!IsContentEtag(etag) || encryption != head.headers.end()) {
    const std::string why = encryption != head.headers.end()
                                ? "the object is encrypted by the server (" + encryption->second + ")"
                                : "it is no MD5 of the content";
    platform::ShowWarning("the server's ETag \"" + etag + "\" of " + key + " cannot prove the content (" + why +
                          "); the copy counts on its size alone");
    return CopyProof::kSize;
  }
  throw ToolStepError("Upload failed: the server's ETag of " + key + " is " + etag + ", the archive's is " + expected);
}

std::vector<std::string> S3Store::ListNames() {
  std::vector<std::string> names;
  std::string token;
  // Each page is bounded (the launcher keeps 256 KiB of an answer), and a
  // gateway that kept saying "more" is not followed for ever.
  for (int page = 0; page < 10000; ++page) {
    std::vector<std::pair<std::string, std::string>> query{
        {"list-type", "2"}, {"max-keys", "200"}, {"prefix", config_.prefix}};
    if (!token.empty()) query.emplace_back("continuation-token", token);
    const S3Response list = Send({"GET", "", S3Query(query), "", "", ""}, "Listing the bucket failed");
    for (const std::string& key : XmlValues(list.body, "Key")) {
      if (!key.starts_with(config_.prefix)) continue;
      const std::string name = key.substr(config_.prefix.size());
      if (!name.empty() && name.find('/') == std::string::npos) names.push_back(name);
    }
    const std::vector<std::string> truncated = XmlValues(list.body, "IsTruncated");
    const std::vector<std::string> next = XmlValues(list.body, "NextContinuationToken");
    if (truncated.empty() || truncated.front() != "true") return names;
    if (next.empty() || next.front().empty() || next.front() == token) {
      throw ToolStepError("Listing the bucket failed: the gateway said there is more but gave no way on");
    }
    token = next.front();
  }
  throw ToolStepError("Listing the bucket failed: more than 10000 pages");
}

void S3Store::Remove(const std::string& name) {
  const std::string failure = "Removing " + name + " failed";
  if (!IsPlainName(name)) throw ToolStepError(failure + ": not a plain name");
  Send({"DELETE", config_.prefix + name, "", "", "", ""}, failure);
}

std::int64_t S3Store::Fetch(const std::string& name, const FetchSink& sink) {
  const std::string failure = "Fetching " + name + " failed";
  if (!IsPlainName(name)) throw ToolStepError(failure + ": not a plain name");
  FetchTail tail(sink);
  Request request{"GET", config_.prefix + name, "", "", "", ""};
  request.outputFile = sink.file;
  const S3Response got = Send(request, failure, [&tail] { tail.CatchUp(); });
  const std::int64_t received = tail.Finish();
  if (received < 0) throw ToolStepError(failure + ": the fetched file cannot be read");
  const auto length = got.headers.find("content-length");
  const BoundedNumber size = ParseBoundedNumber(length == got.headers.end() ? std::string() : length->second);
  if (!size.value) throw ToolStepError(failure + ": the gateway's answer shows no size");
  if (*size.value != received) {
    throw ToolStepError(failure + ": " + std::to_string(received) + " of the " + std::to_string(*size.value) +
                        " bytes the gateway holds arrived");
  }
  return received;
}

void S3Store::CheckAccess() {
  Send({"GET", "", S3Query({{"list-type", "2"}, {"max-keys", "1"}, {"prefix", config_.prefix}}), "", "", ""},
       "Bucket access failed");
}

}  // namespace kvd
