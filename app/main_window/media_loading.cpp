#include "app/main_window/media_loading.h"

#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "kit/label.h"
#include "kit/spinner.h"

void showMediaLoading(MainWindow* window, bool shown, std::string_view text) {
    if (!window) return;
    // Built with the playback controls, so a bare window has neither.
    if (auto* label = window->findControl<kit::Label>(mw::标签_媒体资源加载)) {
        if (shown) label->setText(text);
        label->setVisible(shown);
    }
    if (auto* spinner = window->findControl<kit::Spinner>(mw::加载圈_媒体资源)) spinner->setVisible(shown);
    // The indicator takes the artist's line while it shows.
    if (auto* artist = window->findControl<kit::Label>(mw::标签_音乐作者)) artist->setVisible(!shown);
}
