// TLS through Windows' own SChannel, over memory buffers like the OpenSSL
// backend: the transport moves the ciphertext, so its waits, bounds and the
// terminate check hold for the handshake as for every line.
//
// SChannel is told to leave the certificate alone (manual validation); kvd
// checks the chain, its dates and the server name itself and then asks the
// system's SSL policy as well. Some SChannel implementations (wine's) check
// nothing on their own, so nothing here relies on them doing it.
#include <windows.h>
#include <wincrypt.h>
#include <subauth.h>
#include <wininet.h>  // the SSL policy's SECURITY_FLAG_ values; nothing of the library
#define SECURITY_WIN32
#include <security.h>
#define SCHANNEL_USE_BLACKLISTS  // the newer credential form (SCH_CREDENTIALS)
#include <schannel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mail/tls.h"
#include "platform/file_read.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

constexpr const char* kRefused = "TLS certificate not accepted: ";

std::string Hex(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

// The words for the SChannel results a user may meet; the number otherwise.
std::string StatusText(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_ALGORITHM_MISMATCH: return "no protocol version or cipher in common with the server";
    case SEC_E_UNSUPPORTED_FUNCTION: return "the server's protocol version is not supported";
    case SEC_E_ILLEGAL_MESSAGE: return "the server sent a message that is not valid TLS";
    case SEC_E_DECRYPT_FAILURE:
    case SEC_E_MESSAGE_ALTERED: return "broken record";
    case SEC_E_INVALID_TOKEN: return "the server's data is not TLS";
    case SEC_E_INSUFFICIENT_MEMORY: return "out of memory";
    case SEC_E_INTERNAL_ERROR: return "internal error of the system's TLS";
    case SEC_E_NO_CREDENTIALS: return "no credentials";
    default: return "error " + Hex(static_cast<unsigned long>(status));
  }
}

// What the certificate checks say, in the words of the Linux build.
std::string PolicyErrorText(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_EXPIRED): return "certificate has expired";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING): return "unable to get local issuer certificate";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH): return "hostname mismatch";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE): return "unsupported certificate purpose";
    case static_cast<DWORD>(CERT_E_REVOKED): return "certificate revoked";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE): return "certificate signature failure";
    default: return "certificate verify failed (" + Hex(error) + ")";
  }
}

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct CertFreer {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

Store NewMemoryStore() {
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) throw TlsError("TLS could not start: out of memory");
  return store;
}

std::string ReadWholeFile(const std::string& path) {
  platform::InputFile file;
  platform::ErrorCode code = file.Open(path);
  std::string bytes;
  if (!platform::Failed(code)) {
    char buffer[16384];
    for (std::size_t count = 0;;) {
      code = file.Read(buffer, sizeof buffer, count);
      if (platform::Failed(code)) break;
      bytes.append(buffer, count);
      if (count < sizeof buffer) break;
    }
  }
  if (platform::Failed(code)) {
    throw TlsError("TLS could not read the CA file " + path + ": " + platform::ErrorText(code));
  }
  return bytes;
}

// Every certificate of a PEM file, in a memory store of its own.
Store LoadCaFile(const std::string& path) {
  const std::string pem = ReadWholeFile(path);
  Store store = NewMemoryStore();
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  int count = 0;
  for (std::size_t at = 0; (at = pem.find(kBegin, at)) != std::string::npos;) {
    const std::size_t body = at + kBegin.size();
    const std::size_t end = pem.find(kEnd, body);
    if (end == std::string::npos) break;
    const std::string base64 = pem.substr(body, end - body);
    DWORD size = 0;
    std::vector<BYTE> der;
    bool ok = CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64,
                                   nullptr, &size, nullptr, nullptr);
    if (ok) {
      der.resize(size);
      ok = CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64,
                                der.data(), &size, nullptr, nullptr);
    }
    if (!ok || !CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                                 CERT_STORE_ADD_ALWAYS, nullptr)) {
      throw TlsError("TLS could not read the CA file " + path + ": a certificate in it is damaged");
    }
    ++count;
    at = end + kEnd.size();
  }
  if (count == 0) throw TlsError("TLS could not read the CA file " + path + ": no certificate in it");
  return store;
}

// A dotted IPv4 address, as its four bytes.
bool ParseIpv4(const std::string& text, BYTE (&address)[4]) {
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    int value = 0, digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      value = value * 10 + (text[at++] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    address[part] = static_cast<BYTE>(value);
    if (part < 3 && (at >= text.size() || text[at++] != '.')) return false;
  }
  return at == text.size();
}

