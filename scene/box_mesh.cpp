// The rounded box: a cube of side 200 whose edges and corners are rounded
// with radius 11, each quarter arc sampled at 0, 45 and 90 degrees. The
// triangles run clockwise seen from outside, so their normals point inwards;
// the renderer's z mirror turns them counter-clockwise on screen. The half
// (0, 14, 3) of one bottom quad is absent from the table: the shell has one
// small opening along the bottom -x edge, kept so that the model looks the
// way it always has.
#include "scene/box_mesh.h"

#include <cmath>

#include "platform/gl/tinygl.h"

namespace {
constexpr float a = 89.0f;     // centre of the rounding
constexpr float c = 94.5f;     // 89 + 11 sin 45 cos 45, corner points of the 45-degree rings
constexpr float d = 96.7782f;  // 89 + 11 sin 45
constexpr float e = 100.0f;    // the flat faces
}

// clang-format off
const float boxVertices[56 * 3] = {
    -a, -e, -a,   a, -e, -a,   a, -e, a,   -a, -e, a,
    -a, -d, -d,   a, -d, -d,   c, -d, -c,   d, -d, -a,   d, -d, a,   c, -d, c,
    a, -d, d,   -a, -d, d,   -c, -d, c,   -d, -d, a,   -d, -d, -a,   -c, -d, -c,
    -a, -a, -e,   a, -a, -e,   d, -a, -d,   e, -a, -a,   e, -a, a,   d, -a, d,
    a, -a, e,   -a, -a, e,   -d, -a, d,   -e, -a, a,   -e, -a, -a,   -d, -a, -d,
    -a, a, -e,   a, a, -e,   d, a, -d,   e, a, -a,   e, a, a,   d, a, d,
    a, a, e,   -a, a, e,   -d, a, d,   -e, a, a,   -e, a, -a,   -d, a, -d,
    -a, d, -d,   a, d, -d,   c, d, -c,   d, d, -a,   d, d, a,   c, d, c,
    a, d, d,   -a, d, d,   -c, d, c,   -d, d, a,   -d, d, -a,   -c, d, -c,
    -a, e, -a,   a, e, -a,   a, e, a,   -a, e, a,
};

const ULONG boxTriangles[107 * 3] = {
    5, 4, 0,     17, 16, 4,   29, 28, 16,  41, 40, 28,  53, 52, 40,
    6, 5, 1,     18, 17, 5,   30, 29, 17,  42, 41, 29,  42, 53, 41,
    7, 6, 1,     19, 18, 6,   31, 30, 18,  43, 42, 30,  43, 53, 42,
    8, 7, 1,     20, 19, 7,   32, 31, 19,  44, 43, 31,  54, 53, 43,
    9, 8, 2,     21, 20, 8,   33, 32, 20,  45, 44, 32,  45, 54, 44,
    10, 9, 2,    22, 21, 9,   34, 33, 21,  46, 45, 33,  46, 54, 45,
    11, 10, 2,   23, 22, 10,  35, 34, 22,  47, 46, 34,  55, 54, 46,
    12, 11, 3,   24, 23, 11,  36, 35, 23,  48, 47, 35,  48, 55, 47,
    13, 12, 3,   25, 24, 12,  37, 36, 24,  49, 48, 36,  49, 55, 48,
    14, 13, 3,   26, 25, 13,  38, 37, 25,  50, 49, 37,  52, 55, 49,
    15, 14, 0,   27, 26, 14,  39, 38, 26,  51, 50, 38,  51, 52, 50,
    4, 15, 0,    16, 27, 15,  28, 39, 27,  40, 51, 39,  40, 52, 51,
    54, 55, 52,  2, 1, 0,     1, 5, 0,     5, 17, 4,    17, 29, 16,
    29, 41, 28,  41, 53, 40,  6, 18, 5,    18, 30, 17,  30, 42, 29,
    7, 19, 6,    19, 31, 18,  31, 43, 30,  2, 8, 1,     8, 20, 7,
    20, 32, 19,  32, 44, 31,  44, 54, 43,  9, 21, 8,    21, 33, 20,
    33, 45, 32,  10, 22, 9,   22, 34, 21,  34, 46, 33,  3, 11, 2,
    11, 23, 10,  23, 35, 22,  35, 47, 34,  47, 55, 46,  12, 24, 11,
    24, 36, 23,  36, 48, 35,  13, 25, 12,  25, 37, 24,  37, 49, 36,
    14, 26, 13,  26, 38, 25,  38, 50, 37,  50, 52, 49,  15, 27, 14,
    27, 39, 26,  39, 51, 38,  4, 16, 15,   16, 28, 27,  28, 40, 39,
    53, 54, 52,  3, 2, 0,
};
// clang-format on

float boxNormals[56 * 3];

void computeBoxNormals(LONG triangleCount, LONG vertexCount) {
    // The mesh is fixed, so the counters live on the stack; counts outside
    // the tables are cut to them rather than read past their ends.
    constexpr LONG vertexLimit = 56, triangleLimit = 107;
    if (vertexCount < 0) vertexCount = 0;
    if (vertexCount > vertexLimit) vertexCount = vertexLimit;
    if (triangleCount < 0) triangleCount = 0;
    if (triangleCount > triangleLimit) triangleCount = triangleLimit;

    LONG counters[vertexLimit] = {};
    for (float& component : boxNormals) component = 0.0f;

    for (LONG t = 0; t < triangleCount; ++t) {
        const ULONG* corner = boxTriangles + 3 * t;
        const float* pa = boxVertices + 3 * corner[0];
        const float* pb = boxVertices + 3 * corner[1];
        const float* pc = boxVertices + 3 * corner[2];
        const float e1x = pb[0] - pa[0], e1y = pb[1] - pa[1], e1z = pb[2] - pa[2];
        const float e2x = pc[0] - pa[0], e2y = pc[1] - pa[1], e2z = pc[2] - pa[2];
        double nx = double(e1y) * e2z - double(e1z) * e2y;
        double ny = double(e1z) * e2x - double(e1x) * e2z;
        double nz = double(e1x) * e2y - double(e1y) * e2x;
        const double scale = 1.0 / std::sqrt(nx * nx + ny * ny + nz * nz);
        nx *= scale;
        ny *= scale;
        nz *= scale;
        for (int k = 0; k < 3; ++k) {
            const ULONG v = corner[k];
            if (LONG(v) >= vertexCount) continue;
            ++counters[v];
            float* n = boxNormals + 3 * v;
            n[0] = float(double(n[0]) + nx);
            n[1] = float(double(n[1]) + ny);
            n[2] = float(double(n[2]) + nz);
        }
    }
    for (LONG v = 0; v < vertexCount; ++v) {
        if (counters[v] == 0) continue;
        const float f = 1.0f / float(counters[v]);
        float* n = boxNormals + 3 * v;
        n[0] *= f;
        n[1] *= f;
        n[2] *= f;
    }
}

void drawBox(float x, float y, float z) {
    glPushMatrix();
    glDisable(GL_TEXTURE_2D);
    glTranslatef(x, y, z);
    glScalef(0.05f, 0.05f, 0.05f);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 12, boxVertices);
    glNormalPointer(GL_FLOAT, 12, boxNormals);
    glLockArraysEXT(0, 56);
    glDrawElements(GL_TRIANGLES, 321, GL_UNSIGNED_INT, boxTriangles);
    glUnlockArraysEXT();
    glPopMatrix();
}
