// The AutoLISP texts that define the RunContinuousEarthworkLeader command.
#pragma once

#include <string>
#include <vector>

// The command's name and a line feed: sent after every text of the routine, it
// starts the command.
extern const wchar_t kLeaderStartCommand[];

// The definitions for one run, in the order they are sent: the helper functions,
// then the command's own definition, which holds `logPath` unchanged (no
// escaping) in its string literal. Each text is one complete expression of at
// most about a thousand characters, ending with a line feed.
std::vector<std::wstring> BuildLeaderRoutineTexts(const std::wstring& logPath);