std::string Narrow(const wchar_t* wide) {
  std::string text;
  for (; wide && *wide; ++wide) text += *wide < 128 ? static_cast<char>(*wide) : '?';
  return text;
}

// A certificate name against the host: equal but for case, or a wildcard
// that is the whole first label and stands for exactly one label.
bool NameMatches(std::string pattern, const std::string& host) {
  pattern = LowerAscii(pattern);
  if (pattern.empty() || pattern.find('?') != std::string::npos) return false;
  if (pattern.rfind("*.", 0) != 0) return pattern == host;
  const std::size_t dot = host.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string rest = pattern.substr(1);  // ".example.org"
  return rest.find('*') == std::string::npos && rest.find('.', 1) != std::string::npos &&
         host.substr(dot) == rest;
}

// The name check OpenSSL makes: a dotted address against the certificate's
// addresses; a name against its DNS names, or its common name when it has
// none. Empty when the certificate is for the host, else the reason.
std::string NameRefusal(const CERT_CONTEXT* cert, const std::string& serverName) {
  BYTE ip[4];
  const bool isAddress = ParseIpv4(serverName, ip);
  const std::string host = LowerAscii(serverName);
  bool anyDnsName = false;
  const CERT_EXTENSION* extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                                      cert->pCertInfo->rgExtension);
  if (extension != nullptr) {
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                            extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
      bool match = false;
      for (DWORD i = 0; i < names->cAltEntry && !match; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && isAddress) {
          match = entry.IPAddress.cbData == 4 && std::memcmp(entry.IPAddress.pbData, ip, 4) == 0;
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
          anyDnsName = true;
          match = !isAddress && NameMatches(Narrow(entry.pwszDNSName), host);
        }
      }
      LocalFree(names);
      if (match) return {};
    }
  }
  if (isAddress) return "IP address mismatch";
  if (!anyDnsName) {
    char common[256] = {};
    CertGetNameStringA(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), common,
                       sizeof common);
    if (common[0] != '\0' && NameMatches(common, host)) return {};
  }
  return "hostname mismatch";
}

bool SameCertificate(const CERT_CONTEXT* a, const CERT_CONTEXT* b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// Empty when the server's certificate may be used, else the reason. With
// trusted (the CA file) the chain must end in one of its certificates;
// without, in one of the system's roots.
std::string CertificateRefusal(const CERT_CONTEXT* leaf, HCERTSTORE trusted, const std::string& serverName) {
  // What the server sent along (intermediates), plus the CA file's certificates.
  HCERTSTORE extra = leaf->hCertStore;
  Store merged;
  if (trusted != nullptr) {
    merged = NewMemoryStore();
    for (HCERTSTORE from : {leaf->hCertStore, trusted}) {
      const CERT_CONTEXT* c = nullptr;
      while ((c = CertEnumCertificatesInStore(from, c)) != nullptr) {
        CertAddCertificateContextToStore(merged.get(), c, CERT_STORE_ADD_USE_EXISTING, nullptr);
      }
    }
    extra = merged.get();
  }
  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, extra, &para, 0, nullptr, &built)) {
    return "certificate verify failed (" + Hex(GetLastError()) + ")";
  }
  Chain chain(built);
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return "unable to get local issuer certificate";
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  const DWORD status = chain->TrustStatus.dwErrorStatus;

  bool anchored = false;
  if (trusted != nullptr) {
    const CERT_CONTEXT* c = nullptr;
    while (!anchored && (c = CertEnumCertificatesInStore(trusted, c)) != nullptr) anchored = SameCertificate(c, root);
    if (c != nullptr) CertFreeCertificateContext(c);
  } else {
    anchored = (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0;
  }
  if (!anchored) return "unable to get local issuer certificate";
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "certificate signature failure";
  // The dates of every certificate on the way, by kvd's own clock reading.
  for (DWORD i = 0; i < simple->cElement; ++i) {
    const LONG when = CertVerifyTimeValidity(nullptr, simple->rgpElement[i]->pCertContext->pCertInfo);
    if (when > 0) return "certificate has expired";
    if (when < 0) return "certificate is not yet valid";
  }
  if (status & CERT_TRUST_IS_REVOKED) return "certificate revoked";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "unsupported certificate purpose";
  const DWORD tolerated = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                          (trusted != nullptr ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0);
  if (status & ~tolerated) return "certificate verify failed (trust status " + Hex(status) + ")";
  std::string name = NameRefusal(leaf, serverName);
  if (!name.empty()) return name;

  // The system's own SSL policy on top, with the server name; its root
  // check is the CA file's above when one is given.
  std::wstring wideName(serverName.begin(), serverName.end());
  BYTE ip[4];
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_REVOCATION;
  if (trusted != nullptr) ssl.fdwChecks |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  // Addresses were matched above; not every system's policy matches them.
  if (ParseIpv4(serverName, ip)) ssl.fdwChecks |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  ssl.pwszServerName = wideName.data();
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS result = {};
  result.cbSize = sizeof result;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &result)) {
    return "certificate verify failed (" + Hex(GetLastError()) + ")";
  }
  if (result.dwError != 0) return PolicyErrorText(result.dwError);
  return {};
}

