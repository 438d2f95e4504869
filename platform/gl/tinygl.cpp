// The GL library on Mesa through EGL, drawing off-screen.
//
// Platform: Linux with EGL 1.4+ and desktop OpenGL (compatibility profile),
// normally Mesa; llvmpipe where there is no GPU. Dependencies: libEGL,
// libOpenGL (glvnd), libGLU for gluPerspective.
//
// The display is EGL's surfaceless platform (EGL_MESA_platform_surfaceless)
// when the client library offers it, else the default display. A context is
// a fresh EGL context, so it starts from OpenGL's default state; attaching it
// to a bitmap makes it current on a framebuffer object of the bitmap's size
// (a colour texture and a 24-bit depth renderbuffer). tglFinish waits for the drawing
// and reads it into the bitmap, top row first: 32-bit bitmaps get 0xAARRGGBB
// words, chunky ones an RGB 3-3-2 byte per pixel. The framebuffer object and
// its texture (never bound while the context's user draws) are the only state
// a context holds beyond OpenGL's defaults (plus the pixel pack settings of
// the read-back).
//
// Not implemented: drawing straight into a window, sharing objects between
// contexts, more than one thread.
#define GL_GLEXT_PROTOTYPES 1
#include "platform/gl/tinygl.h"

#include <EGL/egl.h>
#include <malloc.h>
#include <EGL/eglext.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fault/fault.h"
#include "platform/libraries/standins.h"

struct GLContext {
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface placeholder = EGL_NO_SURFACE;  // only where surfaceless contexts are missing
    GLuint framebuffer = 0;
    GLuint colourTexture = 0;
    GLuint depthBuffer = 0;
    BitMap* bitMap = nullptr;
    bool packInvert = false;  // GL_MESA_pack_invert reads top row first
    bool drawnOnce = false;
};

namespace {

int tinyglUsers = 0;
EGLDisplay display = EGL_NO_DISPLAY;
EGLConfig config = nullptr;
bool surfacelessContexts = false;

PFNGLLOCKARRAYSEXTPROC lockArrays = nullptr;
PFNGLUNLOCKARRAYSEXTPROC unlockArrays = nullptr;

// llvmpipe's rasterizer threads cost more CPU in hand-offs than they save at
// the visualiser's frame sizes; one drawing thread gives the least CPU per
// frame (see bench/frame). A user's own LP_NUM_THREADS is left alone.
constexpr const char* rasterizerThreads = "0";

bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)); p += length) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == ' ' || p[length] == '\0';
        if (startsWord && endsWord) return true;
    }
    return false;
}

EGLDisplay openEglDisplay() {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay) {
            EGLDisplay surfaceless = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (surfaceless != EGL_NO_DISPLAY && eglInitialize(surfaceless, nullptr, nullptr)) return surfaceless;
        }
    }
    EGLDisplay fallback = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (fallback != EGL_NO_DISPLAY && eglInitialize(fallback, nullptr, nullptr)) return fallback;
    return EGL_NO_DISPLAY;
}

bool chooseConfig() {
    const EGLint attributes[] = {
        EGL_RENDERABLE_TYPE,
        EGL_OPENGL_BIT,
        EGL_SURFACE_TYPE,
        EGL_PBUFFER_BIT,
        EGL_RED_SIZE,
        8,
        EGL_GREEN_SIZE,
        8,
        EGL_BLUE_SIZE,
        8,
        EGL_NONE,
    };
    EGLint count = 0;
    return eglChooseConfig(display, attributes, &config, 1, &count) && count == 1;
}

bool makeCurrent(GLContext* context) {
    if (eglGetCurrentContext() == context->context) return true;
    return eglMakeCurrent(display, context->placeholder, context->placeholder, context->context);
}

