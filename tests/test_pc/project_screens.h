// The project's thirteen screens packed behind a small stand-in program, so that ShowScreen on
// the test PC shows the real pictures.
#pragma once

// Packs them once per process into a temporary file and builds the resource index from it.
void UseProjectScreens();

struct TestHost;
// A fresh test PC after the program's own intro: the record initialised, the palette read, the
// cursor hidden and the menu backdrop on screen. The intro's waits are not kept.
void StartAtMenuBackdrop(TestHost& host);
