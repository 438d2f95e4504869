// One frame of the scene: the clear colour, the spinning logo in the top
// right corner and the 7 x 7 grid of boxes under three directional lights,
// their heights and highlights from the sound bands.
//
// Everything after the first scale is drawn under a z mirror, which also
// places the lights. The boxes are blended additively (GL_ONE, GL_ONE), so
// the drawing order of the grid shows in the picture and is kept as it is.
// The logo's texture coordinates are each given after a vertex and so take
// effect at the next one; the first vertex of a fan keeps the coordinate the
// previous fan left current.
#include "scene/render.h"

#include <cmath>

#include "platform/gl/tinygl.h"
#include "scene/box_mesh.h"
#include "scene/picture.h"

namespace {

constexpr GLfloat lightPositions[3][4] = {
    {300.0f, 300.0f, -400.0f, 0.0f},
    {-400.0f, 0.0f, 100.0f, 0.0f},
    {0.0f, -400.0f, 0.0f, 0.0f},
};
constexpr GLfloat lightDiffuse[3][4] = {
    {0.2f, 0.3f, 0.8f, 0.0f},
    {0.5f, 0.5f, 0.0f, 0.0f},
    {1.0f, 0.9f, 0.1f, 0.0f},
};
constexpr GLfloat lightSpecular[3][4] = {
    {0.2f, 0.3f, 0.8f, 1.0f},
    {0.4f, 0.2f, 0.01f, 1.0f},
    {0.4f, 0.2f, 0.01f, 1.0f},
};
constexpr GLenum lights[3] = {GL_LIGHT0, GL_LIGHT1, GL_LIGHT2};

GLfloat boxDiffuse[4];
GLfloat boxSpecular[4];

// The view's vertical field and the logo's distance from the eye.
constexpr double fieldOfView = 35.0;
constexpr float logoDistance = 200.0f;
constexpr float logoX = 72.0f, logoY = 50.0f;

// Where the logo sits and which vertical field shows, for a picture of
// `aspect`. The visualiser's 4:3 keeps its exact figures. A wider picture
// keeps the vertical field and shows more at the sides; a taller one keeps
// the horizontal field and shows more above and below. The logo keeps its
// margins from the top and right edges, as seen from the eye.
struct View {
    double fovy;
    float logoX, logoY;
};

View viewFor(double aspect) {
    if (aspect == visualiserAspect) return {fieldOfView, logoX, logoY};
    const double halfHeight = double(logoDistance) * std::tan(fieldOfView * M_PI / 360.0);
    if (aspect > visualiserAspect) return {fieldOfView, logoX + float(halfHeight * (aspect - visualiserAspect)), logoY};
    const double tallHalfHeight = halfHeight * visualiserAspect / aspect;
    const double fovy = 2.0 * std::atan(tallHalfHeight / double(logoDistance)) * 180.0 / M_PI;
    return {fovy, logoX, logoY + float(tallHalfHeight - halfHeight)};
}

// Band values add as unsigned 32-bit integers; the division is in float.
float bandHeight(ULONG value) { return float(value) / 10.0f; }

void drawBoxAt(float x, float height, float z, float specularRed) {
    boxSpecular[0] = specularRed;
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, boxSpecular);
    drawBox(x, height, z);
}

void drawGridBox(float x, float z, ULONG bands) {
    const float h = bandHeight(bands);
    drawBoxAt(x, h, z, h * 0.5f);
}

}  // namespace

void renderFrame(const SceneState& state, const LaunchOptions& options, double aspect) {
    const View view = viewFor(aspect);
    const ULONG* L = state.leftBands;
    const ULONG* R = state.rightBands;

    glClearColor(options.clearRed, options.clearGreen, options.clearBlue, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(view.fovy, aspect, 1.0, 250.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScalef(1.0f, 1.0f, -1.0f);

    glEnable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glPushMatrix();
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTranslatef(view.logoX, view.logoY, logoDistance);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    if (state.showLogo == 1) {
        glEnable(GL_TEXTURE_2D);
        glRotatef(-state.spinAngle, 0.0f, 0.0f, 1.0f);
        glColor4f(1.0f, 1.0f, 1.0f, 0.95f);
        glBindTexture(GL_TEXTURE_2D, logoTexture);
        glDisable(GL_CULL_FACE);
        glBegin(GL_TRIANGLE_FAN);
        glVertex3f(-12.0f, -12.0f, 0.0f);
        glTexCoord2f(1.0f, 0.01f);
        glVertex3f(-12.0f, 12.0f, 0.0f);
        glTexCoord2f(0.0f, 0.01f);
        glVertex3f(12.0f, 10.0f, 0.0f);
        glTexCoord2f(0.0f, 1.0f);
        glVertex3f(12.0f, -12.0f, 0.0f);
        glTexCoord2f(1.0f, 1.0f);
        glEnd();
    }
    glPopMatrix();

    glEnable(GL_DEPTH_TEST);
    for (int i = 0; i < 3; ++i) {
        glLightfv(lights[i], GL_POSITION, lightPositions[i]);
        glLightfv(lights[i], GL_DIFFUSE, lightDiffuse[i]);
        glLightfv(lights[i], GL_SPECULAR, lightSpecular[i]);
    }
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);
    glEnable(GL_LIGHT2);
    glShadeModel(GL_SMOOTH);
    glBlendFunc(GL_ONE, GL_ONE);

    boxDiffuse[0] = state.boxRed;
    boxDiffuse[1] = state.boxGreen;
    boxDiffuse[2] = state.boxBlue;
    boxDiffuse[3] = 1.0f;
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, boxDiffuse);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 4.0f);

    glRotatef(-45.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(state.tiltZ, 0.0f, 0.0f, 1.0f);
    glRotatef(state.tiltX, 1.0f, 0.0f, 0.0f);
    glTranslatef(0.0f, -39.0f, 30.0f);
    glRotatef(state.spinAngle, 0.0f, 1.0f, 0.0f);
    glEnable(GL_CULL_FACE);
    glScalef(state.zoom, state.zoom, state.zoom);

    boxSpecular[0] = 0.0f;
    boxSpecular[1] = 1.0f;
    boxSpecular[2] = 0.0f;
    boxSpecular[3] = 0.0f;

    // The inner 6 x 6: the left band follows the column, the right band the
    // row, both by the pattern 0, 1, 2, 1, 0, 1.
    constexpr int pattern[6] = {0, 1, 2, 1, 0, 1};
    for (int row = 0; row < 6; ++row) {
        const float z = -30.0f + 10.0f * float(row);
        for (int column = 0; column < 6; ++column)
            drawGridBox(-30.0f + 10.0f * float(column), z, L[pattern[column]] + R[pattern[row]]);
    }
    // The row z = 30 shows the left bands alone.
    for (int column = 0; column < 6; ++column) drawGridBox(-30.0f + 10.0f * float(column), 30.0f, L[pattern[column]]);
    // The column x = 30 shows the right bands alone, 1, 1, 2, 1, 0, 1, 1 from
    // z = -30; its last box, the corner, takes its highlight from L0.
    constexpr int edgePattern[7] = {1, 1, 2, 1, 0, 1, 1};
    for (int row = 0; row < 6; ++row) drawGridBox(30.0f, -30.0f + 10.0f * float(row), R[edgePattern[row]]);
    drawBoxAt(30.0f, bandHeight(R[edgePattern[6]]), 30.0f, bandHeight(L[0]) * 0.5f);
}
