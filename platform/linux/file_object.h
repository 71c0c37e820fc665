// An open device file: the driver that serves it and its pending requests. The driver's Close
// runs when the last reference goes, that is once the handle is closed and no call that looked
// the handle up is still using it (as a file object is closed once its last reference goes).
#pragma once

#include <memory>
#include <utility>

#include "platform/linux/io_manager.h"
#include "platform/linux/event_object.h"
#include "platform/linux/io_request.h"

namespace fx2::platform::detail {

class FileObject final : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::File;

    explicit FileObject(std::shared_ptr<DeviceDriver> driver)
        : KernelObject(kKind), m_driver(std::move(driver)) {}
    ~FileObject() override { m_driver->Close(); }

    DeviceDriver& Driver() const { return *m_driver; }
    const std::shared_ptr<PendingRequests>& Pending() const { return m_pending; }
    // Signalled when a request without an event of its own completes; waiting on the file
    // handle waits on it.
    const std::shared_ptr<EventObject>& CompletionEvent() const { return m_completion; }

private:
    const std::shared_ptr<DeviceDriver> m_driver;
    const std::shared_ptr<PendingRequests> m_pending = std::make_shared<PendingRequests>();
    const std::shared_ptr<EventObject> m_completion =
        std::make_shared<EventObject>(/*manualReset=*/true, /*initialState=*/false);
};

}  // namespace fx2::platform::detail
