// Build step of the Linux dialog layer: reads a resource script and its header of identifiers
// and writes the C++ tables of its dialog templates and icons, which register themselves with
// the layer at static initialisation. The same script is compiled by the resource compiler on
// Windows, so the program has one template.
//
//   fx2_rcgen <script.rc> <resource.h> <output.cpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/linux/rc_script.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <script.rc> <resource.h> <output.cpp>\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path script = argv[1];
        const std::string where = script.filename().string();
        const fx2::rcgen::Symbols symbols = fx2::rcgen::ParseHeader(ReadFile(argv[2]));
        fx2::rcgen::Script parsed = fx2::rcgen::ParseScript(ReadFile(script), symbols, where);
        for (fx2::rcgen::Icon& icon : parsed.icons) {
            const std::string data = ReadFile(script.parent_path() / icon.file);
            icon.bytes.assign(data.begin(), data.end());
        }
        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        out << fx2::rcgen::Generate(parsed.dialogs, parsed.icons, where);
        if (!out) {
            throw std::runtime_error(std::string("cannot write ") + argv[3]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fx2_rcgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
