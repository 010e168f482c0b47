// The builds that ship, each through the typical run to the file of tests/fixtures: the static
// file, also alone in a chroot with nothing but /dev; the arm64 build under qemu-user; the Debian
// packages unpacked into a scratch root, the arm64 one under qemu-user; and lintian on the
// packages. `make test` builds them all first; run alone, a test whose build is missing says so
// and skips, except under CI.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/ssh/typical_visit.h"
#include "tests/support/tools.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Skipped where the thing is missing, but a failure under CI, where `make test` makes it all.
#define MISSING(why) SKIP_OR_FAIL_UNDER_CI(why, why << "; `make test` makes it")

// The program's path in PATH, or empty.
std::string Which(const std::string& name) { return FindInPath(name).value_or(""); }

constexpr milliseconds kToolTime{120000};

// Runs a tool to its end; empty when it exited 0, else what it said.
std::string RunTool(const std::vector<std::string>& argv, std::string* out = nullptr) {
  PipeRunResult r = RunWithoutTerminal(PtyOptions{argv, {}, ""}, kToolTime);
  if (out) *out = r.out;
  if (r.status == Exited(0)) return "";
  std::ostringstream why;
  why << argv[0] << " ";
  if (r.status) why << "ended with " << *r.status; else why << "did not end";
  return why.str() + ":\n" + r.out + r.err;
}

// The typical run in `dir` of the program that argv starts; empty when it went through and wrote
// the fixture's file byte for byte.
std::string TypicalRun(const std::vector<std::string>& argv, const std::string& dir) {
  PtyTerminal t;
  if (!t.start({argv, {}, dir})) return t.error();
  const std::string failure = ssh::PlayWholeVisit(t, ssh::TypicalAnswers());
  if (!failure.empty()) return failure;
  const auto file = ReadFile(dir + "/jd-varn.app");
  if (!file) return "no jd-varn.app in " + dir;
  return *file == Fixture("typical-run.app") ? "" : "jd-varn.app differs from the fixture:\n" + *file;
}

// How the program at `path` is started here: an arm64 one under Debian's qemu-user with the
// cross libraries; empty when that is missing.
std::vector<std::string> Starting(const std::string& path, bool emulated) {
  if (!emulated) return {path};
  const std::string qemu = Which("qemu-aarch64");
  if (qemu.empty()) return {};
  return {qemu, "-L", "/usr/aarch64-linux-gnu", path};
}

// ---- The static and the arm64 builds -----------------------------------------------------------

struct Built {
  const char* name;
  const char* path;
  bool emulated;
  const char* make;
};

void PrintTo(const Built& b, std::ostream* os) { *os << b.name; }

class Builds : public ::testing::TestWithParam<Built> {};

TEST_P(Builds, TheTypicalRun) {
  const Built& b = GetParam();
  if (access(b.path, X_OK) != 0) MISSING(std::string(b.path) + " is not built (" + b.make + ")");
  const std::vector<std::string> argv = Starting(b.path, b.emulated);
  if (argv.empty()) MISSING("qemu-aarch64 is missing (scripts/bootstrap cross)");
  TempDir dir;
  EXPECT_EQ(TypicalRun(argv, dir.path()), "");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"jd-varn.app"});
}

INSTANTIATE_TEST_SUITE_P(Shipped, Builds,
                         ::testing::Values(Built{"static", VARN_STATIC_PROGRAM, false, "make static"},
                                           Built{"arm64", VARN_ARM64_PROGRAM, true, "make arm64"}),
                         [](const ::testing::TestParamInfo<Built>& b) { return std::string(b.param.name); });

