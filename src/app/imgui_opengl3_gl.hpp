#pragma once
// Forced into the toolkit's OpenGL 3 renderer, which is built with
// IMGUI_IMPL_OPENGL_LOADER_CUSTOM: its calls bind at link time to the entry points libOpenGL
// exports (GLVND dispatches them to the current context's driver), as the window's own GL calls
// do. The stripped loader ImGui 1.86 bundles instead stores 54 function pointers in an array of
// 53, and opens libGL.so.1 for them beside the libOpenGL the window links.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
