// Picture and texture loading: the logo picture as a GL texture.
#pragma once

#include "platform/exec/types.h"

extern LONG pictureWidth;
extern LONG pictureHeight;
extern LONG pictureBytesPerPixel;
extern unsigned int logoTexture;  // GLuint

int loadPicture(CONST_STRPTR path, UBYTE** pixels);                 // 0 or 1
int loadLogoTexture(CONST_STRPTR path, unsigned int* textureName);  // 1 or 0