// Nothing but the file and /dev: no loader, no libc, no libstdc++, no /proc, no /etc.
TEST(StaticBuild, TheTypicalRunInAChrootOfItsOwn) {
  if (access(VARN_STATIC_PROGRAM, X_OK) != 0) MISSING(VARN_STATIC_PROGRAM " is not built (make static)");
  const std::string unshare = Which("unshare"), chroot = Which("chroot");
  if (unshare.empty() || chroot.empty()) MISSING("unshare and chroot (util-linux, coreutils) are missing");
  TempDir root;
  const std::string program = root.path() + "/varngen";
  fs::copy_file(VARN_STATIC_PROGRAM, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root.path() + "/dev").c_str(), 0755), 0);
  // A mount namespace of the run's own (a user namespace too where not root), so the bind of
  // /dev is gone with it and never seen by the removal of the folder.
  std::vector<std::string> argv = {unshare, "--mount", "--propagation", "private"};
  if (geteuid() != 0) argv.insert(argv.begin() + 1, "--map-root-user");
  const std::vector<std::string> probe = {argv[0], argv[1], "true"};
  if (!RunTool(probe).empty()) MISSING("no mount namespace here for a chroot (needs root or user namespaces)");
  const std::string script = "mount --rbind /dev \"$1/dev\" && exec " + chroot + " \"$1\" /varngen";
  argv.insert(argv.end(), {"--", "/bin/sh", "-c", script, "sh", root.path()});
  EXPECT_EQ(TypicalRun(argv, root.path()), "");
  EXPECT_EQ(root.entries(), (std::vector<std::string>{"dev", "jd-varn.app", "varngen"}));
}

// ---- The Debian packages ---------------------------------------------------------------------

struct Package {
  const char* arch;
  bool emulated;  // run under qemu-user
};

void PrintTo(const Package& p, std::ostream* os) { *os << p.arch; }

std::string DebOf(const Package& p, const char* name = "varngen") {
  return std::string(VARN_DEB_DIR) + "/" + name + "_" VARN_VERSION "_" + p.arch + ".deb";
}

class Packages : public ::testing::TestWithParam<Package> {
 protected:
  void SetUp() override {
    if (access(DebOf(GetParam()).c_str(), R_OK) != 0) {
      MISSING(DebOf(GetParam()) + " is not built (make packages)");
    }
    dpkgDeb_ = Which("dpkg-deb");
    if (dpkgDeb_.empty()) MISSING("dpkg-deb is missing");
    if (Starting("", GetParam().emulated).empty()) MISSING("qemu-aarch64 is missing (scripts/bootstrap cross)");
  }
  // How the unpacked program at `path` is started here.
  std::vector<std::string> Start(const std::string& path) const {
    return Starting(path, GetParam().emulated);
  }
  std::string dpkgDeb_;
};

TEST_P(Packages, InstallIntoAScratchRootAndTheTypicalRun) {
  TempDir root;
  ASSERT_EQ(RunTool({dpkgDeb_, "-x", DebOf(GetParam()), root.path()}), "");
  const std::string program = root.path() + "/usr/bin/varngen";
  struct stat st{};
  ASSERT_EQ(stat(program.c_str(), &st), 0) << program;
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const char* file : {"usr/share/man/man6/varngen.6.gz", "usr/share/doc/varngen/copyright",
                           "usr/share/doc/varngen/changelog.gz", "usr/share/doc/varngen/ssh-hosting.md.gz",
                           "usr/libexec/varngen/varngen-visit"}) {
    EXPECT_TRUE(fs::is_regular_file(root.path() + "/" + file)) << file << " not in the package";
  }
  EXPECT_FALSE(fs::exists(root.path() + "/usr/lib/debug")) << "debug files belong in -dbgsym";
  EXPECT_EQ(ReadFile(root.path() + "/usr/share/doc/varngen/copyright"),
            ReadFile(VARN_SOURCE_DIR "/debian/copyright"));

  TempDir work;
  EXPECT_EQ(TypicalRun(Start(program), work.path()), "");
  EXPECT_EQ(work.entries(), std::vector<std::string>{"jd-varn.app"});
}

