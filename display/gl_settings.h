// The GL settings every new context gets: a new context starts from OpenGL's
// defaults, so these are made after every display open, in this order.
#pragma once

// glColorMaterial, GL_NORMALIZE, the blend function and the polygon mode:
// made right after the display opens.
void applyFixedGlSettings();
// GL_LIGHTING and GL_LIGHT0 to GL_LIGHT3: at start-up once the host has
// accepted the registration, and after every reopen.
void enableLighting();
