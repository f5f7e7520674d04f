#pragma once
// The names of the login window's controls (their objectName), and of the
// login label and start-up spinner it shares with the main window.

namespace lw {

inline constexpr const char* 窗口_登录 = "窗口_登录";
inline constexpr const char* 选择夹EX1 = "选择夹EX1";
inline constexpr const char* 时钟1 = "时钟1";

// Page 0: phone.
inline constexpr const char* 标签_手机号登录标题 = "标签_手机号登录标题";
inline constexpr const char* 编辑框_手机号 = "编辑框_手机号";
inline constexpr const char* 编辑框_手机号1 = "编辑框_手机号1";
inline constexpr const char* 按钮_云搜索1 = "按钮_云搜索1";
inline constexpr const char* 按钮_云搜索2 = "按钮_云搜索2";
inline constexpr const char* 扫码登录 = "扫码登录";
inline constexpr const char* 邮箱登录 = "邮箱登录";
inline constexpr const char* 按钮_云搜索5 = "按钮_云搜索5";

// Page 1: QR code.
inline constexpr const char* 图片框EX3 = "图片框EX3";
inline constexpr const char* 标签_应用名称1 = "标签_应用名称1";
inline constexpr const char* 标签_扫码提示 = "标签_扫码提示";
inline constexpr const char* 按钮_云搜索3 = "按钮_云搜索3";

// Page 2: API address.
inline constexpr const char* 标签_API标题 = "标签_API标题";
inline constexpr const char* 编辑框_手机号2 = "编辑框_手机号2";
inline constexpr const char* 标签_API提示 = "标签_API提示";
inline constexpr const char* 按钮_云搜索4 = "按钮_云搜索4";

// Page 3: e-mail.
inline constexpr const char* 标签_邮箱登录标题 = "标签_邮箱登录标题";
inline constexpr const char* 编辑框_邮箱 = "编辑框_邮箱";
inline constexpr const char* 编辑框_邮箱密码 = "编辑框_邮箱密码";
inline constexpr const char* 按钮_云搜索6 = "按钮_云搜索6";
inline constexpr const char* 按钮_云搜索7 = "按钮_云搜索7";

}  // namespace lw
