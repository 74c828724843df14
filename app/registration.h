// Registration of wickflash with the desktop: a freedesktop desktop entry that carries the
// program's AppID and its three kinds of image file, the definitions of those file types, and the
// icon the entry names. The same files the package installs, carried in the program.
#pragma once

#include <string>
#include <vector>

namespace wick::app {

// The program's AppID, the same in the desktop entry and in the type definitions.
inline constexpr char kAppId[] = "{6B1F3C2A-8E47-4D5B-9A16-2C0F7E93B4D1}";

// $XDG_DATA_HOME when it is an absolute path, ~/.local/share otherwise.
std::string DataHome();
// Where registration writes: DataHome()/applications/wickflash.desktop,
// DataHome()/mime/packages/wickflash.xml and DataHome()/icons/hicolor/NxN/apps/wickflash.png.
std::string DesktopEntryPath();
std::string MimePackagePath();
std::vector<std::string> IconPaths();

// The Exec value that starts the program at programPath: the path quoted as the Exec key wants
// when it holds a reserved character, each % doubled (a literal % in the Exec key), then escaped
// as a string value.
std::string ExecValue(const std::string& programPath);
// The installed desktop entry with its Exec line starting the program at programPath.
std::string DesktopEntry(const std::string& programPath);
// The file type definitions, as installed under /usr/share/mime/packages.
std::string MimePackage();

// Writes the files (creating their folders, which unregistration leaves in place), then updates
// the desktop's caches. False when a file cannot be written, with the file, the system's reason
// and what to do.
bool RegisterServer(const std::string& programPath, std::string& error);
// Removes the files, then updates the caches; files that are not there count as removed. False
// when one cannot be removed, with the first such file, the reason and what to do.
bool UnregisterServer(std::string& error);

}  // namespace wick::app
