// The S3 requests as curl sends them, and what comes back. Every quirk of
// signing through curl's --aws-sigv4 lives here, so the store above only
// says which request it wants:
//
//   - curl (7.88) sends no x-amz-content-sha256 header, which a gateway
//     checking signatures needs: every request carries one, UNSIGNED-PAYLOAD
//     for a file body over TLS, else the real SHA-256 of the body;
//   - curl signs the query in the order written, and S3 sorts it: queries
//     are built already sorted;
//   - curl signs a parameter without "=" wrongly: every parameter has one
//     ("uploads=", never "uploads").
//
// Pure text work: nothing here runs curl or touches a file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvd {

// Where the bucket lives, as [s3] endpoint says it: scheme, host, port.
struct S3Endpoint {
  bool tls = true;
  std::string host;  // a name, an IPv4 address or an IPv6 address without brackets
  int port = 443;
};

// "https://host[:port]" (or "http://" for a loopback host only), nothing
// after the authority but an optional "/". Returns nothing and sets why
// when the text is no such endpoint.
std::optional<S3Endpoint> ParseS3Endpoint(const std::string& text, std::string& why);

// True for localhost, 127.0.0.0/8 and ::1.
bool IsLoopbackHost(const std::string& host);

struct S3Target {
  S3Endpoint endpoint;
  std::string region = "us-east-1";
  std::string bucket;
  bool pathStyle = true;  // false: the bucket is part of the host name
};

// Percent-encoding by S3's rules: everything but A-Z a-z 0-9 - . _ ~ is
// encoded (upper-case hex); "/" stays when keepSlash.
std::string S3Encode(std::string_view text, bool keepSlash);

// Whether a "/"-separated path holds a "." or ".." segment: curl (and many
// a proxy) resolves those, so the request would reach another key, or
// another bucket.
bool HasDotSegment(std::string_view path);

// The query of a request, sorted by name as S3 signs it, every parameter
// written "name=value" (an empty value too). Names and values are encoded.
std::string S3Query(std::vector<std::pair<std::string, std::string>> parameters);

// The URL of an object key (empty: the bucket itself) with a query made by
// S3Query (empty: none).
std::string S3Url(const S3Target& target, const std::string& key, const std::string& query = {});

// The SHA-256 of an empty body, for requests that send none.
inline constexpr char kEmptyPayloadSha256[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";

// Lower-case hexadecimal of bytes.
std::string HexLower(const std::uint8_t* data, std::size_t size);

// The ETag S3 gives an object assembled from parts: the MD5 of the parts'
// binary MD5s, "-", the part count.
std::string MultipartEtag(const std::vector<std::array<std::uint8_t, 16>>& partDigests);

// The XML that completes a multipart upload from its parts' ETags (quoted as
// the server gave them).
std::string CompleteMultipartBody(const std::vector<std::string>& partEtags);

// One HTTP answer as curl prints it with --include: the last status block
// (a "100 Continue" before it is passed over), its headers by lower-case
// name, and the body after it.
struct S3Response {
  int status = 0;  // 0: no status line found
  std::map<std::string, std::string> headers;
  std::string body;
};
S3Response ParseS3Response(std::string_view output);

// The text of every <tag>...</tag> in an XML body, in order, entities
// decoded. Enough for S3's flat answers; nested tags of the same name do
// not occur in them.
std::vector<std::string> XmlValues(std::string_view body, std::string_view tag);

// The Code and Message of an S3 error body (empty when it is none).
struct S3Error {
  std::string code;
  std::string message;
};
S3Error S3ErrorOf(std::string_view body);

// What an admin reads besides curl's own message (its words, with code,
// the number in them) where curl failed: empty where those words say it
// all. A connection the gateway dropped (curl's 35 in the handshake, 52,
// 55, 56) is named as such, never blamed on TLS or the certificate.
std::string CurlFailureHint(int code, std::string_view message);

// What a user reads for a failed request: the S3 code and message, the HTTP
// status, and for the codes an admin can act on what to do ("the clock is
// wrong", "check [s3] secret_key", ...).
std::string DescribeS3Failure(int status, const S3Error& error, const S3Target& target);

}  // namespace kvd
