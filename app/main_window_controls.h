/*
 * Names the main window's controls by the objectName strings its form gives them, so app/ code
 * reaches a control through mainWindow->control<T>(mw::name) or findControl<T>(mw::name). Each
 * constant is a compile-time pointer to a literal equal to its own identifier. The header holds no
 * state and no behaviour, and the order of the names means nothing.
 */
#pragma once
// The names of the main window's controls, as the window's form gives them
// (their objectName). Every file of app/ reaches a control of the main window
// by one of these; no other file spells a name out.
//
// The identifiers are the names themselves, so a name found in the window's
// description is found here by the same text.

namespace mw {

inline constexpr const char* EX_窗口 = "EX_窗口";
inline constexpr const char* 列表_歌词 = "列表_歌词";
// Centred by showLoadingSpinner inside 加载圈背景, 10 pixels above the middle.
inline constexpr const char* 加载圈 = "加载圈";
inline constexpr const char* 加载圈_媒体资源 = "加载圈_媒体资源";
// Sized to 选择夹_主切换 and stacked just under 遮罩_播放页面 while shown; hideLoadingSpinner hides only this
// panel.
inline constexpr const char* 加载圈背景 = "加载圈背景";
// onMyPlaylistsClick sets its selection to -1, so none of its items stays selected once a playlist
// item is clicked.
inline constexpr const char* 图列_主切换 = "图列_主切换";
// Filled by connectCataloguePages only while it is empty: one item per chart, then "我的歌单" and
// "我喜欢的音乐". The daily playlist page takes item 3's icon as its cover.
inline constexpr const char* 图列_我的歌单 = "图列_我的歌单";
inline constexpr const char* 图片_侧栏LOGO = "图片_侧栏LOGO";
// The playlist page's cover, set to 184-pixel images: the daily icon picture, the worker's decoded
// cover or the placeholder.
inline constexpr const char* 图片_歌单图标 = "图片_歌单图标";
inline constexpr const char* 图片_歌曲封面 = "图片_歌曲封面";
inline constexpr const char* 图片框EX1 = "图片框EX1";
inline constexpr const char* 图片框EX2 = "图片框EX2";
inline constexpr const char* 底栏_模糊遮罩 = "底栏_模糊遮罩";
inline constexpr const char* 底栏_模糊遮罩_颜色层 = "底栏_模糊遮罩_颜色层";
inline constexpr const char* 托盘图标 = "托盘图标";
inline constexpr const char* 按钮_主页_打开 = "按钮_主页_打开";
inline constexpr const char* 按钮_主页_本地 = "按钮_主页_本地";
// Its click runs onCloudSearchClick.
inline constexpr const char* 按钮_云搜索 = "按钮_云搜索";
inline constexpr const char* 按钮_云搜索切换内容 = "按钮_云搜索切换内容";
inline constexpr const char* 按钮_全屏 = "按钮_全屏";
inline constexpr const char* 按钮_全屏1 = "按钮_全屏1";
inline constexpr const char* 按钮_关闭页面 = "按钮_关闭页面";
inline constexpr const char* 按钮_播放设备 = "按钮_播放设备";
inline constexpr const char* 按钮_本地_刷新 = "按钮_本地_刷新";
inline constexpr const char* 按钮_歌曲图像 = "按钮_歌曲图像";
inline constexpr const char* 按钮_退出提示1 = "按钮_退出提示1";
inline constexpr const char* 按钮_退出提示2 = "按钮_退出提示2";
inline constexpr const char* 按钮_退出提示3 = "按钮_退出提示3";
inline constexpr const char* 按钮_退出提示4 = "按钮_退出提示4";
inline constexpr const char* 按钮_退出提示5 = "按钮_退出提示5";
inline constexpr const char* 按钮_选择目录 = "按钮_选择目录";
inline constexpr const char* 按钮_选择目录1 = "按钮_选择目录1";
inline constexpr const char* 控制钮_关闭播放列表 = "控制钮_关闭播放列表";
inline constexpr const char* 控制钮_关闭播放列表1 = "控制钮_关闭播放列表1";
inline constexpr const char* 控制钮_关闭退出提示1 = "控制钮_关闭退出提示1";
inline constexpr const char* 控制钮_小窗 = "控制钮_小窗";
inline constexpr const char* 控制钮_最大化 = "控制钮_最大化";
inline constexpr const char* 控制钮_最小化 = "控制钮_最小化";
inline constexpr const char* 控制钮_设置 = "控制钮_设置";
inline constexpr const char* 遮罩_关闭提示 = "遮罩_关闭提示";
inline constexpr const char* 标签_关闭提示标题 = "标签_关闭提示标题";
inline constexpr const char* 单选框_最小化 = "单选框_最小化";
inline constexpr const char* 单选框_彻底退出 = "单选框_彻底退出";
inline constexpr const char* 按钮_退出提示 = "按钮_退出提示";
inline constexpr const char* 选择框_不再显示退出提示 = "选择框_不再显示退出提示";
inline constexpr const char* 控制钮_关闭退出提示 = "控制钮_关闭退出提示";
inline constexpr const char* 控制钮_退出 = "控制钮_退出";
inline constexpr const char* 控制钮组 = "控制钮组";
// Shows search results and also the user's playlists; clearListRows empties it before a
// user-playlist load, and activating a row runs onSearchResultActivated.
inline constexpr const char* 搜索结果 = "搜索结果";
inline constexpr const char* 播放列表 = "播放列表";
inline constexpr const char* 播放组 = "播放组";
inline constexpr const char* 播放辅助组 = "播放辅助组";
// Gets the new backdrop picture, or playPageArt() when that picture is empty, so the previous
// song's picture never stays blurred here.
inline constexpr const char* 播放页面_模糊遮罩 = "播放页面_模糊遮罩";
inline constexpr const char* 播放页面_模糊遮罩_颜色层 = "播放页面_模糊遮罩_颜色层";
inline constexpr const char* 文字滚动时钟 = "文字滚动时钟";
inline constexpr const char* 标签_主页1 = "标签_主页1";
inline constexpr const char* 标签_主页12 = "标签_主页12";
inline constexpr const char* 标签_主页2 = "标签_主页2";
inline constexpr const char* 标签_主页3 = "标签_主页3";
inline constexpr const char* 标签_主页5 = "标签_主页5";
inline constexpr const char* 标签_主页6 = "标签_主页6";
inline constexpr const char* 标签_主页7 = "标签_主页7";
// Holds userPlaylistsHeading(nickname) on page 2 of 选择夹_主切换.
inline constexpr const char* 标签_主页9 = "标签_主页9";
inline constexpr const char* 标签_产品名 = "标签_产品名";
inline constexpr const char* 标签_侧栏_在线 = "标签_侧栏_在线";
inline constexpr const char* 标签_侧栏_歌单 = "标签_侧栏_歌单";
inline constexpr const char* 标签_媒体资源加载 = "标签_媒体资源加载";
inline constexpr const char* 标签_播放列表 = "标签_播放列表";
// Shows kPlaylistLoadingTitle while a playlist loads, then the page's title.
inline constexpr const char* 标签_歌单名称 = "标签_歌单名称";
// Shows kPlaylistLoadingDescription while a playlist loads, then the page's description.
inline constexpr const char* 标签_歌单描述 = "标签_歌单描述";
inline constexpr const char* 标签_设置_标题 = "标签_设置_标题";
inline constexpr const char* 标签_选择目录 = "标签_选择目录";
inline constexpr const char* 标签_音乐作者 = "标签_音乐作者";
inline constexpr const char* 标签_音乐作者1 = "标签_音乐作者1";
inline constexpr const char* 标签_音乐名称 = "标签_音乐名称";
inline constexpr const char* 标签_音乐名称1 = "标签_音乐名称1";
inline constexpr const char* 标签_音量 = "标签_音量";
inline constexpr const char* 标签_音频总长度 = "标签_音频总长度";
inline constexpr const char* 标签_音频进度 = "标签_音频进度";
// Set to audioPlayer.deviceName(1) each time the volume popup opens.
inline constexpr const char* 标题2 = "标题2";
// The playlist page's rows, filled in slices: 45 pixels high, four columns.
inline constexpr const char* 歌单列表 = "歌单列表";
// One of the two resting clocks that wakeClocksOnMotion wakes on a play or a seek.
inline constexpr const char* 歌词时钟 = "歌词时钟";
// Set from the "soundDegree" setting, "100" when unset, each time the popup opens; its value goes
// to applyVolume on change and on release.
inline constexpr const char* 滑块条EX2 = "滑块条EX2";
inline constexpr const char* 编辑框_云搜索 = "编辑框_云搜索";
inline constexpr const char* 编辑框_目录 = "编辑框_目录";
// Its row clicks run onCommentClick.
inline constexpr const char* 评论显示 = "评论显示";
inline constexpr const char* 超级列表框EX1 = "超级列表框EX1";
inline constexpr const char* 进度条_音频进度 = "进度条_音频进度";
// Page 3 shows a playlist, page 2 the user's playlists. Its geometry is copied onto 加载圈背景 each
// time the spinner shows.
inline constexpr const char* 选择夹_主切换 = "选择夹_主切换";
inline constexpr const char* 选择夹_底栏左侧 = "选择夹_底栏左侧";
inline constexpr const char* 选择夹_扩展功能 = "选择夹_扩展功能";
inline constexpr const char* 选择夹_设置 = "选择夹_设置";
inline constexpr const char* 遮罩_侧栏 = "遮罩_侧栏";
inline constexpr const char* 遮罩_底栏 = "遮罩_底栏";
inline constexpr const char* 遮罩_播放列表 = "遮罩_播放列表";
// The volume popup; toggleVolumePopup shows and raises it and hides it again, and 音乐控件_声音调节 stays
// selected while it is shown.
inline constexpr const char* 遮罩_播放设备 = "遮罩_播放设备";
// Its background picture is the song's backdrop. The loading spinner's panel is stacked just under
// it.
inline constexpr const char* 遮罩_播放页面 = "遮罩_播放页面";
inline constexpr const char* 遮罩_歌词 = "遮罩_歌词";
inline constexpr const char* 遮罩_选择目录 = "遮罩_选择目录";
inline constexpr const char* 音乐控件_上一首 = "音乐控件_上一首";
inline constexpr const char* 音乐控件_下一首 = "音乐控件_下一首";
inline constexpr const char* 音乐控件_单曲循环 = "音乐控件_单曲循环";
inline constexpr const char* 音乐控件_声音调节 = "音乐控件_声音调节";
inline constexpr const char* 音乐控件_播放列表 = "音乐控件_播放列表";
inline constexpr const char* 音乐控件_暂停 = "音乐控件_暂停";
inline constexpr const char* 音乐控件_歌词 = "音乐控件_歌词";
inline constexpr const char* 音乐控件_翻译 = "音乐控件_翻译";
// The engine clock, created by buildPlaybackControls; it rests while the player's position does
// not move.
inline constexpr const char* 音频引擎时钟 = "音频引擎时钟";

// Its text is read as the user's nickname; kLoginNowText, or the label being absent, counts as not
// logged in.
inline constexpr const char* 标签_登录状态 = "标签_登录状态";
// Lies over 标签_登录状态 and takes its clicks (a press on a label drags the window).
inline constexpr const char* 按钮_登录状态 = "按钮_登录状态";
inline constexpr const char* 加载圈_初始化 = "加载圈_初始化";

}  // namespace mw
