/*
 * Makes a virtual HID device by exchanging uhid_event structs with the kernel over one
 * non-blocking file descriptor. create() keeps the descriptor only once the kernel has taken the
 * create event, and destroy() gives it up. Between the two, sendInput() writes one event and
 * readEvent() takes one; the id of a report request it returns goes back through the matching
 * refuse call. Those calls do not check the descriptor themselves, so they need a successful
 * create() first.
 */
#include "simulator/UhidDevice.h"

#include <linux/uhid.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qxt::sim {

namespace {

constexpr const char* kUhidPath = "/dev/uhid";

// Reads errno, so it has to be called straight after the failed system call, before anything else
// can change it.
QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// The kernel takes and gives whole events; a short transfer means the
// interface is not what this program was built against.
bool writeEvent(int fd, const uhid_event& event, QString* error)
{
    ssize_t written = 0;
    // A signal can interrupt the call before anything is transferred, and the same event is then
    // sent again. Any other error, EAGAIN included, ends the loop and is reported.
    do {
        written = ::write(fd, &event, sizeof(event));
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(sizeof(event)))
        return true;
    if (error != nullptr) {
        *error = written < 0 ? systemError("write to /dev/uhid")
                             : QStringLiteral("short write to /dev/uhid");
    }
    return false;
}

// N is deduced from the array, so text too long for its field is cut rather than refused: a
// 64-byte field takes at most 63 bytes of text.
template <std::size_t N> void copyText(std::uint8_t (&target)[N], const std::string& text)
{
    // Always NUL-terminated: the kernel reads these as C strings.
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(target, text.data(), length);
    target[length] = 0;
}

// The name is for logs only. readEvent() picks the kind from the type itself, so an unknown event
// still gets through as Other.
const char* eventName(std::uint32_t type)
{
    switch (type) {
    case UHID_START:
        return "start";
    case UHID_STOP:
        return "stop";
    case UHID_OPEN:
        return "open";
    case UHID_CLOSE:
        return "close";
    case UHID_OUTPUT:
        return "output";
    case UHID_GET_REPORT:
        return "get-report";
    case UHID_SET_REPORT:
        return "set-report";
    default:
        return "unknown";
    }
}

} // namespace

UhidDevice::~UhidDevice()
{
    destroy();
}

