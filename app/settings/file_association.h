#pragma once
// "一键绑定" on the settings page: Kelvo as the desktop's handler for its
// audio formats, so that opening such a file runs `kelvo FILE`, which hands
// the file to the running copy through the command pipe.

#include <chrono>
#include <string>
#include <string_view>

inline constexpr std::string_view kAssociatedExtensions = "mp3|wav|flac|wma|m4a|ogg|ape";
inline constexpr std::string_view kAssociationDoneText =
    "程序关联添加成功\n请右击MP3|WAV|FLAC|wma|m4a|ogg|ape选择打开方式设置默认为音乐播放器，若没有请使用管理员身份运行程序";
inline constexpr std::string_view kAssociationFailedText = "程序关联添加失败\n无法写入桌面文件或 mimeapps.list";

// How long the refresh of the applications folder's MIME cache may take.
inline constexpr std::chrono::seconds kDesktopDatabaseLimit{10};

// Registers the program for every extension of the "|"-separated list (an
// empty part between two separators stays, an empty last part is dropped).
// The icon path is not used: a desktop entry takes no icon from a program
// file. An empty program id names the entry by the list itself. A program
// path of blanks only takes the association back instead. True only when the
// desktop entry and the defaults were both written (or removed); the
// folder's MIME cache is then refreshed, off the window thread.
bool setFileAssociation(std::string_view programPath, std::string_view extensionList,
                        std::string_view iconPath = {}, std::string_view description = {},
                        std::string_view programId = {});

// The running program's full path ("" when it cannot be read).
std::string runningProgramPath();

// The button handler: associates the running program and says how it went.
void onAssociateFilesClicked();
