/*
 * Publishes the player over MPRIS2 on the session bus. init exports a root object with two
 * adaptors, takes the service name and starts listening to the now-playing model. Bus calls on the
 * player adaptor go through onThumbButtonClicked into the ThumbButtonActions table. Property reads
 * ask the model or the audio player when they are read. Impl remembers the status and metadata it
 * last published, so a model change emits PropertiesChanged only for what differs. The file also
 * extracts one image from ICO file bytes.
 */
#include "app/companions/taskbar_thumbnails.h"

#include <QDBusAbstractAdaptor>
#include <cstdint>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "playback/audio_player.h"
#include "playback/now_playing.h"
#include "playback/transport.h"

std::unique_ptr<TaskbarThumbnails> taskbarThumbnails;

namespace {
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.kelvo");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Stalled counts as Playing; any state not listed here reports Stopped.
QString playbackStatusOf(int playerState) {
    switch (playerState) {
    case PlayerState::Playing:
    case PlayerState::Stalled:  // still playing, waiting for data
        return QStringLiteral("Playing");
    case PlayerState::Paused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}
}  // namespace

// The playing check asks the audio player directly rather than the model.
ThumbButtonActions transportThumbButtonActions() {
    return {playPrevious, togglePlayPause, playNext,
            [] { return audioPlayer.getState() == PlayerState::Playing; }};
}

// The exported object; a D-Bus context so OpenUri can answer with an error.
class MprisRoot : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // The error reply is only sent during a bus call; a direct call does nothing.
    void refuse(const QString& why) {
        if (calledFromDBus()) sendErrorReply(QDBusError::NotSupported, why);
    }
};

// The listener that owns the exported root object. sentStatus and sentMetadata hold what was last
// published, so repeats are suppressed.
struct TaskbarThumbnails::Impl : NowPlayingListener {
    ThumbButtonActions actions;
    MprisRoot root;
    bool registered = false;
    QString sentStatus;
    QVariantMap sentMetadata;
    qulonglong songNumber = 0;  // names the track id; a new one for each song

    // With songNumber 0, only the NoTrack id is sent. Otherwise song 3, for example, gets
    // /org/kelvo/track/3. A length of 215000 ms is sent as 215000000 microseconds.
    QVariantMap metadata(const NowPlaying& m) const {
        QVariantMap map;
        if (songNumber == 0) {
            map.insert(QStringLiteral("mpris:trackid"),
                       QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
            return map;
        }
        map.insert(QStringLiteral("mpris:trackid"),
                   QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/kelvo/track/%1").arg(songNumber))));
        map.insert(QStringLiteral("xesam:title"), QString::fromStdString(m.title()));
        if (!m.artist().empty()) map.insert(QStringLiteral("xesam:artist"), QStringList{QString::fromStdString(m.artist())});
        if (m.lengthMs() > 0) map.insert(QStringLiteral("mpris:length"), qlonglong(m.lengthMs()) * 1000);
        return map;
    }

    // Changes other than state and song start are ignored. The song number and the sent values
    // advance even while unregistered, but nothing goes on the bus then.
    void nowPlayingChanged(const NowPlaying& m, NowPlayingChanges changes) override {
        if (!(changes & (PlayerStateChanged | SongStarted))) return;
        if (changes & SongStarted) ++songNumber;
        QVariantMap changed;
        const QString status = playbackStatusOf(m.playerState());
        if (status != sentStatus) {
            sentStatus = status;
            changed.insert(QStringLiteral("PlaybackStatus"), status);
        }
        if (changes & SongStarted) {
            QVariantMap meta = metadata(m);
            if (meta != sentMetadata) {
                sentMetadata = meta;
                changed.insert(QStringLiteral("Metadata"), meta);
            }
        }
        if (changed.isEmpty() || !registered) return;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        // Interface name, changed properties, then an empty list of invalidated properties.
        signal << kPlayerInterface << changed << QStringList{};
        QDBusConnection::sessionBus().send(signal);
    }
};

// Identity properties; Raise and Quit are accepted and do nothing.
class MprisAppAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ no)
    Q_PROPERTY(bool CanRaise READ no)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    explicit MprisAppAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool no() const { return false; }
    QString identity() const { return QStringLiteral("Kelvo音乐"); }
    QString desktopEntry() const { return QStringLiteral("kelvo"); }
    QStringList none() const { return {}; }
public Q_SLOTS:
    // CanRaise and CanQuit are false: callers must not ask, and nothing happens.
    void Raise() {}
    void Quit() {}
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ one)
    Q_PROPERTY(double MinimumRate READ one)
    Q_PROPERTY(double MaximumRate READ one)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanControl READ yes)
    Q_PROPERTY(bool CanSeek READ no)
