// The stack every thread the engine starts gets: room for MuPDF's recursive walks over a file's
// objects to the depth the engine lets a file reach (pdfio/object_depth.h). It is address space:
// only the pages a walk touches take memory.
#pragma once

#include <cstddef>

namespace ovpdf {

constexpr size_t kThreadStack = size_t(256) << 20;

// Makes kThreadStack the stack of threads started from now on (std::thread included).
void useEngineThreadStacks();

}  // namespace ovpdf
