// TLS for the mail transport, as a filter between the socket and the line
// reader: ciphertext the transport received goes in, plain bytes come out,
// and plain bytes written come back as ciphertext for the transport to send.
// The socket, every wait and every bound stay the transport's, so plain and
// encrypted connections share one reader, one writer and one set of limits.
//
// One backend is built in: OpenSSL on POSIX, SChannel on Windows. Both
// refuse a certificate with "TLS certificate not accepted: " and the same
// reasons.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "mail/net_errors.h"

namespace kvd {

// A TLS failure: the handshake, a certificate that is not trusted or names
// another host, a broken record. The text says which.
class TlsError : public NetError {
 public:
  using NetError::NetError;
};

struct TlsSettings {
  // The host name (or dotted address) the certificate must be for.
  std::string serverName;
  // PEM file of the certificates to trust; empty: the system's trust store.
  std::string caFile;
};

class TlsSession {
 public:
  enum class Status {
    kDone,      // the handshake is complete, or Read gave bytes
    kWantRead,  // more ciphertext from the peer is needed
    kClosed,    // the peer ended TLS (close_notify)
  };

  virtual ~TlsSession() = default;

  // Advances the client handshake; raises TlsError when it fails.
  virtual Status Handshake() = 0;
  // Ciphertext received from the peer.
  virtual void PutIncoming(const char* data, std::size_t size) = 0;
  // Ciphertext to send to the peer, taken out of the session.
  virtual std::string TakeOutgoing() = 0;
  // Encrypts plain bytes; they wait in TakeOutgoing.
  virtual void Write(const std::string& plain) = 0;
  // Appends the plain bytes that the ciphertext received so far holds.
  virtual Status Read(std::string& out) = 0;
  // Queues the close_notify alert.
  virtual void Shutdown() = 0;
};

// A client session that verifies the peer's certificate chain and name.
// Raises TlsError when the settings cannot be used (an unreadable ca file).
std::unique_ptr<TlsSession> NewTlsSession(const TlsSettings& settings);

}  // namespace kvd
