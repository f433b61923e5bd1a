// A small 3D demo run in place of the game: a coloured pyramid built with the 3D commands, turned
// a little further each frame under a perspective camera, over three presented frames, with a
// collision query and a ray printed on the way.
#include <cstdio>

#include "runtime/frame_hook.h"
#include "scene3d/commands3d.h"

void InitGameArrays() {}

void GameMain() {
  // Four faces as one strip each, in four colours (red, green, blue, yellow).
  const double apex[3] = {0, 1, 0};
  const double base[4][3] = {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}};
  const double colours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF};
  BeginModel(1);
  for (int face = 0; face < 4; ++face) {
    if (face > 0) AddModelBreak();
    const double* a = base[face];
    const double* b = base[(face + 1) % 4];
    AddModelVertex(a[0], a[1], a[2], 0, 0, colours[face]);
    AddModelVertex(b[0], b[1], b[2], 1, 0, colours[face]);
    AddModelVertex(apex[0], apex[1], apex[2], 0.5, 1, colours[face]);
  }
  FinishModel();
  std::printf("faces %g\n", CountModelFaces(1));
  for (int frame = 0; frame < 3; ++frame) {
    StartPerspectiveScene(1, 50, 60);
    PlaceCamera(0, 0.5, 5, 0, 0, 0);
    QueueRotation(10.0 * frame, 0, 1, 0);
    RenderModel(1, 0);
    std::printf("frame %d sphere %g ray %.3f\n", frame, TestSphereHit(1, 0, 0.5, 0, 0, 0.9),
                CastRayAtModel(1, 0, 0, 0, 5, 0, 0, -1));
    PresentFrame();
  }
}