class SchannelSession final : public TlsSession {
 public:
  explicit SchannelSession(const TlsSettings& settings) : serverName_(settings.serverName) {
    if (serverName_.empty()) throw TlsError("TLS needs the server's name");
    if (!settings.caFile.empty()) trusted_ = LoadCaFile(settings.caFile);
    AcquireCredentials();
  }

  ~SchannelSession() override {
    if (haveContext_) DeleteSecurityContext(&context_);
    FreeCredentialsHandle(&credentials_);
  }

  SchannelSession(const SchannelSession&) = delete;
  SchannelSession& operator=(const SchannelSession&) = delete;

  Status Handshake() override {
    if (established_) return Status::kDone;
    if (!haveContext_) {
      Step(true);  // the ClientHello
      return Status::kWantRead;
    }
    return Negotiate() ? Status::kDone : Status::kWantRead;
  }

  void PutIncoming(const char* data, std::size_t size) override { incoming_.append(data, size); }

  std::string TakeOutgoing() override {
    std::string bytes;
    bytes.swap(outgoing_);
    return bytes;
  }

  void Write(const std::string& plain) override {
    if (!established_) throw TlsError("TLS failed: the session is not open");
    const std::size_t most = std::max<std::size_t>(sizes_.cbMaximumMessage, 1);
    for (std::size_t done = 0; done < plain.size();) {
      const std::size_t size = std::min(most, plain.size() - done);
      std::vector<char> record(sizes_.cbHeader + size + sizes_.cbTrailer);
      std::memcpy(record.data() + sizes_.cbHeader, plain.data() + done, size);
      SecBuffer buffers[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<unsigned long>(size), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + size},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
      if (status != SEC_E_OK) throw TlsError("TLS failed: " + StatusText(status));
      for (int i = 0; i < 3; ++i) outgoing_.append(static_cast<char*>(buffers[i].pvBuffer), buffers[i].cbBuffer);
      done += size;
    }
  }

