/*
 * Pins the exact text exchanged with an S3 gateway through curl, in both directions. Going out, a
 * parsed S3Endpoint sits in an S3Target, from which S3Url builds the address, with a query in the
 * form S3Query writes. Coming back, ParseS3Response splits curl's output into status, headers and
 * body, S3ErrorOf reads the body, and DescribeS3Failure turns the result into advice. Multipart
 * bodies and ETags, and hints for curl's own failures, are checked on fixed strings as well.
 */
#include "upload/s3_request.h"

#include <gtest/gtest.h>

#include "digest/md5.h"

namespace kvd {
namespace {

// Plain http passes only for a loopback host, and the whole host must match:
// "127.0.0.1.evil.example" merely begins like one. The scheme is read in any case, brackets come
// off an IPv6 host, and a missing port becomes 443 or 80 by scheme. A lone trailing slash is
// accepted, a path is not. In refused rows only the text and the false "ok" count.
TEST(S3Endpoint, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* text;
    bool ok;
    bool tls;
    const char* host;
    int port;
  } cases[] = {
      {"https://s3.eu-central-1.amazonaws.com", true, true, "s3.eu-central-1.amazonaws.com", 443},
      {"https://minio.lan:9000/", true, true, "minio.lan", 9000},
      {"HTTPS://[2001:db8::1]:7480", true, true, "2001:db8::1", 7480},
      {"http://127.0.0.1:7480", true, false, "127.0.0.1", 7480},
      {"http://localhost", true, false, "localhost", 80},
      {"http://[::1]:8000", true, false, "::1", 8000},
      // The archive would cross a network in the clear.
      {"http://ceph.lan:7480", false, false, "", 0},
      {"http://127.0.0.1.evil.example", false, false, "", 0},
      {"ftp://host", false, false, "", 0},
      {"s3.amazonaws.com", false, false, "", 0},
      {"https://host/bucket", false, false, "", 0},
      {"https://user:pw@host", false, false, "", 0},
      {"https://host:0", false, false, "", 0},
      {"https://host:65536", false, false, "", 0},
      {"https://host:", false, false, "", 0},
      {"https://2001:db8::1", false, false, "", 0},
      {"https://", false, false, "", 0},
  };
  for (const Case& c : cases) {
    std::string why;
    const std::optional<S3Endpoint> e = ParseS3Endpoint(c.text, why);
    // Stops the test on a mismatch, because the checks below dereference the optional.
    ASSERT_EQ(e.has_value(), c.ok) << c.text << ": " << why;
    if (!c.ok) {
      // A refusal must also give its reason through the second argument.
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(e->tls, c.tls) << c.text;
    EXPECT_EQ(e->host, c.host) << c.text;
    EXPECT_EQ(e->port, c.port) << c.text;
  }
}

// curl signs the query as written: it must already be in S3's order, and
// every parameter must carry "=" (curl signs a bare "uploads" wrongly).
TEST(S3Query, IsSortedEncodedAndEveryParameterHasAValue) {
  EXPECT_EQ(S3Query({{"uploads", ""}}), "uploads=");
  // "partNumber" sorts before "uploadId" although it is passed second. "~" is unreserved and stays
  // as it is, while "/" and "+" inside a value are escaped.
  EXPECT_EQ(S3Query({{"uploadId", "2~a/b+c"}, {"partNumber", "3"}}), "partNumber=3&uploadId=2~a%2Fb%2Bc");
  EXPECT_EQ(S3Query({{"prefix", "host 1/"}, {"list-type", "2"}, {"continuation-token", "x=="}, {"max-keys", "200"}}),
            "continuation-token=x%3D%3D&list-type=2&max-keys=200&prefix=host%201%2F");
}

// The first URLs leave pathStyle unset and so pin path style as the default. A port is written out
// unless it is the scheme's own: 7480 shows, 443 with https does not.
TEST(S3Url, PathStyleAndVirtualHostKeepTheKeysSlashes) {
  S3Target t;
  t.endpoint = {true, "127.0.0.1", 7480};
  t.bucket = "backups";
  EXPECT_EQ(S3Url(t, "host1/2026.12.17-my backup.tar.gz", "uploads="),
            "https://127.0.0.1:7480/backups/host1/2026.12.17-my%20backup.tar.gz?uploads=");
  // An empty key gives the bucket's address with its final slash, and without a query there is no
  // "?".
  EXPECT_EQ(S3Url(t, ""), "https://127.0.0.1:7480/backups/");
  t.endpoint = {true, "s3.eu-west-1.amazonaws.com", 443};
  t.pathStyle = false;
  EXPECT_EQ(S3Url(t, "a+b"), "https://backups.s3.eu-west-1.amazonaws.com/a%2Bb");
  // The host is held without brackets, so S3Url has to put them back around an IPv6 address.
  t.endpoint = {false, "::1", 8000};
  t.pathStyle = true;
  EXPECT_EQ(S3Url(t, "k"), "http://[::1]:8000/backups/k");
}

// The form S3 (and Ceph, checked against a real gateway) gives a
// multipart object: MD5 of the parts' binary MD5s, "-", the count.
TEST(S3Multipart, EtagIsTheMd5OfThePartDigests) {
  Md5 a, b;
  a.Update("a", 1);
  b.Update("b", 1);
  EXPECT_EQ(MultipartEtag({a.Final(), b.Final()}), "96e024ba2074fe77e8e965ba43a704be-2");
  // Part numbers follow the position in the list, starting at 1. The quotes belong to the ETag and
  // are kept, escaped for XML.
  EXPECT_EQ(CompleteMultipartBody({"\"e1\"", "\"e2\""}),
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>&quot;e2&quot;</ETag></Part></CompleteMultipartUpload>");
}

// The interim 100 block ends at its own blank line and must not be taken for the answer, so the
// status is 403.
TEST(S3Response, TakesTheAnswerAfterAContinueAndItsErrorCode) {
  const std::string output =
      "HTTP/1.1 100 CONTINUE\r\n\r\n"
      "HTTP/1.1 403 Forbidden\r\nContent-Length: 120\r\nETag: \"abc\"\r\n\r\n"
      "<?xml version=\"1.0\"?><Error><Code>RequestTimeTooSkewed</Code><Message>a &amp; b</Message></Error>";
  const S3Response r = ParseS3Response(output);
  EXPECT_EQ(r.status, 403);
  // Header names are stored in lower case, which makes lookups independent of the server's
  // spelling. Values keep their quotes.
  EXPECT_EQ(r.headers.at("etag"), "\"abc\"");
  EXPECT_EQ(r.headers.at("content-length"), "120");
  const S3Error e = S3ErrorOf(r.body);
  EXPECT_EQ(e.code, "RequestTimeTooSkewed");
  EXPECT_EQ(e.message, "a & b");
  S3Target t;
  t.bucket = "b1";
  EXPECT_NE(DescribeS3Failure(r.status, e, t).find("the clock of this machine is wrong"), std::string::npos);
  // Output without an HTTP status line gives status 0.
  EXPECT_EQ(ParseS3Response("curl: (7) Failed to connect").status, 0);
  // A Code element counts only within an Error document, so a listing is not mistaken for a
  // failure.
  EXPECT_TRUE(S3ErrorOf("<ListBucketResult><Code>x</Code></ListBucketResult>").code.empty());
}

TEST(S3Response, ListValuesAreDecodedInOrder) {
  const std::string body =
      "<ListBucketResult><Contents><Key>p/a&amp;b</Key></Contents><Contents><Key>p/c</Key></Contents>"
      "<IsTruncated>true</IsTruncated><NextContinuationToken>t1</NextContinuationToken></ListBucketResult>";
  EXPECT_EQ(XmlValues(body, "Key"), (std::vector<std::string>{"p/a&b", "p/c"}));
  EXPECT_EQ(XmlValues(body, "NextContinuationToken"), std::vector<std::string>{"t1"});
  // An element cut off before its closing tag yields no value instead of a partial one.
  EXPECT_TRUE(XmlValues("<Key>unclosed", "Key").empty());
}

// curl 7.88's words for each way a peer on loopback ended the connection.
TEST(CurlFailureHint, ADroppedConnectionIsNamedNotBlamedOnTls) {
  // The exit code alone does not settle the hint: 35 can mean a closed connection, a reset or a
  // failed handshake, so the message decides.
  const struct {
    int code;
    const char* message;
    const char* hint;  // its beginning; "" for none
  } cases[] = {
      {35, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:4431", "the connection was closed by the gateway"},
      {35, "Recv failure: Connection reset by peer", "the connection was reset by the gateway"},
      {35, "error:0A00010B:SSL routines::wrong version number", "the TLS handshake with the endpoint did not complete"},
      {52, "Empty reply from server", "the connection was closed by the gateway"},
      {55, "Send failure: Broken pipe", "the connection was closed by the gateway"},
      {56, "Recv failure: Connection reset by peer", "the connection was reset by the gateway"},
      {56, "Recv failure: Connection was reset", "the connection was reset by the gateway"},
      {56, "OpenSSL SSL_read: error:0A000412:SSL routines::sslv3 alert bad certificate", ""},
      {60, "SSL certificate problem: unable to get local issuer certificate", "the server's certificate"},
      {22, "The requested URL returned error: 500", ""},
  };
  for (const auto& c : cases) {
    const std::string hint = CurlFailureHint(c.code, c.message);
    // This is a prefix test, and an empty prefix matches everything; rows expecting no hint
    // therefore need the equality check below.
    EXPECT_EQ(hint.rfind(c.hint, 0), 0u) << c.code << " " << c.message << ": " << hint;
    if (*c.hint == '\0') {
      EXPECT_EQ(hint, "") << c.message;
    }
    if (std::string(c.hint).starts_with("the connection")) {
      EXPECT_EQ(hint.find("TLS"), std::string::npos) << hint;
      EXPECT_EQ(hint.find("certificate"), std::string::npos) << hint;
    }
  }
}

}  // namespace
}  // namespace kvd
