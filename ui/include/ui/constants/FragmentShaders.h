#pragma once

// GLSL 1.20 fragment shaders of the 3D view's scene objects.

#include <string>

// The textured mesh.
const std::string texturedMeshFragmentShader("#version 120\n"
                                             "varying vec2 uv;\n"
                                             "uniform sampler2D sampler;\n"
                                             "void main(void)\n"
                                             "{\n"
                                             "gl_FragColor = texture2D(sampler, uv);\n"
                                             "}\n");

// The compass, floor grid, box grid, line and sphere.
const std::string vertexColourFragmentShader("#version 120\n"
                                             "varying vec3 color;\n"
                                             "void main(void)\n"
                                             "{\n"
                                             "gl_FragColor = vec4(color, 1);\n"
                                             "}\n");

// The light-ray cone and arrow.
const std::string vertexRgbaFragmentShader("#version 120\n"
                                           "varying vec4 color;\n"
                                           "void main(void)\n"
                                           "{\n"
                                           "gl_FragColor = color;\n"
                                           "}\n");
