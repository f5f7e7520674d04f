#pragma once
// The message dialog's icon kinds, button sets and themes, named for every
// subsystem that asks for a message. The numbers are the dialog's own, and a
// number outside these keeps its meaning there: no icon, the buttons "确定"
// and "取消", the design colours.

struct MessageIcon {
    enum : int { Question = 0, Information = 1, Success = 2, Warning = 3, Error = 4, None = 16 };
};

struct MessageButtons {
    // OkCancel is also what any other number gives.
    enum : int { OkCancel = 0, Ok = 1, YesNo = 2, GotIt = 3, GotItRoyal = 4 };
};

struct MessageTheme {
    enum : int { Light = 0, Dark = 1 };
};
