// The GL library: OpenGL 1.1 on Mesa, off-screen through EGL.
//
// The program calls the standard OpenGL 1.1 entry points (glEnable,
// glDrawElements, ...) and gluPerspective directly on the current context,
// plus the seven context calls below. A context is made current on an
// off-screen framebuffer (colour and depth) of its bitmap's size when it is
// attached; tglFinish completes the drawing and copies the pixels into the
// bitmap, top row first. A new context starts from OpenGL's default state.
// Software rendering (llvmpipe) where there is no GPU.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>

#include "platform/graphics/graphics.h"

struct GLContext;

GLContext* tglCreateContext();                          // null on failure
int tglAttachBitMap(GLContext* context, BitMap* bitMap); // non-zero on success; makes it current
void tglDetachBitMap(GLContext* context);
void tglDestroyContext(GLContext* context);
void tglViewport(GLContext* context, float x, float y, float width, float height);
void tglFinish(GLContext* context);      // completion: drawing done and the pixels in the bitmap
void tglEndFrame(GLContext* context);    // end of frame; no effect is relied on

// The compiled-vertex-array extension, resolved when the library opens.
// C names, as every GL entry point has.
extern "C" {
void glLockArraysEXT(GLint first, GLsizei count);
void glUnlockArraysEXT();
}
