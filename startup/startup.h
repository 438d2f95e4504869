// Start-up: the libraries, the requester and the shutdown.
#pragma once

#include "platform/exec/exec.h"

extern Library* IntuitionBase;
extern Library* GfxBase;
extern Library* TinyGLBase;
extern Library* DataTypesBase;
extern Library* CyberGfxBase;
extern Library* IconBase;

int openLibraries();    // 0 when all six are open, -1 after the first failure (its line printed)
void closeLibraries();  // datatypes, tinygl, intuition, cybergraphics, graphics, icon

// A one-button requester titled "AmigaAMP Plugin"; returns when it is closed.
void showRequester(CONST_STRPTR text, CONST_STRPTR buttonText);

// The one way out once the libraries are open: releases what exists, in
// order, and ends the program with status 0.
[[noreturn]] void shutdownProgram();
