/*
 * Checks how a server's SSH host key is turned into the SHA-256 fingerprint that curl is given.
 * One test looks a host and port up in known_hosts text, the other takes a fingerprint typed in
 * ssh-keygen's form. Both functions work on strings alone and answer with an empty string when
 * there is nothing usable.
 */
#include <gtest/gtest.h>

#include "upload/curl_store.h"
#include "utils/errors.h"

namespace kvd {
namespace {

// Keys and fingerprints as ssh-keygen made and printed them (ssh-keygen -lf).
const std::string kEd25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE34GvI2f+cgnVbACWcQRVYww+/rzCvn3nyk76jHfbyn";
// The 32 bytes of a SHA-256 digest make 43 base64 characters, here without the closing "=" and
// without the "SHA256:" prefix.
const std::string kEd25519Sha256 = "/bgcfx8PHtLMhAbbuXqbmL4PR79Wv0XiXF3jM14CxkM";
const std::string kEcdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBJ9yrgoYvRstct50QPrKFAiX23k9WC0A+"
    "vHLWp3XL+3f2xh+fb7kG6sW6xB8qcPCsjk6W12+IWAGATnjhh+uNgs=";
const std::string kEcdsaSha256 = "8ihoRu+2J2cRYAEkRaHqruKOaFkLqCOyvVGQzQYC0Ro";

// An empty fingerprint means that no line yields a key. In the [host]:port row the ECDSA line is a
// decoy: ECDSA is preferred over Ed25519, so it would win if a bare name also counted for port
// 2222. In the revoked row the ECDSA key drops out wherever its @revoked line stands, and the
// Ed25519 key is next in turn.
TEST(KnownHostKeySha256, FindsTheHostsKeyTheWayCurlIsOfferedIt) {
  struct Case {
    const char* label;
    std::string text, host;
    int port;
    std::string fingerprint;
  } cases[] = {
      {"plain name on port 22", "backup.example " + kEd25519 + "\n", "backup.example", 22, kEd25519Sha256},
      {"names compare without case, in a list", "a.example,BACKUP.example " + kEd25519 + " c\n",
       "backup.example", 22, kEd25519Sha256},
      {"another port is written [host]:port", "[10.0.0.5]:2222 " + kEd25519 + "\n10.0.0.5 " + kEcdsa + "\n",
       "10.0.0.5", 2222, kEd25519Sha256},
      {"a bare name is port 22 only", "10.0.0.5 " + kEd25519 + "\n", "10.0.0.5", 2222, ""},
      {"ECDSA before Ed25519, whatever the order", "h " + kEd25519 + "\nh " + kEcdsa + "\n", "h", 22,
       kEcdsaSha256},
      {"a revoked key is skipped", "h " + kEcdsa + "\nh " + kEd25519 + "\n@revoked h " + kEcdsa + "\n", "h", 22,
       kEd25519Sha256},
      // The revocation's host pattern does not matter: the key is bad everywhere.
      {"@revoked with the pattern *", "h " + kEcdsa + "\n@revoked * " + kEcdsa + "\n", "h", 22, ""},
      {"@revoked with a wildcard pattern", "h " + kEcdsa + "\nh " + kEd25519 + "\n@revoked *.example " + kEcdsa + "\n",
       "h", 22, kEd25519Sha256},
      {"@revoked for another host", "@revoked other.example " + kEd25519 + "\nh " + kEd25519 + "\n", "h", 22, ""},
      {"a CA key is no host key", "@cert-authority h " + kEd25519 + "\n", "h", 22, ""},
      {"a negated name excludes the line", "*.example,!h " + kEd25519 + "\n", "h", 22, ""},
      {"hashed names are not matched", "|1|c2FsdA==|aGFzaA== " + kEd25519 + "\n", "h", 22, ""},
      {"comments and other hosts", "# h " + kEd25519 + "\nother " + kEd25519 + "\n", "h", 22, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KnownHostKeySha256(c.text, c.host, c.port), c.fingerprint) << c.label;
  }
}

TEST(HostKeyBase64, TakesOnlyASha256FingerprintAsSshKeygenPrintsIt) {
  EXPECT_EQ(HostKeyBase64("SHA256:" + kEd25519Sha256), kEd25519Sha256);
  // Blanks around the value and the prefix are removed, but a closing "=" is kept as given, so the
  // result can be 43 or 44 characters long.
  EXPECT_EQ(HostKeyBase64(" SHA256:" + kEd25519Sha256 + "= "), kEd25519Sha256 + "=");
  // The prefix is required and its case matters: the right digest is refused after "sha256:" and
  // also when it stands alone.
  for (const std::string& bad : std::vector<std::string>{"MD5:aa:bb", "SHA256:tooShort", "sha256:" + kEd25519Sha256, kEd25519Sha256}) {
    EXPECT_EQ(HostKeyBase64(bad), "") << bad;
  }
}

}  // namespace
}  // namespace kvd