public:
    // The adaptor is parented to the root object, so the root owns and frees it. owner_ and impl_
    // must outlive the root, which holds because impl_ owns the root.
    MprisPlayerAdaptor(MprisRoot* parent, TaskbarThumbnails* owner, TaskbarThumbnails::Impl* impl)
        : QDBusAbstractAdaptor(parent), root_(parent), owner_(owner), impl_(impl) {}
    QString playbackStatus() const { return playbackStatusOf(nowPlaying().playerState()); }
    double one() const { return 1.0; }
    QVariantMap metadata() const { return impl_->metadata(nowPlaying()); }
    // The model's volume is out of 100, for example 75 becomes 0.75.
    double volume() const { return nowPlaying().volume() / 100.0; }
    // The player's position when asked, not as of the clock's last tick.
    qlonglong position() const {
        const int ms = audioPlayer.getPosition();
        // A negative player position falls back to the model's position; milliseconds become
        // microseconds.
        return qlonglong(ms >= 0 ? ms : nowPlaying().positionMs()) * 1000;
    }
    bool yes() const { return true; }
    bool no() const { return false; }
public Q_SLOTS:
    void Previous() { owner_->onThumbButtonClicked(1); }
    void PlayPause() { owner_->onThumbButtonClicked(2); }
    void Next() { owner_->onThumbButtonClicked(3); }
    // Play and Pause only toggle when the live playing state differs, so repeating one has no
    // effect.
    void Play() {
        if (!impl_->actions.playing()) owner_->onThumbButtonClicked(2);
    }
    void Pause() {
        if (impl_->actions.playing()) owner_->onThumbButtonClicked(2);
    }
    // The player has no stop of its own (pausing keeps the place); Stop does nothing.
    void Stop() {}
    // CanSeek is false: no seeking from outside.
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString&) { root_->refuse(QStringLiteral("Kelvo opens no URI from the bus")); }
Q_SIGNALS:
    void Seeked(qlonglong position);

private:
    MprisRoot* root_;
    TaskbarThumbnails* owner_;
    TaskbarThumbnails::Impl* impl_;
};

TaskbarThumbnails::TaskbarThumbnails() = default;

TaskbarThumbnails::~TaskbarThumbnails() { destroy(); }

// destroy runs first, so a second init releases the earlier name and object. The object is
// registered before the service, and a failed service undoes the object. The first status and
// metadata are recorded without sending, so the first change only publishes what really moved.
bool TaskbarThumbnails::init(ThumbButtonActions actions) {
    destroy();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    impl_ = std::make_unique<Impl>();
    impl_->actions = std::move(actions);
    new MprisAppAdaptor(&impl_->root);
    new MprisPlayerAdaptor(&impl_->root, this, impl_.get());
    if (!bus.registerObject(kPath, &impl_->root, QDBusConnection::ExportAdaptors)) {
        impl_.reset();
        return false;
    }
    if (!bus.registerService(kService)) {
        bus.unregisterObject(kPath);
        impl_.reset();
        return false;
    }
    impl_->registered = true;
    const NowPlaying& m = nowPlaying();
    impl_->sentStatus = playbackStatusOf(m.playerState());
    // A song already loaded at init counts as song 1, so it gets a real track id.
    if (!m.currentSongKey().empty() || !m.title().empty()) impl_->songNumber = 1;
    impl_->sentMetadata = impl_->metadata(m);
    nowPlaying().addListener(impl_.get());
    return true;
}

