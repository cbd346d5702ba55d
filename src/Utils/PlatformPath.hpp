#pragma once
// How a file name becomes a file. The engine and the C library read a name in the ANSI code page
// on Windows, and every other call the plugin makes with the same name must read it alike: an
// existence check, a rename or a folder made through another reading (mingw's std::filesystem
// takes a narrow name byte by byte) looks at another file than the engine writes. On Linux a name
// is its bytes.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "Utils/Platform.hpp"

namespace PlatformPath {

// The path a name stands for. On Windows a name whose full path is too long for the plain calls
// gets the extended-length form ("\\?\" and the full path), which every wide call takes.
std::filesystem::path FromName(std::string_view name);
// The same for walking a folder, never in the extended-length form: mingw's folder iteration walks
// another folder when given a long one in that form, and fails on the plain form.
std::filesystem::path FromFolderName(std::string_view name);
// The name the engine and the C library give the path; on Windows a character the code page
// cannot hold becomes '?', and `exact` (when given) tells whether none did.
std::string ToName(const std::filesystem::path& path, bool* exact = nullptr);
// The same with '/' between folders, as names are written in the game's commands.
std::string ToGenericName(const std::filesystem::path& path);
// The name as libraries read names that take UTF-8 (FFmpeg on Windows).
std::string Utf8Name(std::string_view name);

// The C library's calls through FromName, so that a long name is taken like a short one.
std::FILE* Open(std::string_view name, const char* mode);
bool Move(std::string_view from, std::string_view to, bool replace);
bool Remove(std::string_view name);

// The file a loaded module came from, however long its path; empty when it cannot be told.
std::filesystem::path ModuleFile(HMODULE module);

} // namespace PlatformPath
