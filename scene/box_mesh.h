// The rounded box: 56 vertices, 107 triangles and their computed normals.
#pragma once

#include "platform/exec/types.h"

extern const float boxVertices[56 * 3];
extern const ULONG boxTriangles[107 * 3];
extern float boxNormals[56 * 3];

void computeBoxNormals(LONG triangleCount, LONG vertexCount);
void drawBox(float x, float y, float z);
