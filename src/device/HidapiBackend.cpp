#include "device/HidapiBackend.h"

#include "device/UsbPort.h"

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace qxt {

namespace {

// hidapi 0.13 keeps the error of hid_open_path and hid_enumerate in one
// process-wide string, and hid_close rewrites it too. Every call that touches
// it goes under this lock, so handles may be closed on a reader thread while
// the thread that made the backend enumerates. Constant-initialised: usable however late a
// handle dies.
constinit std::mutex hidapiGlobalLock;

bool isVendorDefined(unsigned short usagePage)
{
    return usagePage >= 0xFF00;
}

QString fromWide(const wchar_t* text)
{
    return text == nullptr ? QString() : QString::fromWCharArray(text);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// hidapi's text for the last failure on `device`, or else the text of
// `fallbackErrno`. On hidraw, hidapi stores the errno text of a failed write
// or read; it answers "Success" when it stored nothing.
QString failureText(hid_device* device, int fallbackErrno)
{
    const QString text = fromWide(hid_error(device));
    return text.isEmpty() || text == QLatin1String("Success") ? errnoText(fallbackErrno) : text;
}

QString cannotOpen(const std::string& path, const QString& reason)
{
    return QStringLiteral("Cannot open '%1': %2").arg(QString::fromStdString(path), reason);
}

// hidapi 0.13 crashes in hid_open_path on a node that opens but does not
// answer the hidraw descriptor ioctl (that error path frees an uninitialised
// pointer), so nothing but hidraw nodes gets that far. A hidraw node unplugged
// between hidapi's open and that ioctl takes the same path; that window is
// hidapi's own and cannot be closed from here. Empty when `path` is fine.
QString whyNotHidraw(const std::string& path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0) {
        return cannotOpen(path, errnoText(errno));
    }
    bool hidraw = false;
    if (S_ISCHR(status.st_mode)) {
        if (udev* context = udev_new()) {
            if (udev_device* node = udev_device_new_from_devnum(context, 'c', status.st_rdev)) {
                const char* subsystem = udev_device_get_subsystem(node);
                hidraw = subsystem != nullptr && std::strcmp(subsystem, "hidraw") == 0;
                udev_device_unref(node);
            }
            udev_unref(context);
        }
    }
    return hidraw ? QString() : cannotOpen(path, QStringLiteral("not a hidraw device"));
}

// Under hidapiGlobalLock.
hid_device* openPath(const std::string& path, QString* error)
{
    errno = 0;
    hid_device* device = hid_open_path(path.c_str());
    const int openErrno = errno;
    if (device == nullptr && error != nullptr) {
        // hidapi answers "Success" when it stored no text of its own.
        QString reason = fromWide(hid_error(nullptr));
        if (reason.isEmpty() || reason == QLatin1String("Success")) {
            reason = cannotOpen(path, errnoText(openErrno != 0 ? openErrno : ENODEV));
        }
        *error = reason;
    }
    return device;
}

void closeDevice(hid_device* device)
{
    if (device != nullptr) {
        std::lock_guard lock(hidapiGlobalLock);
        hid_close(device);
    }
}

// The reading side of a handle: the hidraw node itself, read as hidapi reads
// it on hidraw (one report per read(2), report ID first for numbered
// reports), but waited on together with an eventfd, so that a reader sleeps
// until a report comes or it is woken. hidapi's own read waits on the node
// alone, so a reader using it had to wake every few milliseconds to notice
// that it should stop.
class HidrawReader
{
public:
    // Both descriptors, or neither: `error` says why.
    bool open(const std::string& path, QString* error)
    {
        m_node = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_node < 0) {
            if (error != nullptr)
                *error = cannotOpen(path, errnoText(errno));
            return false;
        }
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wake < 0) {
            if (error != nullptr)
                *error = cannotOpen(path, errnoText(errno));
            ::close(m_node);
            m_node = -1;
            return false;
        }
        return true;
    }
    ~HidrawReader()
    {
        if (m_wake >= 0)
            ::close(m_wake);
        if (m_node >= 0)
            ::close(m_node);
    }

    HidReadResult read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            pollfd watched[2] = {{m_node, POLLIN, 0}, {m_wake, POLLIN, 0}};
            const int ready = ::poll(watched, 2, millisecondsUntil(deadline));
            if (ready < 0 && errno != EINTR)
                return {HidReadStatus::Gone, 0, errnoText(errno)};
            if (ready > 0) {
                // hidraw hangs up only once its device no longer exists,
                // and says no more than that.
                if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                    return {HidReadStatus::Gone, 0, errnoText(ENODEV)};
                if ((watched[0].revents & POLLIN) != 0) {
                    const ssize_t size = ::read(m_node, buffer, capacity);
                    if (size > 0)
                        return {HidReadStatus::Report, static_cast<std::size_t>(size), {}};
                    if (size < 0 && errno != EAGAIN && errno != EINTR)
                        return {HidReadStatus::Gone, 0, errnoText(errno)};
                } else if ((watched[1].revents & POLLIN) != 0) {
                    std::uint64_t count = 0;
                    (void)!::read(m_wake, &count, sizeof count);
                    return {HidReadStatus::TimedOut, 0, {}};
                }
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return {HidReadStatus::TimedOut, 0, {}};
        }
    }

    void wake()
    {
        const std::uint64_t one = 1;
        // Fails only when the counter is about to overflow, and then a wake
        // is pending anyway.
        (void)!::write(m_wake, &one, sizeof one);
    }

