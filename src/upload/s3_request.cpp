/*
 * Builds the text of S3 requests and reads what comes back, sending nothing itself and keeping no
 * state between calls. An endpoint judged by ParseS3Endpoint becomes part of the target from which
 * S3Url makes an address, with a query S3Query has already encoded. On the way back
 * ParseS3Response splits the client's output into status, headers and body, XmlValues and
 * S3ErrorOf pick elements out of the body, and DescribeS3Failure words the error for the user.
 * CurlFailureHint covers transfers that curl itself reports as failed.
 */
#include "upload/s3_request.h"

#include <algorithm>

#include "digest/md5.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// One pass from left to right, and what an entity decodes to is not looked at again: "&amp;lt;"
// becomes "&lt;", not "<". Anything outside the five named entities, a numeric reference or a bare
// "&" included, is kept as it stands.
std::string XmlDecoded(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool done = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// False for empty text as well, so a caller that has also bounded the length can hand the text to
// std::stoi without it throwing.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Decides by the text alone and looks up no name. The short form "127.1" has only two parts and is
// refused, as is a name like "127.example.com".
bool IsLoopbackHost(const std::string& host) {
  const std::string h = LowerAscii(host);
  if (h == "localhost" || h == "::1") return true;
  // 127.0.0.0/8 in dotted form, four numbers.
  if (!h.starts_with("127.")) return false;
  int parts = 0;
  std::size_t pos = 0;
  // The "<=" gives a trailing dot one more, empty part, which AllDigits refuses: "127.0.0." fails
  // here. After the last real part pos is size + 1, which ends the loop.
  while (pos <= h.size()) {
    const std::size_t dot = std::min(h.find('.', pos), h.size());
    const std::string_view part = std::string_view(h).substr(pos, dot - pos);
    if (!AllDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    pos = dot + 1;
  }
  return parts == 4;
}

// On failure returns nothing and puts the reason in why; on success why is left untouched. The
// scheme is compared without regard to case, and the host keeps the case it was written in.
std::optional<S3Endpoint> ParseS3Endpoint(const std::string& text, std::string& why) {
  S3Endpoint endpoint;
  const std::string t = Trim(text);
  std::string rest;
  if (LowerAscii(t).starts_with("https://")) {
    rest = t.substr(8);
  } else if (LowerAscii(t).starts_with("http://")) {
    endpoint.tls = false;
    endpoint.port = 80;
    rest = t.substr(7);
  } else {
    why = "it must start with https://";
    return std::nullopt;
  }
  // Just one trailing slash is forgiven; a second one is caught as a path by the next check.
  if (rest.ends_with("/")) rest.pop_back();
  if (rest.find_first_of("/?#@ \t\\") != std::string::npos ||
      HasControl(rest)) {
    why = "it must be https://host or https://host:port, with no path, user or query";
    return std::nullopt;
  }
  std::string port;
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) {
      why = "an IPv6 address in it lacks its closing \"]\"";
      return std::nullopt;
    }
    // The host is stored without its brackets; S3Url puts them back when it sees a colon in it.
    endpoint.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) {
        why = "only a port may follow the host";
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = rest.find(':');
    endpoint.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
    // A second colon means a bare IPv6 address: "fe80::1" splits into host "fe80" and port ":1".
    // This has to come before the empty-host check, or "::1" would be told that it names no host.
    if (port.find(':') != std::string::npos) {
      why = "write an IPv6 address in brackets, https://[ADDRESS]:PORT";
      return std::nullopt;
    }
  }
  if (endpoint.host.empty()) {
    why = "it names no host";
    return std::nullopt;
  }
  // The second condition catches "host:", where port is empty but a colon was written; AllDigits
  // then refuses it. Five digits at most keep std::stoi within an int, so 99999 is converted and
  // then refused by the range.
  if (!port.empty() || rest.ends_with(":")) {
    if (!AllDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
      why = "its port is no port number";
      return std::nullopt;
    }
    endpoint.port = std::stoi(port);
  }
  if (!endpoint.tls && !IsLoopbackHost(endpoint.host)) {
    // The keys sign every request, but the archive itself would travel in the clear.
    why = "http:// is allowed for a loopback address only; use https://";
    return std::nullopt;
  }
  return endpoint;
}

std::string S3Encode(std::string_view text, bool keepSlash) { return UrlEncoded(text, keepSlash); }

