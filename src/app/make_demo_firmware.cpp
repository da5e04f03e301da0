// Build-time generator of the demo's sample firmware file: filler bytes with
// the identity block at file offset 0x1700, where the controller finds it at
// device address 0x1800 once the file is flashed from 0x100.

#include "app/DemoIdentity.h"
#include "image/Identity.h"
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
    const struct
    {
        std::size_t offset;
        std::uint16_t value;
    } fields[] = {{IdentityBlock::VendorOffset, demo::VendorId},
                  {IdentityBlock::ProductOffset, demo::ProductId},
                  {IdentityBlock::VersionOffset, demo::FirmwareVersion}};
    for (const auto& field : fields) {
        const std::size_t offset = ImageLayout::FileIdentityOffset + field.offset;
        image[offset] = static_cast<char>(field.value >> 8); // big-endian
        image[offset + 1] = static_cast<char>(field.value & 0xFF);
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