bool UhidDevice::create(const UhidDeviceParameters& parameters, QString* error)
{
    // A second create() would overwrite m_fd and leak the first descriptor along with its device,
    // so destroy() has to come first.
    if (m_fd >= 0) {
        if (error != nullptr)
            *error = QStringLiteral("device already created");
        return false;
    }
    // The upper limit is the size of rd_data, so the copy below cannot overrun it and the length
    // fits the 16-bit cast.
    if (parameters.reportDescriptor.empty() ||
        parameters.reportDescriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
        if (error != nullptr)
            *error = QStringLiteral("report descriptor of %1 bytes")
                         .arg(parameters.reportDescriptor.size());
        return false;
    }
    // O_NONBLOCK lets readEvent() return at once when no event is waiting. O_CLOEXEC keeps a
    // program started from this one from holding the device's file open.
    const int fd = ::open(kUhidPath, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error != nullptr)
            *error = systemError("cannot open /dev/uhid");
        return false;
    }

    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req& request = event.u.create2;
    copyText(request.name, parameters.name);
    copyText(request.phys, "qxt-virtual-controller");
    copyText(request.uniq, "");
    request.rd_size = static_cast<__u16>(parameters.reportDescriptor.size());
    request.bus = parameters.bus;
    request.vendor = parameters.vendorId;
    request.product = parameters.productId;
    request.version = parameters.version;
    request.country = 0;
    std::copy(parameters.reportDescriptor.begin(), parameters.reportDescriptor.end(),
              request.rd_data);
    // writeEvent() has already made its error text, so the close cannot spoil the errno behind it.
    // m_fd is still -1 here, which leaves the object free to try create() again.
    if (!writeEvent(fd, event, error)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void UhidDevice::destroy()
{
    // Makes a repeated call harmless, as when the destructor runs after an explicit destroy().
    if (m_fd < 0)
        return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    // Closing the file destroys the device as well; the explicit event only
    // makes the removal happen before the close returns.
    writeEvent(m_fd, event, nullptr);
    ::close(m_fd);
    m_fd = -1;
}

bool UhidDevice::sendInput(std::span<const std::uint8_t> report, QString* error)
{
    uhid_event event{};
    event.type = UHID_INPUT2;
    // Checked before the copy, which would otherwise run past the event's data array. An empty
    // report passes and goes out with size 0.
    if (report.size() > sizeof(event.u.input2.data)) {
        if (error != nullptr)
            *error = QStringLiteral("input report of %1 bytes").arg(report.size());
        return false;
    }
    event.u.input2.size = static_cast<__u16>(report.size());
    std::copy(report.begin(), report.end(), event.u.input2.data);
    return writeEvent(m_fd, event, error);
}

std::optional<UhidEvent> UhidDevice::readEvent(QString* error)
{
    uhid_event event{};
    ssize_t got = 0;
    do {
        got = ::read(m_fd, &event, sizeof(event));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        // EAGAIN only means that no event is waiting, so the caller gets nullopt with an empty
        // text; a real failure comes with a reason.
        if (error != nullptr)
            *error = errno == EAGAIN ? QString() : systemError("read from /dev/uhid");
        return std::nullopt;
    }
    // A read of 0 bytes ends here too, so the type is looked at only once it has fully arrived.
    if (got < static_cast<ssize_t>(sizeof(event.type))) {
        if (error != nullptr)
            *error = QStringLiteral("short read from /dev/uhid");
        return std::nullopt;
    }

    UhidEvent result;
    result.name = QLatin1String(eventName(event.type));
    switch (event.type) {
    case UHID_OUTPUT: {
        const uhid_output_req& output = event.u.output;
        result.kind = UhidEvent::Kind::Output;
        // Capped so that the copy never reads past the array: a size field of 5000 would yield the
        // 4096 bytes that data holds.
        const std::size_t size = std::min<std::size_t>(output.size, sizeof(output.data));
        result.bytes.assign(output.data, output.data + size);
        break;
    }
    case UHID_GET_REPORT:
        result.kind = UhidEvent::Kind::GetReport;
        // The kernel keeps the host's request waiting for a reply with this id, until its own time
        // limit runs out.
        result.requestId = event.u.get_report.id;
        result.reportNumber = event.u.get_report.rnum;
        break;
    case UHID_SET_REPORT: {
        const uhid_set_report_req& set = event.u.set_report;
        result.kind = UhidEvent::Kind::SetReport;
        result.requestId = set.id;
        result.reportNumber = set.rnum;
        const std::size_t size = std::min<std::size_t>(set.size, sizeof(set.data));
        result.bytes.assign(set.data, set.data + size);
        break;
    }
    default:
        result.kind = UhidEvent::Kind::Other;
        break;
    }
    return result;
}

bool UhidDevice::refuseGetReport(std::uint32_t requestId, QString* error)
{
    uhid_event event{};
    event.type = UHID_GET_REPORT_REPLY;
    event.u.get_report_reply.id = requestId;
    // A non-zero err makes the host's request fail at once instead of waiting for the time limit.
    event.u.get_report_reply.err = EIO;
    return writeEvent(m_fd, event, error);
}

// The kernel matches a reply by event type as well as id, so a set request has to be answered here
// and not through refuseGetReport().
bool UhidDevice::refuseSetReport(std::uint32_t requestId, QString* error)
{
    uhid_event event{};
    event.type = UHID_SET_REPORT_REPLY;
    event.u.set_report_reply.id = requestId;
    event.u.set_report_reply.err = EIO;
    return writeEvent(m_fd, event, error);
}

} // namespace qxt::sim
