// Whether a stop signal can stop this process. In a process group that no job-control shell
// watches (started by setsid, or by a launcher under sshd) the kernel discards SIGTSTP, and
// nobody would continue the program if it stopped itself.
#pragma once

// False when no member of our process group found has a parent in another group of this
// session (the group is orphaned).
bool StopCanHappen();

// Gives the terminal back (tty/terminal_signals.h) and stops as the shell asked; returns once
// continued, with SIGCONT in the signal pipe to take the terminal over again.
void StopUntilContinued();