  Status Read(std::string& out) override {
    bool got = false;
    for (;;) {
      if (closed_) return got ? Status::kDone : Status::kClosed;
      if (renegotiating_) {
        if (!Negotiate()) return got ? Status::kDone : Status::kWantRead;
        continue;
      }
      if (incoming_.empty()) return got ? Status::kDone : Status::kWantRead;
      SecBuffer buffers[4] = {
          {static_cast<unsigned long>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return got ? Status::kDone : Status::kWantRead;
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
        throw TlsError("TLS failed: " + StatusText(status));
      }
      // The plain bytes and the unread rest both point into incoming_,
      // which was decrypted in place: copy them out before it changes.
      std::string rest;
      for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
          out.append(static_cast<char*>(b.pvBuffer), b.cbBuffer);
          got = true;
        } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
          rest.assign(static_cast<char*>(b.pvBuffer), b.cbBuffer);
        }
      }
      incoming_.swap(rest);
      if (status == SEC_I_CONTEXT_EXPIRED) {
        closed_ = true;  // the peer's close_notify
      } else if (status == SEC_I_RENEGOTIATE) {
        // The server renegotiates (TLS 1.2) or sends post-handshake
        // messages (TLS 1.3): the handshake calls take what follows.
        renegotiating_ = true;
      }
    }
  }

  void Shutdown() override {
    if (!haveContext_ || closing_) return;
    closing_ = true;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token = {sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc desc = {SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(&context_, &desc) != SEC_E_OK) return;
    SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    InitializeSecurityContextA(&credentials_, &context_, nullptr, kRequest, 0, 0, nullptr, 0, nullptr,
                               &outDesc, &attributes, nullptr);
    TakeToken(out);
  }

 private:
  static constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                    ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                    ISC_REQ_MANUAL_CRED_VALIDATION;

  void AcquireCredentials() {
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    // TLS 1.2 at the least. The newer credential form knows TLS 1.3; a
    // system that does not know it gets the older one, limited to 1.2.
    TLS_PARAMETERS parameters = {};
    parameters.grbitDisabledProtocols = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                                        SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS modern = {};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    TimeStamp expiry;
    SECURITY_STATUS status =
        AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                  &modern, nullptr, nullptr, &credentials_, &expiry);
    if (status != SEC_E_OK) {
      SCHANNEL_CRED older = {};
      older.dwVersion = SCHANNEL_CRED_VERSION;
      older.dwFlags = flags;
      older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
      status = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                         nullptr, &older, nullptr, nullptr, &credentials_, &expiry);
    }
    if (status != SEC_E_OK) throw TlsError("TLS could not start: " + StatusText(status));
  }

  void TakeToken(SecBuffer& token) {
    if (token.pvBuffer == nullptr) return;
    outgoing_.append(static_cast<char*>(token.pvBuffer), token.cbBuffer);
    FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
  }

  // One call of the handshake with what has arrived; answers the status
  // and leaves in incoming_ what the call did not take.
  SECURITY_STATUS Step(bool first) {
    SecBuffer in[2] = {
        {static_cast<unsigned long>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 2, out};
    ULONG attributes = 0;
    // The server name goes along as SNI.
    const SECURITY_STATUS status = InitializeSecurityContextA(
        &credentials_, first ? nullptr : &context_, const_cast<char*>(serverName_.c_str()), kRequest, 0, 0,
        first ? nullptr : &inDesc, 0, first ? &context_ : nullptr, &outDesc, &attributes, nullptr);
    if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) haveContext_ = true;
    // The token goes to the server; an alert is not sent, since the
    // transport drops a connection whose handshake failed.
    TakeToken(out[0]);
    if (out[1].pvBuffer != nullptr) FreeContextBuffer(out[1].pvBuffer);
    if (status == SEC_E_INCOMPLETE_MESSAGE || status == SEC_I_INCOMPLETE_CREDENTIALS) return status;
    if (first) {
      if (status != SEC_I_CONTINUE_NEEDED) throw TlsError("TLS handshake failed: " + StatusText(status));
      return status;
    }
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= incoming_.size()) {
      incoming_.erase(0, incoming_.size() - in[1].cbBuffer);
    } else {
      incoming_.clear();
    }
    return status;
  }

  // Runs the handshake (or a renegotiation) as far as the bytes go; true
  // once it is complete and the certificate was accepted.
  bool Negotiate() {
    // A renegotiation may start with nothing new to read.
    bool mayBeEmpty = renegotiating_;
    for (;;) {
      if (incoming_.empty() && !mayBeEmpty) return false;
      mayBeEmpty = false;
      const SECURITY_STATUS status = Step(false);
      switch (status) {
        case SEC_E_INCOMPLETE_MESSAGE:
          return false;
        case SEC_I_CONTINUE_NEEDED:
          break;
        case SEC_I_INCOMPLETE_CREDENTIALS:
          mayBeEmpty = true;  // the server asks for a client certificate: go on without one
          break;
        case SEC_E_OK:
          Established();
          return true;
        default:
          throw TlsError("TLS handshake failed: " + StatusText(status));
      }
    }
  }

  void Established() {
    renegotiating_ = false;
    SecPkgContext_ConnectionInfo info = {};
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK &&
        (info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0) {
      throw TlsError("TLS handshake failed: the server offers no TLS 1.2 or later");
    }
    const CERT_CONTEXT* remote = nullptr;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) != SEC_E_OK ||
        remote == nullptr) {
      throw TlsError(std::string(kRefused) + "the server sent no certificate");
    }
    Cert leaf(remote);
    const std::string refusal = CertificateRefusal(leaf.get(), trusted_.get(), serverName_);
    if (!refusal.empty()) throw TlsError(kRefused + refusal);
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) {
      throw TlsError("TLS handshake failed: no record sizes");
    }
    established_ = true;
  }

  std::string serverName_;
  Store trusted_;
  CredHandle credentials_ = {};
  CtxtHandle context_ = {};
  bool haveContext_ = false;
  bool established_ = false;
  bool renegotiating_ = false;
  bool closed_ = false;
  bool closing_ = false;
  SecPkgContext_StreamSizes sizes_ = {};
  std::string incoming_;
  std::string outgoing_;
};

}  // namespace

std::unique_ptr<TlsSession> NewTlsSession(const TlsSettings& settings) {
  return std::make_unique<SchannelSession>(settings);
}

}  // namespace kvd
