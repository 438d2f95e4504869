// The stand-in behind each of the six libraries that OpenLibrary opens.
// Each start function gives true when its stand-in is ready (the display for
// intuition and cybergraphics, EGL for tinygl, ...) and may print a one-line
// reason to stderr when not; stop undoes it. Calls are counted: only the
// first start and the last stop do the work.
#pragma once

// clang-format off
bool intuitionStart();     void intuitionStop();      // platform/intuition
bool graphicsStart();      void graphicsStop();       // platform/graphics
bool tinyglStart();        void tinyglStop();         // platform/gl
bool datatypesStart();     void datatypesStop();      // platform/datatypes
bool cybergraphicsStart(); void cybergraphicsStop();  // platform/cybergraphics
bool iconStart();          void iconStop();           // platform/icon
// clang-format on
