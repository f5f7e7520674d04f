/*
 * Writes or removes the desktop entry that binds file types to the program. After each successful
 * change, it refreshes the applications folder's MIME cache on a worker. The settings button finds
 * the running program's path through /proc/self/exe and reports the outcome in a dialog.
 */
#include "app/settings/file_association.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "app/common/globals.h"
#include "app/common/icons.h"
#include "app/common/message_dialog.h"
#include "app/main_window/main_window.h"
#include "foundation/workers.h"
#include "platform/file_association.h"
#include "platform/local_socket.h"

namespace {

WorkerSlot& refreshWorker() {
    // A function-local static, so every refresh uses the same slot.
    static WorkerSlot slot;
    return slot;
}

// The folder's MIME cache, which file managers' "open with" lists and the
// registered applications of a type come from, follows the entry. It runs
// off the window thread; a newer change (or the exit) ends a run still going.
void refreshApplicationsCache() {
    refreshWorker().start([folder = desktopApplicationsDir()](const WorkerContext& worker) {
        // The stop hook writes to this eventfd, which lets refreshDesktopDatabase return early.
        // When eventfd fails, no stop hook is registered.
        auto wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wake->valid())
            worker.onStop([wake] {
                const std::uint64_t one = 1;
                (void)!::write(wake->get(), &one, sizeof one);
            });
        // A failure is reported only when it was not caused by a stop request.
        if (refreshDesktopDatabase(folder, kDesktopDatabaseLimit, wake->get()) == DesktopDatabaseRefresh::Failed &&
            !worker.stopRequested())
            std::fprintf(stderr, "kelvo: update-desktop-database %s failed\n", folder.c_str());
    });
}

}  // namespace

bool setFileAssociation(std::string_view programPath, std::string_view extensionList, std::string_view /*iconPath*/,
                        std::string_view description, std::string_view programId) {
    DesktopAssociation association;
    association.programPath = std::string(programPath);
    std::size_t start = 0;
    // The bar-separated list is split in order. "mp3|flac" gives "mp3" and "flac", "mp3||flac"
    // also keeps an empty middle item, a trailing bar adds nothing, and an empty list gives no
    // extensions.
    while (start <= extensionList.size()) {
        std::size_t end = extensionList.find('|', start);
        if (end == std::string_view::npos) {
            if (start < extensionList.size()) association.extensions.emplace_back(extensionList.substr(start));
            break;
        }
        association.extensions.emplace_back(extensionList.substr(start, end - start));
        start = end + 1;
    }
    bool written = false;
    // A program path that is empty or holds only spaces means removing the association for these
    // extensions.
    if (programPath.find_first_not_of(" ") == std::string_view::npos) {
        written = removeDesktopAssociation(association.extensions);
    } else {
        // Without a programId, the raw extension list becomes the entry's name.
        association.name = std::string(programId.empty() ? extensionList : programId);
        association.comment = std::string(description);
        // The installed theme icon: the path the caller gives is the program itself.
        association.icon = std::string(icons::kProgramIconName);
        written = writeDesktopAssociation(association);
    }
    // The cache is refreshed only after a write or removal that succeeded.
    if (written) refreshApplicationsCache();
    return written;
}

std::string runningProgramPath() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On any error the result is empty, which onAssociateFilesClicked treats as a failure without
    // writing anything.
    return ec ? std::string() : path.string();
}

void onAssociateFilesClicked() {
    const std::string program = runningProgramPath();
    // The program path also fills the icon argument, which setFileAssociation ignores.
    const bool done = !program.empty() && setFileAssociation(program, kAssociatedExtensions, program, "音乐文件", "Kelvo音乐");
    showMessageDialog(mainWindow, "Kelvo音乐", done ? MessageIcon::Information : MessageIcon::Error,
                      done ? kAssociationDoneText : kAssociationFailedText,
                      {.buttonSet = MessageButtons::Ok, .theme = MessageTheme::Dark});
}
