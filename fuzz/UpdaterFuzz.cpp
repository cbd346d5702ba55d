#include "Updater.hpp"
#include "Utils/PluginImage.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

// Release documents, version texts and downloaded files come from the network: any bytes may
// arrive. A release read from a document has a tag and an address; a valid version is never newer
// than itself; the image checks read nothing past the bytes they are given.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool pre : {false, true}) {
        std::string name;
        std::string address;
        if (Updater::ReadRelease(text, pre, name, address) && (name.empty() || address.empty())) {
            std::abort();
        }
    }
    if (Updater::ParseVersion(text) && Updater::IsNewer(text, text)) {
        std::abort();
    }
    const std::span<const std::uint8_t> bytes(data, size);
    PluginImage::IsWindowsPlugin(bytes);
    PluginImage::IsLinuxPlugin(bytes);
    return 0;
}
