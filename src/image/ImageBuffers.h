#pragma once

#include "image/DeviceBuffer.h"

namespace qxt {

// The program's two buffers, one instance for the whole run (the main window
// owns it). ImageBuffer holds what is loaded and sent; ReadBackBuffer what the
// controller returned during a read-back. Neither is ever cleared.
struct ImageBuffers
{
    DeviceBuffer ImageBuffer;
    DeviceBuffer ReadBackBuffer;
};

} // namespace qxt
