// The box model's tables and normals, and what drawBox leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "scene/box_mesh.h"
#include "tests/support/gl_session.h"

namespace {

struct Vector {
    double x, y, z;
};

Vector vertex(ULONG i) { return {boxVertices[3 * i], boxVertices[3 * i + 1], boxVertices[3 * i + 2]}; }

Vector normal(ULONG i) { return {boxNormals[3 * i], boxNormals[3 * i + 1], boxNormals[3 * i + 2]}; }

// The cross product of the two edges leaving the triangle's first corner. Its length is twice the
// triangle's area and its sign follows the order of the three indices, so swapping two indices in
// the table turns the face round.
Vector faceCross(ULONG t) {
    const Vector a = vertex(boxTriangles[3 * t]), b = vertex(boxTriangles[3 * t + 1]),
                 c = vertex(boxTriangles[3 * t + 2]);
    const Vector e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
    return {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
}

// Runs first in this executable (gtest keeps file order): nothing has
// computed the normals yet.
TEST(BoxMesh, NormalsAreZeroUntilComputed) {
    for (float component : boxNormals) ASSERT_EQ(component, 0.0f);
}

TEST(BoxMesh, EveryTriangleFacesInwardAndOnlyTheMissingHalfLeavesAnOpening) {
    // Counts how many triangles use each edge. A closed surface uses each edge twice; 107
    // triangles have 321 sides, which is 159 edges used twice plus the 3 edges round the opening.
    std::map<std::pair<ULONG, ULONG>, int> edgeUse;
    for (ULONG t = 0; t < 107; ++t) {
        const Vector n = faceCross(t);
        Vector centre{0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const Vector p = vertex(boxTriangles[3 * t + k]);
            centre = {centre.x + p.x / 3, centre.y + p.y / 3, centre.z + p.z / 3};
            // The modulo joins the last corner back to the first. Neighbouring triangles may walk
            // a shared edge in opposite directions, so the key is sorted and both count under one
            // entry.
            const ULONG from = boxTriangles[3 * t + k], to = boxTriangles[3 * t + (k + 1) % 3];
            ++edgeUse[{std::min(from, to), std::max(from, to)}];
        }
        // Clockwise from outside: the cross product points towards the centre.
        EXPECT_LT(n.x * centre.x + n.y * centre.y + n.z * centre.z, 0.0) << "triangle " << t;
        // A lower bound on twice the area, which catches degenerate triangles, for instance one
        // that names the same vertex twice.
        EXPECT_GT(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 46.0) << "triangle " << t;
    }
    for (const auto& [edge, uses] : edgeUse) {
        // Corners 0, 3 and 14 bound the one triangle left out, so its three edges have a neighbour
        // on one side only.
        const bool opening = edge == std::pair<ULONG, ULONG>{0, 3} || edge == std::pair<ULONG, ULONG>{3, 14} ||
                             edge == std::pair<ULONG, ULONG>{0, 14};
        EXPECT_EQ(uses, opening ? 1 : 2) << "edge " << edge.first << "-" << edge.second;
    }
}

TEST(BoxMesh, VerticesUseOnlyTheFourMagnitudes) {
    for (ULONG i = 0; i < 56 * 3; ++i) {
        // Exact comparison works because both sides are the same decimal rounded to float; a
        // double literal such as 96.7782 would not match.
        const float m = std::fabs(boxVertices[i]);
        EXPECT_TRUE(m == 89.0f || m == 94.5f || m == 96.7782f || m == 100.0f) << "component " << i;
    }
    EXPECT_EQ(vertex(6).x, 94.5);
    EXPECT_EQ(vertex(6).z, -94.5);
    // 94.5 is exact in binary, 96.7782 is not, so this value goes back to float before it is
    // compared.
    EXPECT_FLOAT_EQ(float(vertex(40).y), 96.7782f);
}

TEST(BoxMesh, FaceNormalsOfTheFlatFaces) {
    const auto unit = [](Vector n) {
        const double l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        return Vector{n.x / l, n.y / l, n.z / l};
    };
    // Normals point into the box, which is why the bottom face gives +y and the top face -y.
    const Vector bottom = unit(faceCross(61)), top = unit(faceCross(60));
    EXPECT_DOUBLE_EQ(bottom.y, 1.0);
    EXPECT_DOUBLE_EQ(top.y, -1.0);
}

TEST(BoxMesh, ComputedNormalsAreTheMeanOfTheFaceNormals) {
    // Takes the triangle count, then the vertex count, and fills the array that normal() reads.
    // From here on the array is no longer zero, so the test for zero normals has to stay ahead of
    // this one.
    computeBoxNormals(107, 56);
    struct Expected {
        ULONG vertex;
        double x, y, z, length;
    };
    // A length of -1 means that the length is not checked for that row.
    const Expected table[] = {
        {0, 0.089087, 0.945456, 0.216647, 0.974043},
        {6, -0.523528, 0.579440, 0.422437, 0.887854},
        {52, 0.185697, -0.942374, 0.131028, -1.0},
    };
    for (const Expected& e : table) {
        const Vector n = normal(e.vertex);
        EXPECT_NEAR(n.x, e.x, 5e-7) << "vertex " << e.vertex;
        EXPECT_NEAR(n.y, e.y, 5e-7) << "vertex " << e.vertex;
        EXPECT_NEAR(n.z, e.z, 5e-7) << "vertex " << e.vertex;
        if (e.length > 0) { EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), e.length, 5e-7); }
    }
    // Not renormalised, and asymmetric where the triangulation is.
    for (ULONG i = 0; i < 56; ++i) {
        const Vector n = normal(i), p = vertex(i);
        // A mean of unit vectors is shorter than 1 unless they all agree. The bounds below sit
        // just outside the table's lengths for vertex 6 (0.887854) and vertex 0 (0.974043).
        const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        EXPECT_GT(length, 0.8878) << "vertex " << i;
        EXPECT_LT(length, 0.9741) << "vertex " << i;
        EXPECT_LT(n.x * p.x + n.y * p.y + n.z * p.z, 0.0) << "vertex " << i << " points outwards";
    }
    EXPECT_NE(std::fabs(normal(0).z), std::fabs(normal(1).z));

    // A second run starts from zero again rather than adding to the first.
    const Vector before = normal(6);
    computeBoxNormals(107, 56);
    EXPECT_EQ(normal(6).x, before.x);
}

TEST(BoxMesh, DrawBoxLeavesArraysOnTexturingOffAndTheMatrixAsItWas) {
    GlSession session;
    ASSERT_TRUE(openGlSession(&session, 16, 16));
    // Switched on beforehand, so that finding it off afterwards shows drawBox's doing and not the
    // default.
    glEnable(GL_TEXTURE_2D);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A matrix other than the identity, so that drawBox would be caught if it merely reloaded the
    // identity at its end.
    glTranslatef(1.0f, 2.0f, 3.0f);
    GLfloat before[16], after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    drawBox(4.0f, 5.0f, 6.0f);
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(before[i], after[i]);
    // Both arrays stay enabled after the call, so code that draws next with arrays must set its
    // own pointers or disable them.
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_NORMAL_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    closeGlSession(&session);
}

}  // namespace
