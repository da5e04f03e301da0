#include "app/DemoController.h"

namespace qxt::demo {

void plugDemoController(sim::SimulatedBus& bus)
{
    HidDeviceInfo info;
    info.vendorId = VendorId;
    info.productId = ProductId;
    info.usagePage = 0xFF00;
    info.productName = QStringLiteral("Simulated controller");
    // Each its own, as real ones have: what a record follows from socket to
    // socket.
    info.serial = QStringLiteral("SIM%1").arg(bus.enumerate().size() + 1, 4, 10, QLatin1Char('0'));
    auto device = bus.plug(info);
    device->setIdentity({VendorId, ProductId, Version});
    // A real controller needs about a millisecond per reply.
    device->setReplyTiming({std::chrono::microseconds(500), std::chrono::milliseconds(1)});
}

} // namespace qxt::demo
