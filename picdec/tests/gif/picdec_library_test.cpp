// The library as the set gets it: exports, dependencies, undefined symbols,
// the version record and the giflib members it carries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Inspects the built library from outside by running binary tools on it and searching their text
// output. Commands go through the shell and only their standard output is kept; the exit status is
// dropped, so a failed command shows up as missing text, and a failed popen as an empty string.
// The tests split that text into lines or search it whole, then compare it with the export list,
// the expected dependencies, the version record and the link map.
std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) v.push_back(l);
  return v;
}

const std::string kLib = PICDEC_SO;
// Binary tools of the library's target (the cross tools in a cross build).
const std::string kNm = TOOL_NM, kReadelf = TOOL_READELF, kObjcopy = TOOL_OBJCOPY,
                  kObjdump = TOOL_OBJDUMP, kLdd = TOOL_LDD;

TEST(Library, ExportsExactlyTheList) {
  std::set<std::string> want;
  std::ifstream f(PICDEC_EXPORTS);
  for (std::string l; std::getline(f, l);)
    if (!l.empty()) want.insert(l);
  // A list that cannot be opened leaves the set empty, so this floor stops the test with a clear
  // cause before the comparison.
  ASSERT_GT(want.size(), 100u);
  std::set<std::string> got;
  for (const std::string &l : lines(run(kNm + " -D --defined-only " + kLib))) {
    std::istringstream in(l);
    std::string addr, type, name;
    in >> addr >> type >> name;
    got.insert(name);
  }
  EXPECT_EQ(got, want);
}

TEST(Library, NeedsLibcOnlyAndLeavesOnlyTheOsLayerOpen) {
  std::string needed = run(kReadelf + " -d " + kLib + " | grep NEEDED");
  EXPECT_EQ(lines(needed).size(), 1u) << needed;
  EXPECT_NE(needed.find("[libc.so.6]"), std::string::npos) << needed;
  // Unlike the NEEDED entries, ldd also resolves indirect dependencies and lists the loader and
  // the kernel's vdso, which are therefore accepted here.
  for (const std::string &l : lines(run(kLdd + " " + kLib))) {
    bool ok = l.find("linux-vdso") != std::string::npos || l.find("libc.so.6") != std::string::npos ||
              l.find("ld-linux") != std::string::npos;
    EXPECT_TRUE(ok) << l;
  }
  // The complete set of functions the library expects from its host. The comparison is exact, so
  // both a new outside call and a dropped one fail until this list is changed.
  const std::set<std::string> os_layer = {
      "KDrv_MMIO_GetBASE",     "KvOS_PA2KSEG0",        "KvOS_PA2KSEG1",       "KvOS_Dcache_Flush",
      "KvOS_FlushMemory",      "KvOS_DelayTaskUs",     "KvOS_AttachInterrupt", "KvOS_DetachInterrupt",
      "KvOS_EnableInterrupt",  "KvOS_DisableInterrupt", "KvOS_CreateMutex",    "KvOS_ObtainMutex",
      "KvOS_ReleaseMutex",     "KvOS_DeleteMutex",     "KvOS_ReadReg32",      "KvOS_WriteReg32",
      "KvOS_ReadReg16"};
  std::set<std::string> open;
  // Undefined symbols have no address, so each line holds just type and name, one column less than
  // in the export test.
  for (const std::string &l : lines(run(kNm + " -D --undefined-only " + kLib))) {
    std::istringstream in(l);
    std::string type, name;
    in >> type >> name;
    if (type == "w") continue;                             // weak references of the C runtime
    if (name.find("@GLIBC_") != std::string::npos) continue;  // libc
    open.insert(name);
  }
  EXPECT_EQ(open, os_layer);
}

TEST(Library, VersionRecordIsNotLoaded) {
  char dir[] = "/tmp/picdec-lib-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string out = std::string(dir) + "/version";
  // The second file name matters: without an output file objcopy would rewrite the library under
  // test in place.
  run(kObjcopy + " --dump-section .kmodule_version=" + out + " " + kLib + " " + dir + "/copy.so");
  std::ifstream f(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("LIBCODE:GPD_\r\nLIBVER:01\r\nBUILDNUM:06\r\n$Change: 490114 $\r\n"));
  // The four lines take 14 + 11 + 13 + 19 bytes including their CR LF, and no terminating zero
  // follows.
  EXPECT_EQ(bytes.size(), 57u);
  run("rm -rf " + std::string(dir));
  // Not allocated, so never loaded.
  std::string sec = run(kObjdump + " -h " + kLib + " | grep -A1 kmodule_version");
  // objdump prints a section's flags on the line after its name, hence the extra line from grep.
  // Finding CONTENTS first proves the flags were captured, so that the missing ALLOC means
  // something.
  ASSERT_NE(sec.find("CONTENTS"), std::string::npos) << sec;
  EXPECT_EQ(sec.find("ALLOC"), std::string::npos) << sec;
}

TEST(Library, CarriesOnlyTheQuantizerAndFontOfGiflib) {
  std::string map;
  {
    std::ifstream f(PICDEC_LINKMAP);
    map.assign((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(map.find("libgif"), std::string::npos);
  EXPECT_NE(map.find("giflib/quantize.o"), std::string::npos);
  EXPECT_NE(map.find("giflib/gif_font.o"), std::string::npos);
  for (const char *member : {"dgif_lib.o", "egif_lib.o", "gifalloc.o", "gif_err.o", "gif_hash.o"})
    EXPECT_EQ(map.find(member), std::string::npos) << member;
  // Without -D the full symbol table is searched, so local symbols count as well.
  std::string syms = run(kNm + " " + kLib);
  for (const char *absent : {"DGifSlurp", "EGifOpen", "GifErrorString", "GifMakeMapObject", "GifAsciiTable8x8"})
    EXPECT_EQ(syms.find(absent), std::string::npos) << absent;
  // The quantizer is exported as QuantizeBuffer, without the prefix. The type letters below tell
  // code (T) from read-only data (R).
  EXPECT_EQ(run(kNm + " -D " + kLib).find("GifQuantizeBuffer"), std::string::npos);
  std::string dyn = run(kNm + " -D --defined-only " + kLib);
  for (const char *present : {" T QuantizeBuffer", " T DrawText", " T DrawBox", " T DrawRectangle",
                              " T DrawBoxedText", " R AsciiTable", " T DGifOpenFileHandle"})
    EXPECT_NE(dyn.find(present), std::string::npos) << present;
  // Symbolic binding: picdec's own calls never leave the library.
  EXPECT_NE(run(kReadelf + " -d " + kLib).find("SYMBOLIC"), std::string::npos);
}

}  // namespace
