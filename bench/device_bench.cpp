// The image test's 32 reads of 1 MiB through CFx2Device and the platform layer, against a driver
// that fills each buffer at once; the baseline is one memset of 32 MiB (bench/baselines.cpp).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "image_read.h"
#include "platform/linux/io_manager.h"

namespace {

using fx2::platform::IoRequest;
using fx2::platform::NtStatus;

// Completes every request inside its submission; an image read is filled with one memset.
class FillingDriver final : public fx2::platform::DeviceDriver {
public:
    NtStatus DeviceControl(const std::shared_ptr<IoRequest>& request, DWORD& information) override {
        const auto out = request->Output();
        if (request->ControlCode() == CTL_DATA_TRANSFER) {
            std::memset(out.data(), 0x5A, out.size());
        }
        information = static_cast<DWORD>(out.size());
        return NtStatus::Success;
    }
};

void BM_ReceiveImage32MiB(benchmark::State& state) {
    auto interfaces = std::make_shared<fx2::platform::StaticInterfaces>();
    fx2::platform::DeviceInterface entry;
    entry.interfaceClass = FX2_INTERFACE_GUID;
    entry.path = "\\\\?\\usb#vid_1234&pid_5678#BENCH#{ae18aa60-7f6a-11d4-97dd-00010229b959}";
    entry.driver = std::make_shared<FillingDriver>();
    interfaces->Add(entry);
    auto registration = fx2::platform::RegisterProvider(interfaces);

    fx2::bench::ReadImages(state);
}
BENCHMARK(BM_ReceiveImage32MiB)->Unit(benchmark::kMillisecond);

}  // namespace
