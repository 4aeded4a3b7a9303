// A build without a TLS backend (Windows, until SChannel is added): the
// TLS settings fail the notification with a text that says why, rather
// than sending anything in the clear.
#include "mail/tls.h"

namespace kvd {

std::unique_ptr<TlsSession> NewTlsSession(const TlsSettings&) {
  throw TlsError("TLS is not available in this build of kvd: [smtp] security=starttls or tls cannot be used");
}

}  // namespace kvd
