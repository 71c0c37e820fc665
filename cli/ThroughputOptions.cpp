/*
 * Registers the throughput command's options with CLI11 and checks their values while the command
 * line is parsed. Sizes go through AddSize, which turns text into bytes, applies the option's own
 * limit and only then stores the value, so a refused size leaves the default in place. The names
 * in kThroughputOptionNames must match the options added, as the last loop looks each one up to
 * put it in the help group.
 */
#include "cli/ThroughputOptions.h"

#include <CLI/CLI.hpp>

#include "cli/Options.h"
#include "cli/SizeText.h"

namespace fx2::cli {
namespace {

constexpr std::uint64_t kPacket = 512;

// A size option: the text is parsed by ParseByteSize and checked by `valid`, which says what is
// wrong or returns an empty string.
template <typename T, typename Check>
void AddSize(CLI::App& sub, const std::string& name, T& target, const std::string& help, Check valid) {
    // The callback runs during parsing, after this function has returned. The name and the check
    // are therefore copied into it, while the target is held by reference and must outlive the
    // parse.
    sub.add_option_function<std::string>(
           name,
           [name, &target, valid](const std::string& text) {
               const std::optional<std::uint64_t> bytes = ParseByteSize(text);
               if (!bytes) {
                   throw CLI::ValidationError(name, "'" + text +
                                                        "' is not a size: decimal digits, optionally "
                                                        "followed by K, KiB, M or MiB");
               }
               if (const std::string problem = valid(*bytes); !problem.empty()) {
                   throw CLI::ValidationError(name, "'" + text + "': " + problem);
               }
               // The cast can narrow, so the check has to keep the value within T. For --transfer
               // the limit of 64 MiB is far below what 32 bits hold.
               target = static_cast<T>(*bytes);
           },
           help)
        ->type_name("SIZE");
}

}  // namespace

const char* const kThroughputOptionNames[5] = {"--queue", "--transfer", "--total", "--compare",
                                               "--expect-counter"};

void AddThroughputOptions(CLI::App& app, Options& options) {
    // Options of the throughput command, in a group of their own in --help.
    CLI::App* sub = &app;
    const std::string group = "Options of the throughput command";
    ThroughputOptions& t = options.throughput;
    sub->add_option("--queue", t.queue, "Reads in flight at once (default 16)")
        ->check(CLI::Range(std::size_t{1}, kMaxQueue));
    AddSize(*sub, "--transfer", t.transfer, "Bytes each read asks for, a multiple of 512 (default 64K)",
            [](std::uint64_t bytes) -> std::string {
                // Zero needs its own test because 0 % 512 is 0. For example, 1000 leaves 488 and
                // is refused, while 65536 leaves 0 and passes on to the upper limit.
                if (bytes == 0 || bytes % kPacket != 0) {
                    return "must be a multiple of 512 bytes";
                }
                return bytes > kMaxTransferBytes ? "at most 64M" : "";
            });
    AddSize(*sub, "--total", t.total, "Bytes of the stream to read, even (default 32M)",
            [](std::uint64_t bytes) -> std::string {
                // The upper limit below is inclusive: 4096M is 2^32 bytes, one more than 32 bits
                // can hold, hence the 64-bit target.
                if (bytes == 0 || bytes % 2 != 0) {
                    return "must be an even number of bytes (whole 16-bit words), more than 0";
                }
                return bytes > kMaxTotalBytes ? "at most 4096M" : "";
            });
    sub->add_flag("--compare", t.compare, "Also run the image test on the same board, and give the ratio");
    sub->add_flag("--expect-counter", t.expectCounter,
                  "Check every byte against the counter stream (always done on the simulated board)");
    // get_option throws when a name is unknown, so this loop must stay after the five options are
    // added.
    for (const char* name : kThroughputOptionNames) {
        app.get_option(name)->group(group);
    }
}

}  // namespace fx2::cli
