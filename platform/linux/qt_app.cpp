// The application side of the Linux dialog layer: resources registered by the generated
// tables, icons loaded from them, and the help command.
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/linux/qt_internal.h"

namespace fx2::dialogs {
namespace {

// Keeps the registered resource modules in one process-wide registry behind a mutex, and answers
// lookups of dialog templates and icons by id from them. An icon's bytes pass through the decoder
// into a cache in the same registry, so later loads of that id return the same handle. The
// registry also counts help commands. The mutex is not recursive: code that holds it must not call
// another function here that locks it.
struct Registry {
    std::mutex mutex;
    std::vector<ResourceModule> modules;
    std::map<UINT, std::unique_ptr<HICON__>> icons;  // loaded icons, shared as LoadIcon's are
    unsigned helpRequests = 0;
};

// Built on first call, so the generated tables, which register themselves from static
// initializers, find it ready whatever order those run in.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::unique_ptr<HICON__> DecodeIcon(std::span<const unsigned char> bytes) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    auto icon = std::make_unique<HICON__>();
    // imageCount() can be 0 when the reader cannot tell; one read is still tried.
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        // The reader starts at the first image, so only the later ones need a jump.
        if (i > 0 && !reader.jumpToImage(i)) {
            break;
        }
        QImage image = reader.read();
        if (!image.isNull()) {
            icon->images.push_back(std::move(image));
        }
    }
    if (icon->images.empty()) {
        return nullptr;
    }
    // ImageForSize replaces its choice only for a strictly closer width, so this order makes the
    // larger image win a tie.
    std::sort(icon->images.begin(), icon->images.end(),
              [](const QImage& a, const QImage& b) { return a.width() > b.width(); });
    return icon;
}

}  // namespace

void RegisterResourceModule(const ResourceModule& module) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    registry.modules.push_back(module);
}

// When two modules hold the same id, the one registered first wins.
const DialogTemplate* FindDialogTemplate(UINT id) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    for (const ResourceModule& module : registry.modules) {
        for (const DialogTemplate& dialog : module.dialogs) {
            if (dialog.id == id) {
                return &dialog;
            }
        }
    }
    return nullptr;
}

const IconResource* FindIconResource(UINT id) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    for (const ResourceModule& module : registry.modules) {
        for (const IconResource& icon : module.icons) {
            if (icon.id == id) {
                return &icon;
            }
        }
    }
    return nullptr;
}

namespace detail {
unsigned HelpRequests() {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    return registry.helpRequests;
}
}  // namespace detail

}  // namespace fx2::dialogs

// The registry owns the icon, so callers must not delete the handle. A failed decode is not cached
// and is tried again on the next call.
HICON CWinApp::LoadIcon(UINT nIDResource) const {
    using namespace fx2::dialogs;
    const IconResource* resource = FindIconResource(nIDResource);
    if (resource == nullptr) {
        return nullptr;
    }
    Registry& registry = TheRegistry();
    {
        // Locked only after FindIconResource has released the mutex, and released again before
        // decoding, so other callers do not wait for it.
        const std::lock_guard lock(registry.mutex);
        auto found = registry.icons.find(nIDResource);
        if (found != registry.icons.end()) {
            return found->second.get();
        }
    }
    std::unique_ptr<HICON__> icon = DecodeIcon(resource->bytes);
    if (!icon) {
        return nullptr;
    }
    const std::lock_guard lock(registry.mutex);
    // If another caller loaded it meanwhile, its copy is kept and this one dropped.
    return registry.icons.emplace(nIDResource, std::move(icon)).first->second.get();
}

void CWinApp::OnHelp() {
    // The program carries no help content: the command is taken and nothing is shown.
    fx2::dialogs::Registry& registry = fx2::dialogs::TheRegistry();
    const std::lock_guard lock(registry.mutex);
    ++registry.helpRequests;
}
