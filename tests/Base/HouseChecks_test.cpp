// The two checks that scripts/test runs before the build: they pass on the
// tree itself and fail, naming the line, on a planted violation.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Runs the check scripts as commands, on the source tree and on small planted trees, and judges
// them by exit code and printed text. PlantTree lays out a tree that passes; a test then adds a
// violation, runs the script with --root set to that tree and looks for the message naming the
// culprit. What a test plants stays until it is removed or overwritten, so the order of steps
// within a test matters.
struct TCheckResult {
  int Code;
  std::string Output;
};

// The script comes from the source tree while root says which tree to judge, so planted trees need
// no copy of it.
TCheckResult RunCheck(const std::string& script, const std::string& root)
{
  TCheckResult r;
  r.Code = mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/scripts/" + script, "--root", root}, &r.Output);
  return r;
}

// A small tree with a layer table: Base below Net, Vantrel on Base alone.
std::string PlantTree()
{
  const std::string root = mrvtest::TempDir();
  for (const char* d : {"/cmake", "/scripts", "/src/Base", "/src/Net", "/src/Vantrel"})
    std::filesystem::create_directories(root + d);
  // A layer may use those listed above it. Net and Vantrel both stand on Base but not on each
  // other, which lets a test plant a forbidden include between them.
  mrvtest::WriteFile(root + "/cmake/Layers.txt", "# lowest first\nBase\nNet uses Base\nVantrel uses Base\n");
  mrvtest::WriteFile(root + "/src/Base/Base.A.h", "#pragma once\n#include <string>\n");
  mrvtest::WriteFile(root + "/src/Net/Net.B.h", "#pragma once\n#include \"Base/Base.A.h\"\n");
  mrvtest::WriteFile(root + "/src/Vantrel/Vantrel.C.cpp", "#include \"Base/Base.A.h\"\n");
  return root;
}

} // namespace

TEST(HouseChecks, TheTreeItselfPasses)
{
  for (const char* script : {"check-includes", "check-platform"}) {
    const TCheckResult r = RunCheck(script, mrvtest::SourceDir());
    EXPECT_EQ(r.Code, 0) << script << ":\n" << r.Output;
  }
}

TEST(HouseChecks, AnIncludeAgainstTheLayersFails)
{
  const std::string root = PlantTree();
  // The untouched tree has to pass first; otherwise a later exit code of 1 would say nothing about
  // the planted file.
  EXPECT_EQ(RunCheck("check-includes", root).Code, 0);
  const struct {
    const char* file;
    const char* text;
    const char* named;
  } cases[] = {
      {"/src/Base/Base.D.cpp", "#include \"Net/Net.B.h\"\n", "src/Base/Base.D.cpp:1: Base may not include Net/Net.B.h"},
      {"/src/Vantrel/Vantrel.E.h", "#pragma once\n#include \"Net/Net.B.h\"\n", "src/Vantrel/Vantrel.E.h:2"},
      {"/src/Braxel/Braxel.F.cpp", "\n", "src/Braxel/Braxel.F.cpp: belongs to no library"},
  };
  for (const auto& c : cases) {
    // The Braxel case needs a folder that PlantTree did not make. The folder stays behind empty,
    // and the runs after the loop still pass with it there.
    std::filesystem::create_directories(std::filesystem::path(root + c.file).parent_path());
    mrvtest::WriteFile(root + c.file, c.text);
    const TCheckResult r = RunCheck("check-includes", root);
    EXPECT_EQ(r.Code, 1) << c.file;
    EXPECT_NE(r.Output.find(c.named), std::string::npos) << r.Output;
    // Without this the next case would also report the previous violation.
    std::filesystem::remove(root + c.file);
  }
  // A library's CMake list names exactly what its headers and sources include.
  const struct {
    const char* list;
    int code;
    const char* named;
  } lists[] = {
      {"mrv_folder_library(Net DEPS mrv_Base)\n", 0, ""},
      {"mrv_folder_library(Net)\n", 1, "mrv_Net includes Base but does not name mrv_Base in DEPS"},
      {"mrv_folder_library(Net DEPS mrv_Base mrv_Vantrel)\n", 1, "names mrv_Vantrel in DEPS but does not include it"},
  };
  // Net.B.h includes Base/Base.A.h and nothing else from the tree, so DEPS mrv_Base is the exact
  // list. The second list names too little and the third too much. For the passing list the empty
  // text is found in whatever is printed, so its exit code alone decides.
  for (const auto& l : lists) {
    mrvtest::WriteFile(root + "/src/Net/CMakeLists.txt", l.list);
    const TCheckResult r = RunCheck("check-includes", root);
    EXPECT_EQ(r.Code, l.code) << l.list;
    EXPECT_NE(r.Output.find(l.named), std::string::npos) << r.Output;
  }
  // A layer that uses one declared below it is refused as a table.
  mrvtest::WriteFile(root + "/cmake/Layers.txt", "Base uses Net\nNet\n");
  EXPECT_NE(RunCheck("check-includes", root).Code, 0);
  // A declared use that none of the library's files includes is named.
  mrvtest::WriteFile(root + "/src/Net/CMakeLists.txt", "mrv_folder_library(Net DEPS mrv_Base)\n");
  mrvtest::WriteFile(root + "/cmake/Layers.txt", "Base\nNet uses Base\nVantrel uses Base Net\n");
  const TCheckResult r = RunCheck("check-includes", root);
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Output.find("cmake/Layers.txt:3: Vantrel uses Net, but none of its files includes a header of Net"),
            std::string::npos)
      << r.Output;
}

