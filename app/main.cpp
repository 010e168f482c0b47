#include "app/run_driver.h"
#include "display/console.h"
#include "pc/program_file.h"
#include "tty/terminal_host.h"

int main(int, char** argv) {
  RecordStartPath(argv[0]);
  StartConsole(TerminalHostInstance());
  RunProgram();
}
