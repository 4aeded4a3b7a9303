// Object storage: the archive goes to an S3 bucket (AWS, Ceph, MinIO, B2,
// Wasabi, R2, ...) through the curl tool and its SigV4 signing, started by
// the launcher like every outside tool (stall bound, terminate request).
//
// Each request is one run of curl on a configuration file that holds the
// keys; it is owner-only and exists only while curl runs, also on a throw,
// so no key reaches a command line or outlives the request.
//
//   S3Store store(config);
//   store.Store("archive/NAME", size);   // PREFIX/NAME, proven by HEAD: size and ETag
//   for (auto& name : store.ListNames()) ... store.Remove(name);
//
// An archive up to partSize goes in one PUT with its Content-MD5; a larger
// one as a multipart upload whose every part carries its Content-MD5, a few
// parts at once, and which is aborted when anything fails (every curl still
// sending stopped first), so the bucket lists no half upload; after a
// terminate request too, by one abort of at most kS3AbortOnStopSeconds. The HEAD that
// proves a multipart upload follows its completion in the same curl, over
// the same connection.
// A PUT replaces an object at once, so there is no ".part" name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/run_tool.h"
#include "upload/remote_store.h"
#include "upload/s3_request.h"

namespace kvd {

inline constexpr std::int64_t kDefaultS3PartSize = 64LL << 20;
inline constexpr std::int64_t kMinS3PartSize = 5LL << 20;
// S3 takes at most this many parts for one object.
inline constexpr std::int64_t kMaxS3Parts = 10000;
// The parts of a multipart upload sent side by side, each by a curl of its own.
inline constexpr int kS3PartsAtOnce = 2;
// How long the abort of an open upload may take once a terminate request
// came: the run must still end within seconds.
inline constexpr int kS3AbortOnStopSeconds = 4;

struct S3Config {
  S3Target target;
  std::string prefix;  // empty, or a folder-like prefix ending in "/"
  std::string accessKey;
  std::string secretKey;
  std::string caFile;  // empty: the system's certificates
  std::int64_t partSize = kDefaultS3PartSize;
  int timeoutSeconds = 120;
};

// The size of each part of a multipart upload of size bytes: partSize, or
// more when that would make more than kMaxS3Parts parts.
std::int64_t S3PartSizeFor(std::int64_t size, std::int64_t partSize);

class S3Store final : public RemoteStore {
 public:
  explicit S3Store(S3Config config);

  // The MD5 (hex) the run took of file while writing it, so a single PUT
  // need not read the archive once more for its Content-MD5. Should the
  // file have changed since, the gateway refuses it (BadDigest).
  void KnowDigest(const std::string& file, const std::string& md5Hex) override;

  // Raises ToolStepError "Upload failed: REASON". The copy counts when the
  // HEAD of the object shows the local size and, as its ETag, the MD5 kvd
  // computed (of the file, or of the parts for a multipart upload): kContent.
  // An ETag of another form (server-side encryption) counts on the size
  // alone, with a warning that says so: kSize.
  CopyProof Store(const std::string& archive, std::int64_t localSize) override;
  // The names directly under the prefix (no deeper "folders").
  std::vector<std::string> ListNames() override;
  void Remove(const std::string& name) override;
  // Lists the prefix: proves the endpoint, the certificate, the keys, the
  // clock and the bucket at once. Changes nothing.
  void CheckAccess() override;
  // A GET of the object into sink's file; proven by the Content-Length of
  // the answer. A missing key (404) raises RemoteFileMissing.
  std::int64_t Fetch(const std::string& name, const FetchSink& sink) override;

 private:
  struct Request {
    std::string method;  // GET, PUT, POST, DELETE, HEAD
    std::string key;     // empty: the bucket
    std::string query;   // made by S3Query
    std::string uploadFile;  // a file as the body
    std::string body;        // else a text body (empty: none)
    std::string contentMd5;  // base64, for a body
    std::string outputFile;  // the answer's body goes there, its headers to the response

    // Most requests want no output file; a constructor lets them leave it out.
    Request(std::string m, std::string k, std::string q, std::string upload, std::string b, std::string md5,
            std::string output = {})
        : method(std::move(m)), key(std::move(k)), query(std::move(q)), uploadFile(std::move(upload)),
          body(std::move(b)), contentMd5(std::move(md5)), outputFile(std::move(output)) {}
  };
  // Runs curl once; raises ToolStepError(failure + ": " + reason) when curl
  // fails or the server answers with another status than 2xx. eachCycle is
  // the caller's work while curl runs (ToolWatch).
  S3Response Send(const Request& request, const std::string& failure,
                  std::function<void()> eachCycle = nullptr) const;
  // The configuration lines of curl for a request (they hold the keys).
  std::vector<std::string> CurlLines(const Request& request) const;
  // How every curl is watched: its output read, the stall bound of [s3] timeout.
  ToolWatch CurlWatch() const;
  // What a finished curl brought: the answer, or the raise Send describes.
  S3Response Judge(const Request& request, const std::string& failure, const ToolRun& curl) const;
  // Runs curl once for the requests in turn (CurlInTurn; one alone as Send
  // runs it); one run each, for Judge.
  std::vector<ToolRun> RunInTurn(const std::vector<Request>& requests) const;
  // An upload done, and what is left to prove it: the ETag kvd expects, and
  // the HEAD's run, not judged yet.
  struct Uploaded {
    std::string etag;
    ToolRun head;
  };
  Uploaded PutSingle(const std::string& archive, const Request& head);
  Uploaded PutMultipart(const std::string& archive, std::int64_t size, const Request& head);
  // Warns, naming the upload, where the abort fails. stopping: after a
  // terminate request, bounded by kS3AbortOnStopSeconds.
  void AbortMultipart(const std::string& key, const std::string& uploadId, bool stopping);
  // Runs curl once for request although a terminate request came, for at
  // most kS3AbortOnStopSeconds.
  ToolRun RunWhileStopping(const Request& request) const;

  S3Config config_;
  std::string knownFile_, knownDigest_;
};

}  // namespace kvd
