// The resource-script reader: a header of identifiers and a script, split at the first NUL
// byte. Malformed input ends in std::runtime_error; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/linux/rc_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string header = split == std::string::npos ? std::string() : input.substr(0, split);
    const std::string script = split == std::string::npos ? input : input.substr(split + 1);
    try {
        const fx2::rcgen::Symbols symbols = fx2::rcgen::ParseHeader(header);
        const fx2::rcgen::Script parsed = fx2::rcgen::ParseScript(script, symbols, "fuzz.rc");
        const std::string tables = fx2::rcgen::Generate(parsed.dialogs, parsed.icons, "fuzz.rc");
        if (tables.empty()) {
            __builtin_trap();
        }
    } catch (const std::runtime_error&) {
        // A malformed script is reported, as the build step does.
    }
    return 0;
}