TEST(HouseChecks, TheFoldersOfALibraryKeepTheirOwnOrder)
{
  // Vantrel in two parts: its css folder stands on its base folder.
  const std::string root = PlantTree();
  // This file lies directly in src/Vantrel, in neither part. Once the table splits the library it
  // would be refused, as Vantrel.V.cpp is below, and the passing run would fail.
  std::filesystem::remove(root + "/src/Vantrel/Vantrel.C.cpp");
  for (const char* d : {"/src/Vantrel/base", "/src/Vantrel/css"})
    std::filesystem::create_directories(root + d);
  mrvtest::WriteFile(root + "/cmake/Layers.txt",
                     "Base\nNet uses Base\nVantrel uses Base\nVantrel/base\nVantrel/css uses Vantrel/base\n");
  mrvtest::WriteFile(root + "/src/Vantrel/base/Vantrel.T.h", "#pragma once\n#include \"Base/Base.A.h\"\n");
  mrvtest::WriteFile(root + "/src/Vantrel/css/Vantrel.S.h", "#pragma once\n#include \"Vantrel/base/Vantrel.T.h\"\n");
  EXPECT_EQ(RunCheck("check-includes", root).Code, 0) << RunCheck("check-includes", root).Output;
  // The first file breaks the order of the parts, since base stands below css. The second includes
  // nothing and fails for its place alone.
  const struct {
    const char* file;
    const char* text;
    const char* named;
  } cases[] = {
      {"/src/Vantrel/base/Vantrel.U.cpp", "#include \"Vantrel/css/Vantrel.S.h\"\n",
       "src/Vantrel/base/Vantrel.U.cpp:1: Vantrel/base may not include Vantrel/css/Vantrel.S.h"},
      {"/src/Vantrel/Vantrel.V.cpp", "\n", "src/Vantrel/Vantrel.V.cpp: belongs to no part of Vantrel"},
  };
  for (const auto& c : cases) {
    mrvtest::WriteFile(root + c.file, c.text);
    const TCheckResult r = RunCheck("check-includes", root);
    EXPECT_EQ(r.Code, 1) << c.file;
    EXPECT_NE(r.Output.find(c.named), std::string::npos) << r.Output;
    std::filesystem::remove(root + c.file);
  }
  // A part whose files another library's patterns claim belongs to that library: a part of this
  // one may not use it.
  mrvtest::WriteFile(root + "/cmake/Layers.txt",
                     "Base\nNet uses Base\nVantrelBase files Vantrel/base/* uses Base\n"
                     "Vantrel uses VantrelBase\nVantrel/base\nVantrel/css uses Vantrel/base\n");
  {
    // The VantrelBase pattern now claims the files in Vantrel/base, so the css line, accepted
    // under the first table, reaches into another library.
    const TCheckResult r = RunCheck("check-includes", root);
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Output.find("Vantrel/css uses Vantrel/base, a part of another library"), std::string::npos) << r.Output;
  }
  // A part that uses one declared below it, or a folder of another library, is refused as a table.
  for (const char* table : {"Base\nVantrel uses Base\nVantrel/css uses Vantrel/base\nVantrel/base\n",
                            "Base\nVantrel uses Base\nBase/x\nVantrel/css uses Base/x\n"}) {
    // In the first table css uses base one line before base is declared; in the second it uses
    // Base/x, a folder of Base.
    mrvtest::WriteFile(root + "/cmake/Layers.txt", table);
    EXPECT_NE(RunCheck("check-includes", root).Code, 0) << table;
  }
}

