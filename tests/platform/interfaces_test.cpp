// The provider registry behind SetupAPI and CreateFileA.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/io_manager.h"
#include "tests/platform/platform_fixture.h"

namespace fx2::platform::test {
namespace {

// Checks which interface paths an enumeration lists as providers are registered, moved, changed
// and dropped. ProviderOf builds a provider from literal paths, RegisterProvider ties it to a
// ProviderRegistration, and Paths turns a fresh enumeration into strings, so order and duplicates
// count in the comparisons. The registry outlives a single test, so registrations have to end with
// the test that made them; the first test expects an empty list at its start.
std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const DeviceInterface& entry : EnumerateInterfaces()) {
        paths.push_back(entry.path);
    }
    return paths;
}

std::shared_ptr<StaticInterfaces> ProviderOf(std::initializer_list<const char*> paths) {
    auto provider = std::make_shared<StaticInterfaces>();
    for (const char* path : paths) {
        DeviceInterface entry;
        entry.path = path;
        provider->Add(entry);
    }
    return provider;
}

using Strings = std::vector<std::string>;

TEST(InterfaceRegistry, RegistrationLastsAsLongAsItsObject) {
    EXPECT_EQ(Paths(), Strings{});
    {
        ProviderRegistration first = RegisterProvider(ProviderOf({"a", "b"}));
        ProviderRegistration second = RegisterProvider(ProviderOf({"c"}));
        EXPECT_EQ(Paths(), (Strings{"a", "b", "c"}));  // registration order
        // Assigning an empty registration ends the one held before, without waiting for the scope
        // to close.
        second = ProviderRegistration();
        EXPECT_EQ(Paths(), (Strings{"a", "b"}));
    }
    EXPECT_EQ(Paths(), Strings{});
}

TEST(InterfaceRegistry, MovingARegistrationKeepsOneRegistration) {
    ProviderRegistration moved;
    {
        ProviderRegistration original = RegisterProvider(ProviderOf({"x"}));
        // The original dies at the brace below, so the path stays listed only if the move took
        // over ownership.
        moved = std::move(original);
    }
    EXPECT_EQ(Paths(), Strings{"x"});
    ProviderRegistration constructed(std::move(moved));
    EXPECT_EQ(Paths(), Strings{"x"});
    moved = ProviderRegistration();  // the moved-from object owns nothing
    EXPECT_EQ(Paths(), Strings{"x"});
    ProviderRegistration& same = constructed;
    constructed = std::move(same);  // moving onto itself keeps the registration
    EXPECT_EQ(Paths(), Strings{"x"});
}

TEST(InterfaceRegistry, ProvidersAreAskedAtEveryEnumeration) {
    auto provider = ProviderOf({"first"});
    ProviderRegistration registration = RegisterProvider(provider);
    EXPECT_EQ(Paths(), Strings{"first"});
    // The registration stays in place and only the provider's content changes, so a list cached at
    // registration would fail here.
    provider->Clear();
    EXPECT_EQ(Paths(), Strings{});
    DeviceInterface entry;
    entry.path = "later";
    provider->Add(entry);
    EXPECT_EQ(Paths(), Strings{"later"});
}

TEST(InterfaceRegistry, TheSameProviderRegisteredTwiceIsListedTwiceUntilEachGoes) {
    auto provider = ProviderOf({"p"});
    ProviderRegistration one = RegisterProvider(provider);
    {
        // Ending this one removes a single entry, not both that name the provider.
        ProviderRegistration two = RegisterProvider(provider);
        EXPECT_EQ(Paths(), (Strings{"p", "p"}));
    }
    EXPECT_EQ(Paths(), Strings{"p"});
}

}  // namespace
}  // namespace fx2::platform::test
