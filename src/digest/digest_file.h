// The digest file beside an archive, NAME.md5, in the form md5sum writes
// and checks ("md5sum -c NAME.md5"): the lower-case digest, two blanks, the
// file name, LF.
#pragma once

#include <string>

namespace kvd {

inline constexpr char kDigestFileSuffix[] = ".md5";

// The line for fileName; hexDigest in either case.
std::string Md5sumLine(const std::string& hexDigest, const std::string& fileName);

// The digest (upper case, as MD5OfFile gives it) that an md5sum text
// records for fileName ("DIGEST  NAME" or md5sum's binary form
// "DIGEST *NAME"); empty when it records none.
std::string RecordedDigest(const std::string& text, const std::string& fileName);

}  // namespace kvd
