#include <cstdio>
#include <cstring>

#include "app/run_driver.h"
#include "display/console.h"
#include "pc/program_file.h"
#include "tty/terminal_host.h"

namespace {

constexpr const char kUsage[] =
    "Usage: varngen\n"
    "       varngen [-h | --help | --version]\n"
    "\n"
    "The application generator of the art group Varnoleth: pick divisions from a menu, answer\n"
    "their forms, and get one application file, INITIALS-varn.app, in the current directory to\n"
    "send to the group. It runs full-screen in a terminal of at least 80x25.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "The keys, the file and the exit codes: man 6 varngen\n";

constexpr const char kVersion[] = "varngen " VARNGEN_VERSION "\n";

// The text a first argument asks for, or null: the program takes no options, so anything else
// starts it as before.
const char* Answer(const char* argument) {
  struct Option {
    const char* name;
    const char* text;
  };
  static constexpr Option kOptions[] = {{"-h", kUsage}, {"--help", kUsage}, {"--version", kVersion}};
  for (const Option& o : kOptions) {
    if (std::strcmp(argument, o.name) == 0) return o.text;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (const char* text = Answer(argv[1])) {
      // A closed or full standard output is an error the caller should see.
      const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
      return written ? 0 : 1;
    }
  }
  RecordStartPath(argv[0]);
  StartConsole(TerminalHostInstance());
  RunProgram();
}