private:
    static int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    }

    int m_node = -1;
    int m_wake = -1;
};

class HidapiHandle final : public HidHandle
{
public:
    HidapiHandle(std::unique_ptr<HidrawReader> reader, hid_device* writer)
        : m_reader(std::move(reader)), m_writer(writer)
    {
    }
    ~HidapiHandle() override { closeDevice(m_writer); }
    HidapiHandle(const HidapiHandle&) = delete;
    HidapiHandle& operator=(const HidapiHandle&) = delete;

    HidWriteResult write(const std::uint8_t* data, std::size_t size) override
    {
        // hidraw refuses such a report as well, with the same errno.
        if (data == nullptr || size == 0 || size > INT_MAX) {
            return {false, errnoText(EINVAL)};
        }
        errno = 0;
        const int written = hid_write(m_writer, data, size);
        if (written >= 0 && static_cast<std::size_t>(written) == size) {
            return {true, {}};
        }
        if (written < 0) {
            const int writeErrno = errno;
            return {false, failureText(m_writer, writeErrno != 0 ? writeErrno : EIO)};
        }
        // hidraw sends all or nothing; a device driver below it might not.
        return {false, QStringLiteral("only %1 of %2 bytes were written").arg(written).arg(size)};
    }

    HidReadResult read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override
    {
        if (buffer == nullptr || capacity == 0) {
            return {HidReadStatus::TimedOut, 0, {}};
        }
        return m_reader->read(buffer, capacity, timeoutMs);
    }

    void wakeRead() override { m_reader->wake(); }

private:
    const std::unique_ptr<HidrawReader> m_reader; // only read() and wakeRead() use it
    hid_device* const m_writer;                   // only write() uses it
};

} // namespace

HidapiBackend::HidapiBackend(UdevMonitorOptions monitorOptions, LibraryStart libraryStart)
    : m_monitor(monitorOptions), m_libraryStart(libraryStart ? libraryStart : &hid_init)
{
    started();
}

// hid_exit is left out on purpose: all it does is free the stored error text,
// and calling it while another backend or a late handle still uses hidapi
// would pull that text from under it. hid_init itself may run again: once it
// has succeeded it returns at once.
bool HidapiBackend::started()
{
    if (m_started)
        return true;
    QString reason;
    {
        std::lock_guard lock(hidapiGlobalLock);
        m_started = m_libraryStart() == 0;
        if (!m_started) {
            const QString detail = fromWide(hid_error(nullptr));
            reason = detail.isEmpty() || detail == QLatin1String("Success")
                         ? QStringLiteral("hidapi did not start")
                         : detail;
        }
    }
    const QString error =
        m_started ? QString() : QStringLiteral("Cannot list the HID devices: %1").arg(reason);
    if (!error.isEmpty() && error != m_listError)
        qWarning().noquote() << error;
    m_listError = error;
    return m_started;
}

HidapiBackend::~HidapiBackend() = default;

std::vector<HidDeviceInfo> HidapiBackend::enumerate()
{
    std::vector<HidDeviceInfo> devices;
    if (!started())
        return devices;
    std::unordered_map<std::string, std::size_t> indexByPath;

    std::lock_guard lock(hidapiGlobalLock);
    hid_device_info* const list = hid_enumerate(0, 0);
    for (const hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->path == nullptr || entry->path[0] == '\0') {
            continue;
        }
        const auto [known, isNew] = indexByPath.try_emplace(entry->path, devices.size());
        if (!isNew) {
            HidDeviceInfo& merged = devices[known->second];
            if (!isVendorDefined(merged.usagePage) && isVendorDefined(entry->usage_page)) {
                merged.usagePage = entry->usage_page;
            }
            continue;
        }
        HidDeviceInfo info;
        info.path = entry->path;
        info.vendorId = entry->vendor_id;
        info.productId = entry->product_id;
        info.usagePage = entry->usage_page;
        info.productName = fromWide(entry->product_string);
        info.port = usbPortOfHidrawNode(info.path);
        info.serial = fromWide(entry->serial_number);
        devices.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return devices;
}

std::unique_ptr<HidHandle> HidapiBackend::open(const std::string& path, QString* error)
{
    if (!started()) {
        if (error != nullptr)
            *error = m_listError;
        return nullptr;
    }
    if (QString reason = whyNotHidraw(path); !reason.isEmpty()) {
        if (error != nullptr) {
            *error = reason;
        }
        return nullptr;
    }
    hid_device* writer = nullptr;
    {
        std::lock_guard lock(hidapiGlobalLock);
        writer = openPath(path, error);
    }
    if (writer == nullptr) {
        return nullptr;
    }
    auto reader = std::make_unique<HidrawReader>();
    if (!reader->open(path, error)) {
        closeDevice(writer);
        return nullptr;
    }
    return std::make_unique<HidapiHandle>(std::move(reader), writer);
}

void HidapiBackend::setChangeNotice(std::function<void()> notice)
{
    m_monitor.setChangeNotice(std::move(notice));
}

} // namespace qxt
