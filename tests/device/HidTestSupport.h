/*
 * Builds descriptions of simulated controllers that tests plug into a bus, sharing one vendor and
 * a default product.
 */
#pragma once

#include "device/HidBackend.h"
#include "support/EventWait.h"

#include <QTest>

#include <chrono>
#include <functional>
#include <string>

namespace qxt::test {

inline HidDeviceInfo controllerInfo(std::string path, std::uint16_t productId = 0x05C4)
{
    return {std::move(path), 0x054C, productId, 0, QStringLiteral("Simulated controller")};
}

} // namespace qxt::test