// The listener is removed first, so no signal fires while the bus entries are torn down.
void TaskbarThumbnails::destroy() {
    if (!impl_) return;
    nowPlaying().removeListener(impl_.get());
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kService);
    bus.unregisterObject(kPath);
    impl_.reset();
}

bool TaskbarThumbnails::active() const { return impl_ && impl_->registered; }

// An action that is empty is skipped; so is any call before init.
void TaskbarThumbnails::onThumbButtonClicked(int id) {
    if (!impl_) return;
    const ThumbButtonActions& a = impl_->actions;
    switch (id) {
    case 1:
        if (a.previous) a.previous();
        break;
    case 2:
        if (a.togglePlayPause) a.togglePlayPause();
        break;
    case 3:
        if (a.next) a.next();
        break;
    default:
        break;
    }
}

#include "taskbar_thumbnails.moc"

namespace {

// Reads `bytes` bytes at `at` as little-endian; the caller must make sure they lie inside b. Bytes
// 0x01 0x02 give 0x0201.
std::uint32_t readLe(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace

QImage iconFromIcoBytes(const std::string& bytes, int imageNumber, int width, int height) {
    constexpr std::size_t kHeader = 6, kEntry = 16;
    // The first two bytes must be 0, and type 1 or 2 is accepted. Entry n starts at 6 + 16 * (n -
    // 1), for example 22 for image 2.
    if (bytes.size() < kHeader || readLe(bytes, 0, 2) != 0) return {};
    const std::uint32_t type = readLe(bytes, 2, 2);
    const std::uint32_t count = readLe(bytes, 4, 2);
    if ((type != 1 && type != 2) || imageNumber < 1 || static_cast<std::uint32_t>(imageNumber) > count) return {};
    const std::size_t entry = kHeader + kEntry * static_cast<std::size_t>(imageNumber - 1);
    if (entry + kEntry > bytes.size()) return {};
    const std::uint64_t size = readLe(bytes, entry + 8, 4);
    const std::uint64_t offset = readLe(bytes, entry + 12, 4);
    // Offset and size are widened to 64 bits, so their sum cannot wrap and pass the bounds check.
    if (size == 0 || offset + size > bytes.size()) return {};
    const std::string data = bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));

    QImage image;
    // Data that starts with the PNG signature is decoded as PNG directly.
    if (data.rfind("\x89PNG\r\n\x1a\n", 0) == 0) {
        image.loadFromData(reinterpret_cast<const uchar*>(data.data()), static_cast<int>(data.size()), "PNG");
    } else {
        // A file of this one entry, so the decoder sees nothing but checked bytes.
        std::string one = bytes.substr(0, 4) + std::string("\x01\x00", 2) + bytes.substr(entry, 12);
        one += std::string("\x16\x00\x00\x00", 4) + data;
        // The rebuilt file holds the header with a count of 1, the entry's first 12 bytes, and an
        // offset of 22 (6 header bytes plus one 16-byte entry) before the data. Bytes 2 and 3 set
        // the type to 1, even when the source type was 2.
        one[2] = 1;
        one[3] = 0;
        image.loadFromData(reinterpret_cast<const uchar*>(one.data()), static_cast<int>(one.size()), "ICO");
    }
    if (image.isNull()) return {};
    // The image is only scaled when both sizes are positive and differ from the decoded size; the
    // aspect ratio is not kept.
    if (width > 0 && height > 0 && image.size() != QSize(width, height))
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}