void releaseFramebuffer(GLContext* context) {
    if (context->framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &context->framebuffer);
        glDeleteTextures(1, &context->colourTexture);
        glDeleteRenderbuffers(1, &context->depthBuffer);
    }
    context->framebuffer = context->colourTexture = context->depthBuffer = 0;
    context->bitMap = nullptr;
}

void flipRows(UBYTE* pixels, size_t rowBytes, size_t stride, size_t rows) {
    std::vector<UBYTE> spare(rowBytes);
    for (size_t top = 0, bottom = rows ? rows - 1 : 0; top < bottom; ++top, --bottom) {
        UBYTE* a = pixels + top * stride;
        UBYTE* b = pixels + bottom * stride;
        std::memcpy(spare.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, spare.data(), rowBytes);
    }
}

}  // namespace

bool tinyglStart() {
    if (tinyglUsers++ > 0) return true;
    setenv("LP_NUM_THREADS", rasterizerThreads, 0);
    display = openEglDisplay();
    if (display == EGL_NO_DISPLAY) {
        std::fprintf(stderr, "tinygl.library: no EGL display could be initialised (EGL error 0x%x)\n",
                     unsigned(eglGetError()));
        tinyglUsers = 0;
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API) || !chooseConfig()) {
        std::fprintf(stderr, "tinygl.library: EGL offers no desktop OpenGL (EGL error 0x%x)\n",
                     unsigned(eglGetError()));
        eglTerminate(display);
        display = EGL_NO_DISPLAY;
        tinyglUsers = 0;
        return false;
    }
    surfacelessContexts = hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    lockArrays = reinterpret_cast<PFNGLLOCKARRAYSEXTPROC>(eglGetProcAddress("glLockArraysEXT"));
    unlockArrays = reinterpret_cast<PFNGLUNLOCKARRAYSEXTPROC>(eglGetProcAddress("glUnlockArraysEXT"));
    // Were the lookup to find our own wrappers, calling them would recurse.
    if (reinterpret_cast<void*>(lockArrays) == reinterpret_cast<void*>(&glLockArraysEXT) ||
        reinterpret_cast<void*>(unlockArrays) == reinterpret_cast<void*>(&glUnlockArraysEXT)) {
        lockArrays = nullptr;
        unlockArrays = nullptr;
    }
    return true;
}

void tinyglStop() {
    if (tinyglUsers == 0 || --tinyglUsers > 0) return;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(display);
    eglReleaseThread();
    display = EGL_NO_DISPLAY;
    lockArrays = nullptr;
    unlockArrays = nullptr;
}

GLContext* tglCreateContext() {
    if (PLATFORM_FAILS("tglCreateContext")) return nullptr;
    if (display == EGL_NO_DISPLAY) return nullptr;
    auto context = new GLContext;
    context->context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context->context == EGL_NO_CONTEXT) {
        delete context;
        return nullptr;
    }
    if (!surfacelessContexts) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        context->placeholder = eglCreatePbufferSurface(display, config, size);
        if (context->placeholder == EGL_NO_SURFACE) {
            eglDestroyContext(display, context->context);
            delete context;
            return nullptr;
        }
    }
    PLATFORM_TRACE("tglCreateContext");
    return context;
}

