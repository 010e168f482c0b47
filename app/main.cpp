#include "app/run_driver.h"
#include "display/console.h"
#include "platform/terminal_host.h"

int main() {
  StartConsole(TerminalHostInstance());
  RunProgram();
}
