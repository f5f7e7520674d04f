#pragma once
// Previous, play/pause and next for the desktop, and whether music plays:
// MPRIS2 on the session bus (org.mpris.MediaPlayer2.kelvo at
// /org/mpris/MediaPlayer2), so media keys, panels and playerctl drive Kelvo.
// A listener of the now-playing model: PropertiesChanged goes out only when
// the playback status or the song's metadata changed. Window thread.

#include <functional>
#include <string>

#include <QImage>
#include <memory>

// What the three buttons do; by default the transport's operations.
struct ThumbButtonActions {
    std::function<void()> previous;
    std::function<void()> togglePlayPause;
    std::function<void()> next;
    // Whether the player plays now (not as the model last heard it): Play and
    // Pause decide on it, so two quick calls stay idempotent.
    std::function<bool()> playing;
};

// The transport's previous, togglePlayPause and next.
ThumbButtonActions transportThumbButtonActions();

class TaskbarThumbnails {
public:
    TaskbarThumbnails();
    ~TaskbarThumbnails();
    TaskbarThumbnails(const TaskbarThumbnails&) = delete;
    TaskbarThumbnails& operator=(const TaskbarThumbnails&) = delete;

    // Exports the object and takes the service name. Without a session bus,
    // or with the name held by another process, false and nothing else: Kelvo
    // runs on without it. Needs a QCoreApplication.
    bool init(ThumbButtonActions actions = transportThumbButtonActions());
    // Gives the name back and stops listening.
    void destroy();
    bool active() const;

    // A button: 1 previous, 2 play/pause, 3 next; any other id does nothing.
    void onThumbButtonClicked(int id);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Image `imageNumber` (1 = the first) of an ICO file's bytes, at width x
// height when both are positive. A null image for anything that is not a
// well-formed entry: a truncated file, a directory or an image offset or size
// that points outside the bytes, a number past the count.
QImage iconFromIcoBytes(const std::string& bytes, int imageNumber, int width, int height);

// The one instance; made by the start-up sequence.
extern std::unique_ptr<TaskbarThumbnails> taskbarThumbnails;
