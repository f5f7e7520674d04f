#pragma once
// The local library's file system side: which files a music folder lists,
// their durations and sizes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The extensions the folder scan lists, in the order it lists them.
const std::vector<std::string>& scannedExtensions();

bool isDirectory(std::string_view path);

// Calls back (file name, full path) for each regular file directly inside the
// folder whose extension matches the pattern ("*.mp3"; "mp3" and "" work as
// "*.mp3" and "*"), comparing extensions without regard to case, in name
// order. With intoSubFolders the sub-folders are searched too.
void findFilesRecursive(std::string_view folder, std::string_view pattern, bool intoSubFolders,
                        const std::function<void(const std::string& name, const std::string& path)>& callback);

// The length of a media file in milliseconds from its container header (0
// when it cannot be read).
std::int64_t mediaDurationMs(std::string_view path);
// mediaDurationText's modes: 1 minutes:seconds, 2 whole seconds, else milliseconds.
std::string mediaDurationText(std::string_view path, int mode);

std::int64_t fileSize(std::string_view path);
