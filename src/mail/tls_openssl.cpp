// TLS through OpenSSL's libssl, over memory buffers: the transport moves
// the ciphertext, so its waits and bounds hold for TLS as for plain TCP.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "mail/tls.h"

namespace kvd {
namespace {

// The reason OpenSSL queued last, or fallback; empties the queue.
std::string QueuedReason(const char* fallback) {
  unsigned long code = 0;
  // ERR_get_error hands out the oldest entry first and removes it, so the last one seen is the
  // newest.
  for (unsigned long e; (e = ERR_get_error()) != 0;) code = e;
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : fallback;
}

// One client connection, driven by its owner in turns: call Handshake, send what TakeOutgoing
// gives, feed received bytes to PutIncoming, and repeat until kDone. Write and Read then follow
// the same pattern, since nothing here touches a socket.
class OpenSslSession final : public TlsSession {
 public:
  explicit OpenSslSession(const TlsSettings& settings) {
    ERR_clear_error();
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) throw TlsError("TLS could not start: " + QueuedReason("out of memory"));
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    // Without this a client handshake would complete even when the chain does not verify.
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    // A CA file takes the place of the system's store; the two are not combined.
    if (!settings.caFile.empty()) {
      if (SSL_CTX_load_verify_locations(ctx_.get(), settings.caFile.c_str(), nullptr) != 1) {
        throw TlsError("TLS could not read the CA file " + settings.caFile + ": " +
                       QueuedReason("no certificate in it"));
      }
    } else if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1) {
      throw TlsError("TLS could not load the system's trusted certificates: " +
                     QueuedReason("unknown reason"));
    }
    ssl_.reset(SSL_new(ctx_.get()));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!ssl_ || !in || !out) {
      // Neither buffer belongs to ssl_ yet, so both are freed by hand; BIO_free accepts null.
      BIO_free(in);
      BIO_free(out);
      throw TlsError("TLS could not start: out of memory");
    }
    // An empty buffer means "more to come", not the end of the stream.
    BIO_set_mem_eof_return(in, -1);
    BIO_set_mem_eof_return(out, -1);
    // From here ssl_ owns both buffers, and a later throw releases them through it.
    SSL_set_bio(ssl_.get(), in, out);
    in_ = in;
    out_ = out;
    SSL_set_connect_state(ssl_.get());

    // The certificate must be for the server as the user named it: a
    // dotted address is checked against the certificate's addresses, a
    // name against its names (and sent as SNI).
    const std::string& name = settings.serverName;
    // An empty name would make SSL_set1_host clear its list and switch the name check off.
    if (name.empty()) throw TlsError("TLS needs the server's name");
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl_.get(), name.c_str()) != 1 ||
          SSL_set_tlsext_host_name(ssl_.get(), name.c_str()) != 1) {
        throw TlsError("TLS cannot check the server name " + name);
      }
    }
    ERR_clear_error();
  }

  Status Handshake() override {
    // SSL_get_error also looks at this thread's error queue, so a leftover entry could be taken
    // for a failure of this call.
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_.get());
    if (rc == 1) return Status::kDone;
    int error = SSL_get_error(ssl_.get(), rc);
    // The first call ends here with the ClientHello waiting in out_, so the caller must send
    // before it waits for the peer.
    if (error == SSL_ERROR_WANT_READ) return Status::kWantRead;
    // Asked before the queue, because the verify result names the exact reason, such as an expired
    // certificate.
    long verify = SSL_get_verify_result(ssl_.get());
    if (verify != X509_V_OK) {
      ERR_clear_error();
      throw TlsError(std::string("TLS certificate not accepted: ") +
                     X509_verify_cert_error_string(verify));
    }
    throw TlsError("TLS handshake failed: " + QueuedReason("the connection ended"));
  }

  void PutIncoming(const char* data, std::size_t size) override {
    if (size > 0 && BIO_write(in_, data, static_cast<int>(size)) != static_cast<int>(size)) {
      throw TlsError("TLS failed: out of memory");
    }
  }

  std::string TakeOutgoing() override {
    std::string bytes(static_cast<std::size_t>(BIO_ctrl_pending(out_)), '\0');
    if (!bytes.empty()) {
      int got = BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
      bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return bytes;
  }

  void Write(const std::string& plain) override {
    std::size_t done = 0;
    // An empty string skips the loop, as SSL_write has no defined behaviour for zero bytes.
    while (done < plain.size()) {
      ERR_clear_error();
      int n = SSL_write(ssl_.get(), plain.data() + done, static_cast<int>(plain.size() - done));
      if (n <= 0) throw TlsError("TLS failed: " + QueuedReason("cannot write"));
      done += static_cast<std::size_t>(n);
    }
  }

  Status Read(std::string& out) override {
    bool got = false;
    char buffer[16384];
    // SSL_read gives data from one record at most, so it is repeated until the input holds no
    // further complete record.
    for (;;) {
      ERR_clear_error();
      int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        got = true;
        continue;
      }
      switch (SSL_get_error(ssl_.get(), n)) {
        case SSL_ERROR_WANT_READ:
          return got ? Status::kDone : Status::kWantRead;
        case SSL_ERROR_ZERO_RETURN:
          // If data came before the close_notify, this call answers kDone and the next one,
          // finding nothing more, answers kClosed.
          return got ? Status::kDone : Status::kClosed;
        default:
          throw TlsError("TLS failed: " + QueuedReason("broken record"));
      }
    }
  }

  void Shutdown() override {
    // The result is ignored: the peer's own close_notify is not awaited, and the alert stays in
    // out_ until TakeOutgoing.
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};  // owns both buffers
  // Borrowed from ssl_ and valid only as long as it lives; never freed here.
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

}  // namespace

std::unique_ptr<TlsSession> NewTlsSession(const TlsSettings& settings) {
  return std::make_unique<OpenSslSession>(settings);
}

}  // namespace kvd
