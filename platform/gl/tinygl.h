// The GL library: OpenGL 1.1 on Mesa, off-screen through EGL.
//
// Platform: Linux with EGL and desktop OpenGL (glvnd's libEGL and libOpenGL,
// normally Mesa), GLU for gluPerspective. EGL's surfaceless platform is used
// where the client library offers it, else the default display; without any
// EGL display the library does not open (one line on stderr).
//
// The program calls the standard OpenGL 1.1 entry points (glEnable,
// glDrawElements, ...) and gluPerspective directly on the current context,
// plus the seven context calls below. Each context is a fresh EGL context,
// so it starts from OpenGL's default state; nothing is shared between
// contexts. Attaching makes it current on an off-screen framebuffer (colour
// and 24-bit depth) of its bitmap's size; tglFinish completes the drawing
// and copies the pixels into the bitmap, top row first: 0xAARRGGBB words for
// 32-bit bitmaps, one RGB 3-3-2 byte (red in the top bits) for chunky ones.
// Software rendering (llvmpipe) where there is no GPU; llvmpipe draws on the
// calling thread (LP_NUM_THREADS=0) unless the user's environment says
// otherwise, which costs the least CPU per frame.
//
// Not provided: drawing into a window directly, more than one thread.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>

#include "platform/graphics/graphics.h"

struct GLContext;

GLContext* tglCreateContext();                            // null on failure
int tglAttachBitMap(GLContext* context, BitMap* bitMap);  // non-zero on success; makes it current
void tglDetachBitMap(GLContext* context);
void tglDestroyContext(GLContext* context);
void tglViewport(GLContext* context, float x, float y, float width, float height);
void tglFinish(GLContext* context);    // completion: drawing done and the pixels in the bitmap
void tglEndFrame(GLContext* context);  // end of frame; no effect is relied on

// The compiled-vertex-array extension, resolved when the library opens.
// C names, as every GL entry point has.
extern "C" {
void glLockArraysEXT(GLint first, GLsizei count);
void glUnlockArraysEXT();
}
