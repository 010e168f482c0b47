// The installed program: `cmake --install` into a temporary root must keep the screens and the
// trailer behind the executable, so the installed copy is the built file byte for byte and runs.
// The program carries no debug information; its debug file is installed where gdb finds it.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"

namespace e2e {
namespace {

constexpr milliseconds kInstallTime{60000};

// Installs the build into `root` under the prefix /usr; empty when that worked, else what the
// installer said.
std::string InstallInto(const TempDir& root) {
  PipeRunResult r = RunWithoutTerminal(
      PtyOptions{{VARN_CMAKE, "--install", VARN_BUILD_DIR, "--prefix", "/usr"}, {{"DESTDIR", root.path()}}, ""},
      kInstallTime);
  if (r.status == Exited(0)) return {};
  std::string why = r.status ? "cmake --install ended with " : "cmake --install still running";
  if (r.status) why += (r.status->exited ? "exit code " + std::to_string(r.status->code) : "a signal");
  return why + "\n" + r.out + r.err;
}

// The ELF sections of a program image by name; empty when it is no 64-bit ELF file.
std::map<std::string, std::string_view> Sections(const std::string& image) {
  std::map<std::string, std::string_view> sections;
  Elf64_Ehdr header;
  if (image.size() < sizeof header) return sections;
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return sections;
  }
  auto section = [&](std::size_t i) {
    Elf64_Shdr s{};
    const std::size_t at = header.e_shoff + i * sizeof s;
    if (at + sizeof s <= image.size()) std::memcpy(&s, image.data() + at, sizeof s);
    return s;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  for (std::size_t i = 1; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = section(i);
    if (names.sh_offset + s.sh_name >= image.size()) continue;
    const std::string name = image.c_str() + names.sh_offset + s.sh_name;
    const std::size_t size = s.sh_type == SHT_NOBITS ? 0 : s.sh_size;
    if (s.sh_offset + size > image.size()) continue;
    sections[name] = std::string_view(image).substr(s.sh_offset, size);
  }
  return sections;
}

// The CRC that a GNU debug link holds of its file.
uint32_t DebugLinkCrc(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

// The build ID note's bytes as lowercase hex.
std::string BuildId(std::string_view note) {
  Elf64_Nhdr n{};
  if (note.size() < sizeof n) return {};
  std::memcpy(&n, note.data(), sizeof n);
  const std::size_t at = sizeof n + (n.n_namesz + 3) / 4 * 4;
  if (n.n_type != NT_GNU_BUILD_ID || at + n.n_descsz > note.size()) return {};
  std::string hex;
  for (unsigned char c : note.substr(at, n.n_descsz)) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

bool ShoutShown(const PtyTerminal& t) {
  constexpr std::string_view kShout = "JOIN VARN";
  for (int row = 1; row <= t.rows(); ++row) {
    for (int column = 1; column + static_cast<int>(kShout.size()) - 1 <= t.cols(); ++column) {
      if (t.textAt(column, row, static_cast<int>(kShout.size())) != kShout) continue;
      Cell c = t.cellAt(column, row);
      return c.fg == kBlack && c.bg == kLightGrey;
    }
  }
  return false;
}

TEST(Install, PutsTheProgramUnchangedAndTheManPageUnderThePrefix) {
  TempDir root;
  ASSERT_EQ(InstallInto(root), "");
  const std::string program = root.path() + "/usr/bin/varngen";
  auto built = ReadFile(VARNGEN_PATH);
  auto installed = ReadFile(program);
  ASSERT_TRUE(built.has_value());
  ASSERT_TRUE(installed.has_value()) << program << " not installed";
  // Compared whole: a strip or a copy of only the ELF part would lose the appended screens.
  EXPECT_EQ(installed->size(), built->size());
  EXPECT_TRUE(*installed == *built) << "the installed program differs from the built one";
  struct stat st{};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  auto manPage = ReadFile(root.path() + "/usr/share/man/man6/varngen.6");
  ASSERT_TRUE(manPage.has_value()) << "man page not installed";
  // docs/varngen.6 with the version in its title line, and otherwise as written.
  auto source = ReadFile(VARN_SOURCE_DIR "/docs/varngen.6");
  ASSERT_TRUE(source.has_value());
  const std::size_t titleEnd = source->find('\n');
  EXPECT_EQ(manPage->substr(manPage->find('\n')), source->substr(titleEnd));
  EXPECT_EQ(manPage->substr(0, manPage->find('\n')),
            source->substr(0, titleEnd).replace(source->find("\"varngen\""), 9, "\"varngen " VARN_VERSION "\""));
}

// The screens behind the program are why users cannot strip it, so it comes stripped, its debug
// information in a file named by its build ID under lib/debug and by its debug link.
TEST(Install, DebugInformationSplitOff) {
  TempDir root;
  ASSERT_EQ(InstallInto(root), "");
  auto program = ReadFile(root.path() + "/usr/bin/varngen");
  ASSERT_TRUE(program.has_value());
  // The sanitizers' runtime and checks make any build of theirs far larger.
  if (!kSanitizedBuild) {
    EXPECT_LT(program->size(), 400u * 1024) << "the installed program is larger than 400 KB";
  }
  const auto sections = Sections(*program);
  ASSERT_FALSE(sections.empty()) << "the installed program is no ELF file";
  for (const auto& [name, bytes] : sections) {
    EXPECT_NE(name.rfind(".debug", 0), 0u) << name << " left in the program";
  }
  EXPECT_EQ(sections.count(".symtab"), 0u) << "the program keeps its symbol table";

  ASSERT_EQ(sections.count(".note.gnu.build-id"), 1u);
  const std::string id = BuildId(sections.at(".note.gnu.build-id"));
  ASSERT_GT(id.size(), 2u);
  const std::string debugPath =
      root.path() + "/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
  auto debug = ReadFile(debugPath);
  ASSERT_TRUE(debug.has_value()) << debugPath << " not installed";
  EXPECT_EQ(Sections(*debug).count(".debug_info"), 1u) << "no debug information in the debug file";

  ASSERT_EQ(sections.count(".gnu_debuglink"), 1u);
  const std::string_view link = sections.at(".gnu_debuglink");
  const std::string linkName(link.data(), ::strnlen(link.data(), link.size()));
  EXPECT_EQ(linkName, "varngen.debug");
  uint32_t crc = 0;
  ASSERT_GE(link.size(), 4u);
  std::memcpy(&crc, link.data() + link.size() - 4, 4);
  EXPECT_EQ(crc, DebugLinkCrc(*debug)) << "the debug link does not name this debug file";
}

TEST(Install, TheInstalledCopyRunsAsFarAsTheTitleScreen) {
  TempDir root;
  ASSERT_EQ(InstallInto(root), "");
  TempDir work;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{root.path() + "/usr/bin/varngen"}, {}, work.path()})) << term.error();
  ASSERT_TRUE(term.waitFor([&] { return ShoutShown(term); }, kWait)) << term.screenText();
  EXPECT_FALSE(term.exited()) << term.output();
}

}  // namespace
}  // namespace e2e
