// The registry of interface providers that SetupAPI and CreateFileA consult.
#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/linux/io_manager.h"

namespace fx2::platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<InterfaceProvider>> providers;
};

// Constructed on first use, so a registration made during static initialisation finds it, and
// destroyed after every static registration that used it.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

void Register(std::shared_ptr<InterfaceProvider> provider) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.providers.push_back(std::move(provider));
}

void Unregister(const InterfaceProvider* provider) {
    std::shared_ptr<InterfaceProvider> removed;  // released after the lock
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto it = std::find_if(registry.providers.begin(), registry.providers.end(),
                                 [provider](const auto& p) { return p.get() == provider; });
    if (it != registry.providers.end()) {
        removed = std::move(*it);
        registry.providers.erase(it);
    }
}

}  // namespace

ProviderRegistration::ProviderRegistration(std::shared_ptr<InterfaceProvider> provider)
    : m_provider(std::move(provider)) {
    if (m_provider) {
        Register(m_provider);
    }
}

ProviderRegistration::ProviderRegistration(ProviderRegistration&& other) noexcept
    : m_provider(std::exchange(other.m_provider, nullptr)) {}

ProviderRegistration& ProviderRegistration::operator=(ProviderRegistration&& other) noexcept {
    if (this != &other) {
        Reset();
        m_provider = std::exchange(other.m_provider, nullptr);
    }
    return *this;
}

ProviderRegistration::~ProviderRegistration() { Reset(); }

void ProviderRegistration::Reset() {
    if (m_provider) {
        Unregister(m_provider.get());
        m_provider.reset();
    }
}

void StaticInterfaces::Add(DeviceInterface entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

void StaticInterfaces::Clear() {
    std::vector<DeviceInterface> removed;  // drivers are released after the lock
    std::lock_guard lock(m_mutex);
    removed.swap(m_entries);
}

std::vector<DeviceInterface> StaticInterfaces::Interfaces() {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

ProviderRegistration RegisterProvider(std::shared_ptr<InterfaceProvider> provider) {
    return ProviderRegistration(std::move(provider));
}

std::vector<DeviceInterface> EnumerateInterfaces() {
    std::vector<std::shared_ptr<InterfaceProvider>> providers;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        providers = registry.providers;
    }
    // Providers are asked without the registry's lock: a bus scan may take its time, and a
    // provider may itself register or unregister others.
    std::vector<DeviceInterface> all;
    for (const auto& provider : providers) {
        std::vector<DeviceInterface> entries = provider->Interfaces();
        all.insert(all.end(), std::make_move_iterator(entries.begin()),
                   std::make_move_iterator(entries.end()));
    }
    return all;
}

}  // namespace fx2::platform
