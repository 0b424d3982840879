#pragma once

// Marks a symbol as part of a shared library's public surface. Everything is compiled with hidden
// visibility (see the top-level CMakeLists.txt), so only what carries this mark is exported.
#define OMBRA_EXPORT __attribute__((visibility("default")))

// Plain C entry points: unmangled and exported.
#define OMBRA_C_EXPORT extern "C" OMBRA_EXPORT
