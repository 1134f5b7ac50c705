/*
 * Turns line-based vector files into a list of cases whose values are converted only when asked
 * for. ReadVectorFile walks a file once, carries the bracketed headers in force from case to case
 * and stamps each case with its file and first line. The accessors look a field up by name, and a
 * missing one throws with that position. The directory is searched for once and then shared, so
 * Available() is the check to make before reading.
 */
#include "CryptoVectors.h"

#include "Base/Base.Text.h"

#include "support/TestSupport.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace cryptovec {

namespace {

std::string Trim(const std::string& s)
{
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos)
    return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool IsDir(const std::string& p)
{
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

const std::string& TVector::Text(const std::string& Name) const
{
  auto it = Fields.find(Name);
  if (it == Fields.end())
    throw std::runtime_error("vector field " + Name + " missing at " + Where());
  return it->second;
}

// A quoted value such as "abc" gives the three characters between its quotes, not hexadecimal
// bytes.
TBytes TVector::Bytes(const std::string& Name) const
{
  const std::string& v = Text(Name);
  // Some collections spell a value as quoted text.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
    return TBytes(v.begin() + 1, v.end() - 1);
  return Hex(v);
}

long long TVector::Number(const std::string& Name) const
{
  return std::stoll(Text(Name));
}

std::string TVector::Where() const
{
  return File + ":" + std::to_string(Line);
}

std::string VectorsDir()
{
  static const std::string Dir = [] {
    const std::string debian = "/usr/lib/python3/dist-packages/cryptography_vectors";
    if (IsDir(debian))
      return debian;
    std::string out;
    if (mrvtest::Run({mrvtest::Python(), "-c",
                      "import cryptography_vectors,os;print(os.path.dirname(cryptography_vectors.__file__))"},
                     &out) == 0) {
      // The newline that print adds would otherwise be part of the path and make IsDir fail.
      out = Trim(out);
      if (IsDir(out))
        return out;
    }
    return std::string();
  }();
  return Dir;
}

bool Available()
{
  return !VectorsDir().empty();
}

std::vector<TVector> ReadVectorFile(const std::string& RelativePath)
{
  std::ifstream in(VectorsDir() + "/" + RelativePath);
  if (!in)
    throw std::runtime_error("cannot open vector file " + RelativePath);
  std::vector<TVector> out;
  std::map<std::string, std::string> section;
  TVector cur;
  // Stores a case only if it has fields, so the first call and consecutive headers add no empty
  // ones. Resetting cur also clears Fail.
  auto flush = [&] {
    if (!cur.Fields.empty())
      out.push_back(cur);
    cur = TVector();
    cur.File = RelativePath;
    cur.Section = section;
  };
  flush();
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    line = Trim(line);
    if (line.empty() || line[0] == '#')
      continue;
    if (line.front() == '[' && line.back() == ']') {
      flush();
      std::string body = line.substr(1, line.size() - 2);
      size_t eq = body.find('=');
      std::string key = Trim(body.substr(0, eq));
      // These two exclude each other, while other headers stay in force until the same key comes
      // again. After [DECRYPT], InSection("ENCRYPT") is false.
      if (key == "ENCRYPT" || key == "DECRYPT") {
        section.erase("ENCRYPT");
        section.erase("DECRYPT");
      }
      section[key] = eq == std::string::npos ? "" : Trim(body.substr(eq + 1));
      cur.Section = section;
      continue;
    }
    if (line == "FAIL") {
      cur.Fail = true;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    // With COUNT, KEY, COUNT, the second COUNT closes the first case and opens the next.
    if (cur.Fields.count(key))
      flush();
    if (cur.Fields.empty())
      cur.Line = lineNo;
    cur.Fields[key] = value;
  }
  flush();
  return out;
}

TBytes Hex(const std::string& Text)
{
  std::string digits;
  for (char c : Text)
    if (!std::isspace(static_cast<unsigned char>(c)))
      digits += c;
  // Checked after the spaces are gone: "0a 1B" becomes four digits and gives 0x0a, 0x1b.
  if (digits.size() % 2 != 0)
    throw std::runtime_error("odd hexadecimal text: " + Text);
  TBytes out(digits.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  return out;
}

std::string ToHex(TByteSpan Bytes)
{
  return BytesToLowerHex(Bytes);
}

} // namespace cryptovec