// Compares whole segments, so "a/../b" is caught and "a/..b" is not. It matters because URL
// clients, curl among them, fold such segments away before sending, and the request would then
// name another object.
bool HasDotSegment(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

// Sorting comes after encoding because S3's request signature is taken over the parameters in the
// order of their encoded names. A parameter with an empty value keeps its "=": b=2, a=1 and an
// empty c give "a=1&b=2&c=".
std::string S3Query(std::vector<std::pair<std::string, std::string>> parameters) {
  for (auto& [name, value] : parameters) {
    name = S3Encode(name, false);
    value = S3Encode(value, false);
  }
  std::sort(parameters.begin(), parameters.end());
  std::string query;
  for (const auto& [name, value] : parameters) {
    if (!query.empty()) query += '&';
    query += name + "=" + value;
  }
  return query;
}

std::string S3Url(const S3Target& target, const std::string& key, const std::string& query) {
  const S3Endpoint& e = target.endpoint;
  std::string host = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
  std::string path = "/";
  if (target.pathStyle) {
    path += S3Encode(target.bucket, false) + "/";
  } else {
    host = target.bucket + "." + host;
  }
  // Slashes in the key stay as separators, whereas one in the bucket name above would be encoded.
  path += S3Encode(key, true);
  const bool defaultPort = e.port == (e.tls ? 443 : 80);
  std::string url = (e.tls ? "https://" : "http://") + host + (defaultPort ? "" : ":" + std::to_string(e.port)) + path;
  if (!query.empty()) url += "?" + query;
  return url;
}

std::string HexLower(const std::uint8_t* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// The MD5 is taken over the raw 16-byte part digests joined in part order, not over their hex
// text, and the number of parts follows: three parts give 32 hex digits and "-3". The result has
// no quotes around it, unlike an ETag header.
std::string MultipartEtag(const std::vector<std::array<std::uint8_t, 16>>& partDigests) {
  Md5 md5;
  for (const auto& d : partDigests) md5.Update(d.data(), d.size());
  const Md5::Digest all = md5.Final();
  return HexLower(all.data(), all.size()) + "-" + std::to_string(partDigests.size());
}

// Part numbers come from the position, starting at 1, so the ETags must be in the order the parts
// were numbered at upload. ETags may carry their quotes, which are escaped.
std::string CompleteMultipartBody(const std::vector<std::string>& partEtags) {
  std::string body = "<CompleteMultipartUpload>";
  for (std::size_t i = 0; i < partEtags.size(); ++i) {
    body += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + XmlEscaped(partEtags[i]) +
            "</ETag></Part>";
  }
  return body + "</CompleteMultipartUpload>";
}

// Expects the headers printed ahead of the body. Output that does not begin with "HTTP/" gives a
// default response with no body.
S3Response ParseS3Response(std::string_view output) {
  S3Response response;
  std::size_t pos = 0;
  while (pos < output.size()) {
    if (output.substr(pos, 5) != "HTTP/") break;
    // A fresh block for each answer keeps the headers of an interim one out of the final one.
    S3Response block;
    std::size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    const std::string statusLine = Trim(output.substr(pos, end - pos));
    const std::size_t blank = statusLine.find(' ');
    // The three characters after the first space are the status, so "HTTP/1.1 200 OK" and "HTTP/2
    // 200" both give 200. Without digits there the status keeps its default.
    if (blank != std::string::npos && AllDigits(statusLine.substr(blank + 1, 3))) {
      block.status = std::stoi(statusLine.substr(blank + 1, 3));
    }
    pos = end + 1;
    // Headers up to the empty line.
    while (pos < output.size()) {
      end = output.find('\n', pos);
      if (end == std::string_view::npos) end = output.size();
      const std::string line = Trim(output.substr(pos, end - pos));
      pos = end + 1;
      if (line.empty()) break;
      const std::size_t colon = line.find(':');
      // Names are stored in lower case, so look them up that way; a repeated header keeps its last
      // value.
      if (colon != std::string::npos) block.headers[LowerAscii(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    }
    response = std::move(block);
    // An interim answer is followed by the real one.
    if (response.status >= 100 && response.status < 200 && output.substr(std::min(pos, output.size()), 5) == "HTTP/") continue;
    // When the output ends without a newline, pos is one past the end, and substr would throw
    // without the min.
    response.body = std::string(output.substr(std::min(pos, output.size())));
    break;
  }
  return response;
}

// A plain text search, not an XML parser: it finds the element at any depth, in document order,
// but only where the opening tag has no attributes. An element that is never closed is dropped and
// ends the search.
std::vector<std::string> XmlValues(std::string_view body, std::string_view tag) {
  std::vector<std::string> values;
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  std::size_t pos = 0;
  while ((pos = body.find(open, pos)) != std::string_view::npos) {
    pos += open.size();
    const std::size_t end = body.find(close, pos);
    if (end == std::string_view::npos) break;
    values.push_back(XmlDecoded(body.substr(pos, end - pos)));
    pos = end + close.size();
  }
  return values;
}

// The HTTP status plays no part, so an error inside a 200 answer, which S3 can give when
// completing a multipart upload, is found too. Without an Error element both fields stay at their
// defaults.
S3Error S3ErrorOf(std::string_view body) {
  S3Error error;
  if (body.find("<Error>") == std::string_view::npos) return error;
  const std::vector<std::string> codes = XmlValues(body, "Code");
  const std::vector<std::string> messages = XmlValues(body, "Message");
  if (!codes.empty()) error.code = codes.front();
  if (!messages.empty()) error.message = messages.front();
  return error;
}

// Takes curl's exit code and its message; an empty result means there is nothing to add to that
// message.
std::string CurlFailureHint(int code, std::string_view message) {
  // ECONNRESET: "Connection reset by peer" (Linux), "Connection was reset" (Windows).
  const bool reset = message.find("reset by peer") != std::string_view::npos ||
                     message.find("was reset") != std::string_view::npos;
  // How OpenSSL says the peer closed without a word.
  const bool eof = message.find("SSL_ERROR_SYSCALL") != std::string_view::npos ||
                   message.find("unexpected eof") != std::string_view::npos;
  const std::string dropped = std::string("the connection was ") + (reset ? "reset" : "closed") +
                              " by the gateway (or a proxy or firewall on the way) in mid-request; the gateway may "
                              "have stopped or restarted";
  switch (code) {
    case 6: return "the endpoint's host name is not known";
    case 7: return "nothing answers at the endpoint";
    case 28: return "the gateway did not answer in time";
    // Only 60 is about the certificate; 35 is a handshake that did not
    // finish, most often because the other side hung up.
    case 35:
      if (reset || eof) return dropped;
      return "the TLS handshake with the endpoint did not complete: it may speak no TLS on that port";
    case 52: return dropped;  // "Empty reply from server"
    // Sending (55) or receiving (56) broke off after the connection was made.
    case 55:
    case 56:
      // An alert of the TLS layer is its own message.
      if (message.find("SSL routines") != std::string_view::npos) return {};
      return dropped;
    case 60: return "the server's certificate is not signed by [s3] ca_file (or the system's CAs) or names another host";
    default: return {};
  }
}

// Joins up to three pieces: the code with its status, the server's own message, and a hint for
// codes the user can act on. AccessDenied with 403, message "Denied" and bucket "b" gives: S3
// error AccessDenied (HTTP 403): Denied; the key may not do this in bucket "b". An unlisted code
// gets no hint.
std::string DescribeS3Failure(int status, const S3Error& error, const S3Target& target) {
  std::string hint;
  const std::string& code = error.code;
  if (code == "RequestTimeTooSkewed") {
    hint = "the clock of this machine is wrong: it differs from the server's by more than the server "
           "allows (15 minutes on most); set it right (NTP) and run again";
  } else if (code == "InvalidAccessKeyId") {
    hint = "the server knows no such access key: check [s3] access_key";
  } else if (code == "SignatureDoesNotMatch") {
    hint = "the request's signature does not match: check [s3] secret_key (and region)";
  } else if (code == "NoSuchBucket") {
    hint = "the bucket \"" + target.bucket + "\" does not exist: create it or check [s3] bucket";
  } else if (code == "AccessDenied") {
    hint = "the key may not do this in bucket \"" + target.bucket + "\"";
  } else if (code == "AuthorizationHeaderMalformed" || code == "InvalidRegion") {
    hint = "check [s3] region";
  } else if (code == "BadDigest" || code == "InvalidDigest") {
    hint = "the data changed on its way to the server";
  } else if (code == "QuotaExceeded") {
    hint = "the bucket or account is over its quota";
  } else if (code == "PermanentRedirect") {
    hint = "the bucket lives at another endpoint or region";
  }
  std::string text = code.empty() ? "the server answered HTTP " + std::to_string(status)
                                  : "S3 error " + code + " (HTTP " + std::to_string(status) + ")";
  if (!error.message.empty()) text += ": " + error.message;
  if (!hint.empty()) text += "; " + hint;
  return text;
}

}  // namespace kvd