// One version: the package's is the program's --version.
TEST_P(Packages, TheVersionIsTheProgramsOwn) {
  std::string version;
  ASSERT_EQ(RunTool({dpkgDeb_, "-f", DebOf(GetParam()), "Version"}, &version), "");
  EXPECT_EQ(version, VARN_VERSION "\n");
  TempDir root;
  ASSERT_EQ(RunTool({dpkgDeb_, "-x", DebOf(GetParam()), root.path()}), "");
  std::vector<std::string> argv = Start(root.path() + "/usr/bin/varngen");
  argv.push_back("--version");
  std::string said;
  ASSERT_EQ(RunTool(argv, &said), "");
  EXPECT_EQ(said, "varngen " + version);
}

// The debug information is in -dbgsym under the program's build ID, and the program links it.
TEST_P(Packages, TheDebugInformationIsInItsOwnPackage) {
  const std::string dbgsym = DebOf(GetParam(), "varngen-dbgsym");
  ASSERT_EQ(access(dbgsym.c_str(), R_OK), 0) << dbgsym << " missing";
  std::string id;
  ASSERT_EQ(RunTool({dpkgDeb_, "-f", dbgsym, "Build-Ids"}, &id), "");
  if (!id.empty() && id.back() == '\n') id.pop_back();
  ASSERT_GT(id.size(), 2u) << "no build ID named";
  TempDir debug, root;
  ASSERT_EQ(RunTool({dpkgDeb_, "-x", dbgsym, debug.path()}), "");
  ASSERT_EQ(RunTool({dpkgDeb_, "-x", DebOf(GetParam()), root.path()}), "");
  const std::string file = id.substr(0, 2) + "/" + id.substr(2) + ".debug";
  auto bytes = ReadFile(debug.path() + "/usr/lib/debug/.build-id/" + file);
  ASSERT_TRUE(bytes.has_value()) << file << " not in " << dbgsym;
  EXPECT_NE(bytes->find(".debug_info"), std::string::npos) << "no debug information in " << file;
  auto program = ReadFile(root.path() + "/usr/bin/varngen");
  ASSERT_TRUE(program.has_value());
  EXPECT_NE(program->find(id.substr(2) + ".debug"), std::string::npos)
      << "the program's debug link does not name " << file;
}

INSTANTIATE_TEST_SUITE_P(Arch, Packages,
                         ::testing::Values(Package{"amd64", false}, Package{"arm64", true}),
                         [](const ::testing::TestParamInfo<Package>& p) { return std::string(p.param.arch); });

// lintian, Debian's own check of a package, has nothing to say: no error, no warning, and no
// informational tag but those debian/*lintian-overrides accept with their reason.
TEST(Lintian, HasNothingToSayOfThePackages) {
  const std::string lintian = Which("lintian");
  if (lintian.empty()) MISSING("lintian is missing (scripts/bootstrap package)");
  std::vector<std::string> argv = {lintian, "--display-info", "--fail-on", "error,warning,info"};
  for (const char* arch : {"amd64", "arm64"}) {
    for (const char* name : {"varngen", "varngen-dbgsym"}) {
      const std::string deb = DebOf(Package{arch, false}, name);
      if (access(deb.c_str(), R_OK) != 0) MISSING(deb + " is not built (make packages)");
      argv.push_back(deb);
    }
  }
  std::string out;
  EXPECT_EQ(RunTool(argv, &out), "");
  EXPECT_EQ(out, "");
}

// ---- The page --------------------------------------------------------------------------------

// Its parts by others carry no notice in the files that ship, so the page carries LICENSE.
TEST(Page, CarriesTheLicence) {
  const std::string page = VARN_SOURCE_DIR "/build-web";
  if (access((page + "/index.html").c_str(), R_OK) != 0) MISSING(page + " is not built (make web)");
  EXPECT_EQ(ReadFile(page + "/LICENSE"), ReadFile(VARN_SOURCE_DIR "/LICENSE"));
}

}  // namespace
}  // namespace e2e
