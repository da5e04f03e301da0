// Build-time generator of the demo's sample firmware file: filler bytes with
// the identity block at file offset 0x1700, where the controller finds it at
// device address 0x1800 once the file is flashed from 0x100.

#include "app/DemoIdentity.h"
#include "image/ImageLayout.h"

#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    using namespace qxt;
    std::vector<char> image(demo::FirmwareSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 37 + 11);
    const std::uint16_t identity[] = {demo::VendorId, demo::ProductId, demo::FirmwareVersion};
    std::size_t offset = ImageLayout::FileIdentityOffset;
    static_assert(ImageLayout::VendorIdOffset == ImageLayout::FileIdentityOffset &&
                  ImageLayout::ProductIdOffset == ImageLayout::FileIdentityOffset + 2 &&
                  ImageLayout::VersionOffset == ImageLayout::FileIdentityOffset + 4);
    for (const std::uint16_t word : identity) {
        image[offset++] = static_cast<char>(word >> 8); // big-endian
        image[offset++] = static_cast<char>(word & 0xFF);
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