TEST(HouseChecks, AFileOutOfFormatIsNamedAndFixed)
{
  const std::string root = PlantTree();
  // The planted tree gets the real style file, so the expected text after the fix below follows
  // that style and has to change along with it.
  mrvtest::WriteFile(root + "/.clang-format", mrvtest::ReadFile(mrvtest::SourceDir() + "/.clang-format"));
  // A null option adds no argument, which checks without rewriting; "--fix" rewrites the files in
  // place.
  const auto check = [&root](const char* option, std::string* out) {
    std::vector<std::string> args = {"/bin/bash", mrvtest::SourceDir() + "/scripts/check-format", "--root", root};
    if (option)
      args.push_back(option);
    return mrvtest::Run(args, out);
  };
  std::string out;
  EXPECT_EQ(check(nullptr, &out), 0) << out;
  mrvtest::WriteFile(root + "/src/Net/Net.B.cpp", "int  F( ){return 1;}\n");
  EXPECT_EQ(check(nullptr, &out), 1);
  EXPECT_NE(out.find("src/Net/Net.B.cpp: differs from .clang-format"), std::string::npos) << out;
  EXPECT_EQ(check("--fix", &out), 0) << out;
  EXPECT_EQ(mrvtest::ReadFile(root + "/src/Net/Net.B.cpp"), "int F()\n{\n  return 1;\n}\n");
  // A plain check after the fix shows that the rewritten text is accepted as it stands.
  EXPECT_EQ(check(nullptr, &out), 0) << out;
}

TEST(HouseChecks, APlatformHeaderOutsideAPlatformUnitFails)
{
  const std::string root = PlantTree();
  EXPECT_EQ(RunCheck("check-platform", root).Code, 0);
  // This file stays for the rest of the test, so the later runs also depend on its headers being
  // accepted.
  mrvtest::WriteFile(root + "/src/Base/Base.A.Linux.cpp", "#include <unistd.h>\n#include <sys/socket.h>\n");
  EXPECT_EQ(RunCheck("check-platform", root).Code, 0); // a platform unit may
  // Keep iconv.h last: the loop leaves Net.B.cpp including the last header, and the allow-list
  // entry written after the loop names iconv.h.
  for (const char* header : {"unistd.h", "sys/socket.h", "netinet/in.h", "pthread.h", "iconv.h"}) {
    mrvtest::WriteFile(root + "/src/Net/Net.B.cpp", std::string("#include <cstdint>\n#include <") + header + ">\n");
    const TCheckResult r = RunCheck("check-platform", root);
    EXPECT_EQ(r.Code, 1) << header;
    EXPECT_NE(r.Output.find(std::string("src/Net/Net.B.cpp:2: <") + header + ">"), std::string::npos) << r.Output;
  }
  // The allow-list lets a named file keep a named header, and no other.
  mrvtest::WriteFile(root + "/scripts/platform-allow.txt", "Net/Net.B.cpp iconv.h # a reason\n");
  EXPECT_EQ(RunCheck("check-platform", root).Code, 0);
  // The entry for iconv.h is still in force; poll.h is what makes this run fail.
  mrvtest::WriteFile(root + "/src/Net/Net.B.cpp", "#include <iconv.h>\n#include <poll.h>\n");
  EXPECT_EQ(RunCheck("check-platform", root).Code, 1);
  // A line without its reason is refused.
  mrvtest::WriteFile(root + "/scripts/platform-allow.txt", "Net/Net.B.cpp iconv.h\n");
  EXPECT_NE(RunCheck("check-platform", root).Code, 0);
}