int tglAttachBitMap(GLContext* context, BitMap* bitMap) {
    if (PLATFORM_FAILS("tglAttachBitMap")) return 0;
    if (!context || !bitMap || !makeCurrent(context)) return 0;
    releaseFramebuffer(context);
    const GLsizei width = GLsizei(bitMap->Width), height = GLsizei(bitMap->Rows);
    // A framebuffer object cannot be empty; a zero-sized bitmap gets a
    // one-pixel target and nothing is read back into it.
    const GLsizei targetWidth = width > 0 ? width : 1, targetHeight = height > 0 ? height : 1;
    GLint largestRenderbuffer = 0, largestTexture = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largestRenderbuffer);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largestTexture);
    const GLint largest = std::min(largestRenderbuffer, largestTexture);
    if (targetWidth > largest || targetHeight > largest) return 0;

    glGenFramebuffers(1, &context->framebuffer);
    glGenTextures(1, &context->colourTexture);
    glGenRenderbuffers(1, &context->depthBuffer);
    // The colour goes to a texture of an unsized format, which Mesa stores
    // as the data it is given: B, G, R, A bytes of 8 bits, the 0xAARRGGBB
    // words of the read-back, which then copies rows. A renderbuffer (or a
    // sized GL_RGBA8 texture) is stored R, G, B, A and every pixel read back
    // would be reordered.
    GLint boundTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);
    glBindTexture(GL_TEXTURE_2D, context->colourTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, targetWidth, targetHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(boundTexture));
    glBindRenderbuffer(GL_RENDERBUFFER, context->depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, targetWidth, targetHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, context->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, context->colourTexture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, context->depthBuffer);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        releaseFramebuffer(context);
        return 0;
    }
    context->bitMap = bitMap;
    context->packInvert = hasExtension(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)),
                                       "GL_MESA_pack_invert");
    PLATFORM_TRACE("tglAttachBitMap %u %u", unsigned(width), unsigned(height));
    return 1;
}

void tglDetachBitMap(GLContext* context) {
    if (!context || !context->bitMap) return;
    if (makeCurrent(context)) releaseFramebuffer(context);
    context->bitMap = nullptr;
    PLATFORM_TRACE("tglDetachBitMap");
}

void tglDestroyContext(GLContext* context) {
    if (!context) return;
    if (context->bitMap && makeCurrent(context)) releaseFramebuffer(context);
    if (eglGetCurrentContext() == context->context)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context->placeholder != EGL_NO_SURFACE) eglDestroySurface(display, context->placeholder);
    eglDestroyContext(display, context->context);
    delete context;
    // A context holds megabytes of driver memory; handing the freed pages
    // back keeps a long run of display reopens from creeping up in size.
    malloc_trim(0);
    PLATFORM_TRACE("tglDestroyContext");
}

void tglViewport(GLContext* context, float x, float y, float width, float height) {
    if (!context || !makeCurrent(context)) return;
    glViewport(GLint(x), GLint(y), GLsizei(width), GLsizei(height));
}

void tglFinish(GLContext* context) {
    if (!context || !makeCurrent(context)) return;
    PLATFORM_DELAY("tglFinish");
    glFinish();
    BitMap* bitMap = context->bitMap;
    if (!bitMap || bitMap->Width == 0 || bitMap->Rows == 0) return;
    const bool chunky = bitMap->BytesPerPixel == 1;
    glPixelStorei(GL_PACK_ALIGNMENT, chunky ? 1 : 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(bitMap->Stride / bitMap->BytesPerPixel));
    if (context->packInvert) glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    if (chunky)
        glReadPixels(0, 0, GLsizei(bitMap->Width), GLsizei(bitMap->Rows), GL_RGB, GL_UNSIGNED_BYTE_3_3_2,
                     bitMap->Pixels);
    else
        glReadPixels(0, 0, GLsizei(bitMap->Width), GLsizei(bitMap->Rows), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     bitMap->Pixels);
    if (!context->packInvert)
        flipRows(bitMap->Pixels, size_t(bitMap->Width) * bitMap->BytesPerPixel, bitMap->Stride, bitMap->Rows);
    // The first frame builds the context's shaders; the compiler's working
    // memory is free again once it is drawn, and giving those pages back
    // keeps a few hundred kilobytes out of the program's size for good.
    if (!context->drawnOnce) {
        context->drawnOnce = true;
        malloc_trim(0);
    }
}

void tglEndFrame(GLContext* context) {}

void glLockArraysEXT(GLint first, GLsizei count) {
    if (lockArrays) lockArrays(first, count);
}

void glUnlockArraysEXT() {
    if (unlockArrays) unlockArrays();
}
