#pragma once
// The kinds of message Kelvo sends Perchlet. Each message on the extension
// socket is one packet: one byte of its kind, then the message's bytes as
// they are. The kind alone tells a command from a lyric line, so a title, an
// artist or a lyric line (text from outside) is never taken for a command by
// what its bytes happen to spell. A packet of another kind is ignored.

struct ExtensionMessageKind {
    // "[X" command "X]", optionally "(X" argument "X)", then the payload; UTF-8.
    static constexpr char Command = 0x01;
    // The line's UTF-16LE bytes.
    static constexpr char LyricLine = 0x02;
};
