// zlib data (the /FlateDecode format) of a whole buffer.
#pragma once

#include <string>
#include <string_view>

namespace ovpdf {

// Deflates data at level (0 to 9) into a zlib stream. With an output buffer of the bound zlib
// gives, the one way deflating can fail is running out of memory: that throws std::bad_alloc,
// which a request reports as its "memory" failure.
std::string deflateBytes(std::string_view data, int level);

}  // namespace ovpdf
