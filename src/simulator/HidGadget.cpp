#include "simulator/HidGadget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace qxt::sim {

namespace {

constexpr const char* kGadgetRoot = "/sys/kernel/config/usb_gadget";
// The kernel's US English string table.
constexpr const char* kStrings = "/strings/0x409";
constexpr const char* kConfig = "/configs/c.1";
constexpr const char* kFunction = "/functions/hid.usb0";
constexpr const char* kFunctionLink = "/configs/c.1/hid.usb0";

QString systemError(const std::string& what)
{
    return QStringLiteral("%1: %2").arg(QString::fromStdString(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

void setError(QString* error, const QString& text)
{
    if (error != nullptr)
        *error = text;
}

// A configfs attribute takes its whole value in one write.
bool writeAttribute(const std::string& path, std::span<const std::uint8_t> value, QString* error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, systemError("cannot open " + path));
        return false;
    }
    const ssize_t written = ::write(fd, value.data(), value.size());
    const bool whole = written == static_cast<ssize_t>(value.size());
    if (!whole)
        setError(error,
                 written < 0
                     ? systemError("cannot write " + path)
                     : QStringLiteral("short write to %1").arg(QString::fromStdString(path)));
    ::close(fd);
    return whole;
}

bool writeText(const std::string& path, const std::string& text, QString* error)
{
    return writeAttribute(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                          error);
}

std::string hexNumber(std::uint16_t value)
{
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04x", value);
    return text.data();
}

bool makeFolder(const std::string& path, QString* error)
{
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    setError(error, systemError("cannot make " + path));
    return false;
}

std::string readLine(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return {};
    std::array<char, 256> line{};
    const bool got = std::fgets(line.data(), line.size(), file) != nullptr;
    std::fclose(file);
    std::string text = got ? line.data() : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The node's name as the kernel gave it (hidg0, hidg1, ...), from the
// function's "major:minor".
std::string nodeOf(const std::string& function)
{
    const std::string numbers = readLine(function + "/dev");
    if (numbers.empty())
        return {};
    std::FILE* file = std::fopen(("/sys/dev/char/" + numbers + "/uevent").c_str(), "re");
    if (file == nullptr)
        return {};
    std::array<char, 256> line{};
    std::string node;
    while (node.empty() && std::fgets(line.data(), line.size(), file) != nullptr) {
        const std::string text = line.data();
        if (text.rfind("DEVNAME=", 0) == 0)
            node = "/dev/" + text.substr(8, text.find('\n') - 8);
    }
    std::fclose(file);
    return node;
}

} // namespace

HidGadget::~HidGadget()
{
    destroy();
}

bool HidGadget::create(const HidGadgetParameters& parameters, QString* error)
{
    if (!m_root.empty()) {
        setError(error, QStringLiteral("gadget already created"));
        return false;
    }
    m_udc = parameters.udc;
    if (!layOut(parameters, error) || !plug(error)) {
        destroy();
        return false;
    }
    return true;
}

bool HidGadget::layOut(const HidGadgetParameters& parameters, QString* error)
{
    // One gadget per device controller, so its name says which.
    m_root = std::string(kGadgetRoot) + "/qxt-" + parameters.udc;
    const std::string strings = m_root + kStrings;
    const std::string config = m_root + kConfig;
    const std::string function = m_root + kFunction;
    for (const std::string& folder : {m_root, strings, config, function}) {
        if (!makeFolder(folder, error))
            return false;
    }
    const std::vector<std::pair<std::string, std::string>> attributes = {
        {m_root + "/idVendor", hexNumber(parameters.vendorId)},
        {m_root + "/idProduct", hexNumber(parameters.productId)},
        {m_root + "/bcdDevice", hexNumber(parameters.version)},
        {m_root + "/bcdUSB", "0x0200"},
        {strings + "/product", parameters.product},
        {strings + "/serialnumber", parameters.udc},
        {config + "/MaxPower", "100"},
        {function + "/protocol", "0"},
        {function + "/subclass", "0"},
        {function + "/report_length", std::to_string(parameters.reportLength)},
    };
    for (const auto& [path, value] : attributes) {
        if (!writeText(path, value, error))
            return false;
    }
    if (!writeAttribute(function + "/report_desc", parameters.reportDescriptor, error))
        return false;
    if (::symlink(function.c_str(), (m_root + kFunctionLink).c_str()) != 0) {
        setError(error, systemError("cannot link the HID function into the configuration"));
        return false;
    }
    return true;
}

void HidGadget::destroy()
{
    if (m_root.empty())
        return;
    unplug();
    // In the reverse order of making; what was never made fails harmlessly.
    ::unlink((m_root + kFunctionLink).c_str());
    for (const char* folder : {kFunction, kConfig, kStrings, ""})
        ::rmdir((m_root + folder).c_str());
    m_root.clear();
}

bool HidGadget::plug(QString* error)
{
    if (m_fd >= 0)
        return true;
    if (!writeText(m_root + "/UDC", m_udc, error))
        return false;
    if (openNode(error))
        return true;
    writeText(m_root + "/UDC", "\n", nullptr);
    return false;
}

bool HidGadget::openNode(QString* error)
{
    // The node comes with the bind; devtmpfs makes it before the bind's
    // write returns, and udev may still be replacing it: a few tries.
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_node = nodeOf(m_root + kFunction);
        if (!m_node.empty()) {
            m_fd = ::open(m_node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (m_fd >= 0)
                return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    setError(error, m_node.empty() ? QStringLiteral("the HID function has no device node")
                                   : systemError("cannot open " + m_node));
    return false;
}

void HidGadget::unplug()
{
    if (m_fd < 0)
        return;
    // A newline, as `echo "" > UDC` writes: an empty write never reaches the
    // attribute.
    writeText(m_root + "/UDC", "\n", nullptr);
    ::close(m_fd);
    m_fd = -1;
}

std::optional<std::vector<std::uint8_t>> HidGadget::readReport(QString* error)
{
    std::vector<std::uint8_t> report(1024);
    ssize_t got = 0;
    do {
        got = ::read(m_fd, report.data(), report.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        setError(error, errno == EAGAIN ? QString() : systemError("read from " + m_node));
        return std::nullopt;
    }
    report.resize(static_cast<std::size_t>(got));
    return report;
}

HidGadget::SendResult HidGadget::sendInput(std::span<const std::uint8_t> report, QString* error)
{
    ssize_t written = 0;
    do {
        written = ::write(m_fd, report.data(), report.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(report.size()))
        return SendResult::Sent;
    if (written < 0 && errno == EAGAIN)
        return SendResult::Busy;
    setError(error, written < 0
                        ? systemError("write to " + m_node)
                        : QStringLiteral("short write to %1").arg(QString::fromStdString(m_node)));
    return SendResult::Failed;
}

} // namespace qxt::sim
