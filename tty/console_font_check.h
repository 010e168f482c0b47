// Before the first picture on a Linux console whose font cannot draw the pictures
// (tty/linux_console.h): the notice that says so, and the wait for the user's answer to it.
#pragma once
#include <string>

// The notice wrapped to the console's width; empty when the font has every glyph the pictures
// need, or fd is no Linux console.
std::string ConsoleFontNotice(int fd);

// Waits for Enter (go on) or Ctrl-C (ends: the PC's break is then pending). Nothing typed
// reaches the PC and signals meanwhile are let pass; a terminal gone ends the process.
void AwaitEnterOrBreak(int keysFd);
