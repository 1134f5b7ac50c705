// Reader of the published test-vector files (NIST CAVP .rsp files and the
// RFC collections) shipped by Debian's python3-cryptography-vectors.
#pragma once

#include "Base/Base.Types.h"

#include <map>
#include <string>
#include <vector>

namespace cryptovec {

// One test case: its "NAME = value" fields, the bracketed section headers in
// force ("[ENCRYPT]", "[Keylen = 128]"), and whether it was marked FAIL.
struct TVector {
  std::map<std::string, std::string> Fields;
  std::map<std::string, std::string> Section;
  bool Fail = false;
  int Line = 0;

  bool Has(const std::string& Name) const { return Fields.count(Name) != 0; }
  const std::string& Text(const std::string& Name) const;
  TBytes Bytes(const std::string& Name) const;
  long long Number(const std::string& Name) const;
  bool InSection(const std::string& Name) const { return Section.count(Name) != 0; }
  std::string Where() const;
  std::string File;
};

// The directory of the vector collection, empty when it is not installed.
std::string VectorsDir();
bool Available();

// All test cases of a file below VectorsDir() ("hashes/SHA2/SHA256ShortMsg.rsp").
// A new case starts where a field name repeats or a section header appears.
std::vector<TVector> ReadVectorFile(const std::string& RelativePath);

// Hexadecimal text (either case, spaces ignored) to bytes.
TBytes Hex(const std::string& Text);
std::string ToHex(TByteSpan Bytes);

} // namespace cryptovec
