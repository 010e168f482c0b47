#include "app/run_driver.h"
#include "display/console.h"
#include "platform/program_file.h"
#include "platform/terminal_host.h"

int main(int, char** argv) {
  RecordStartPath(argv[0]);
  StartConsole(TerminalHostInstance());
  RunProgram();
}
