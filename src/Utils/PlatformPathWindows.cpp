#ifdef _WIN32

#include "Utils/PlatformPath.hpp"

#include <string>

namespace PlatformPath {

namespace {

// CreateDirectoryW's limit, the lowest of the plain calls' (room for an 8.3 name below the folder).
constexpr std::size_t PlainPathLimit = MAX_PATH - 12;
constexpr std::wstring_view ExtendedPrefix = L"\\\\?\\";

std::wstring Widen(std::string_view text, UINT codePage) {
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(std::wstring_view text, UINT codePage, bool* exact) {
    BOOL lost = FALSE;
    // UTF-8 takes no default character; every wide character has a UTF-8 form. A code page's
    // nearest character ("O" for "\u03A9") would name another file: a character it lacks is lost.
    BOOL* lostFlag = codePage == CP_UTF8 ? nullptr : &lost;
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    std::string narrow;
    if (!text.empty()) {
        const int length = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                                               nullptr, 0, nullptr, lostFlag);
        narrow.resize(static_cast<std::size_t>(length));
        WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), narrow.data(),
                            length, nullptr, lostFlag);
    }
    if (exact != nullptr) {
        *exact = lost == FALSE;
    }
    return narrow;
}

std::wstring FullPath(const std::wstring& name) {
    DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    full.resize(size < full.size() ? size : 0);
    return full;
}

// The form the wide calls take at any length: the full path, which Windows would otherwise
// build itself (separators, "." and ".." resolved), behind "\\?\", or "\\?\UNC\" for a share.
std::wstring Extended(const std::wstring& name) {
    if (name.starts_with(ExtendedPrefix)) {
        return name;
    }
    const std::wstring full = FullPath(name);
    if (full.size() < PlainPathLimit) {
        return name;
    }
    if (full.starts_with(L"\\\\")) {
        return std::wstring(ExtendedPrefix) + L"UNC\\" + full.substr(2);
    }
    return std::wstring(ExtendedPrefix) + full;
}

// The C library's mode, wide ("rb+" -> L"rb+").
std::wstring WideMode(const char* mode) {
    return std::wstring(mode, mode + std::char_traits<char>::length(mode));
}

} // namespace

std::filesystem::path FromName(std::string_view name) {
    return std::filesystem::path(Extended(Widen(name, CP_ACP)));
}

std::filesystem::path FromFolderName(std::string_view name) {
    return std::filesystem::path(Widen(name, CP_ACP));
}

std::string ToName(const std::filesystem::path& path, bool* exact) {
    return Narrow(path.native(), CP_ACP, exact);
}

std::string ToGenericName(const std::filesystem::path& path) {
    return ToName(path.generic_string<wchar_t>());
}

std::string Utf8Name(std::string_view name) {
    return Narrow(Widen(name, CP_ACP), CP_UTF8, nullptr);
}

std::FILE* Open(std::string_view name, const char* mode) {
    return _wfopen(FromName(name).c_str(), WideMode(mode).c_str());
}

bool Move(std::string_view from, std::string_view to, bool replace) {
    return MoveFileExW(FromName(from).c_str(), FromName(to).c_str(),
                       replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

bool Remove(std::string_view name) {
    return _wremove(FromName(name).c_str()) == 0;
}

std::filesystem::path ModuleFile(HMODULE module) {
    // A path holds at most 32767 characters: past that the call has failed for another reason.
    for (std::wstring path(MAX_PATH, L'\0'); path.size() <= 65536; path.resize(path.size() * 2)) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
    }
    return {};
}

} // namespace PlatformPath

#endif
