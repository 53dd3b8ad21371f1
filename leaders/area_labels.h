// Writing each logged multileader's class label and live area field, and the
// end of a classification run.
#pragma once

#include "busy_retry.h"
#include "handle_log.h"

#include <windows.h>
#include <oaidl.h>

#include <set>
#include <string>
#include <vector>

// What became of one record.
enum class LabelOutcome {
  Labelled,    // the label and area field were written into the multileader
  PassedOver,  // a handle named no object, or the leader is no multileader still
               // reading "TEMP"
  LeftTemp,    // a multileader still reading "TEMP" (or one AutoCAD was too busy to
               // show) that did not get its label: the id was not read, the put failed
  ServerGone,  // AutoCAD went away: no later call can succeed
};

// The placeholder text the routine gives every multileader it draws.
extern const wchar_t kPlaceholderText[];  // "TEMP"

// Writes `record`'s label and area field into its multileader. Labelled only when
// both handles turned into objects, the leader is a multileader ("AcDbMLeader")
// whose text still reads "TEMP", the boundary's id was read and the text put
// succeeded. Calls refused as busy are tried again on `retry`'s allowance.
LabelOutcome ApplyAreaLabel(IDispatch* document, const HandleLogRecord& record, BusyRetry& retry);

// The handle as leaders are told apart: hexadecimal digits, whose case AutoCAD
// does not tell apart.
std::wstring HandleKey(const std::wstring& handle);

// A handle's value, from up to 16 hexadecimal digits; false for anything else.
bool HandleValue(const std::wstring& handle, unsigned long long& value);

// What the labelling of one run came to.
struct LabelTally {
  int labelled = 0;         // records whose leader got its label
  int notLabelled = 0;      // records passed over, told in the partial-label warning
  std::set<std::wstring> leftTemp;  // HandleKey of this run's multileaders still reading "TEMP"
  bool serverGone = false;  // AutoCAD went away; the records after it were not handled
};

// Labels the records in order, each leader at most once (a later record naming
// a leader already labelled in this run is passed over).
LabelTally LabelLoggedLeaders(IDispatch* document, const std::vector<HandleLogRecord>& records,
                              BusyRetry& retry);

// The highest handle of model space before the run: that of its last entity (0
// when it is empty). False when it could not be read.
bool ReadLastModelSpaceHandle(IDispatch* document, unsigned long long& handle);

// How a run ends, beyond what its labels came to.
struct LeaderRunEnd {
  std::wstring logPath;
  bool logLost = false;          // the log was deleted or replaced during the wait
  bool markOpen = false;         // the run's undo mark is to be closed
  bool handleFloorKnown = false; // handleFloor was read before the run
  unsigned long long handleFloor = 0;  // entities above it are this run's (or the person's)
};

// Deletes the log, looks for this run's multileaders still reading "TEMP" in
// model space above the handle floor, regenerates every viewport, closes the
// undo mark, and appends the closing lines: the lost-log warning, the closing
// message (labels set or none found, "redrawn" only when the regeneration was
// done), the partial-label warning, the "TEMP" warning, the warnings of a
// regeneration or undo mark that did not happen, and the prompt. When AutoCAD
// is found gone, the connection-lost line stands in for the closing lines, and
// the answer is false.
bool FinishLeaderRun(IDispatch* document, const LeaderRunEnd& end, LabelTally tally, BusyRetry& retry);

// Closes the run's undo mark, tried again while AutoCAD is busy; false when it
// stayed open (the warning is logged then). `gone` is set when AutoCAD went away.
bool CloseRunUndoMark(IDispatch* document, BusyRetry& retry, bool& gone);

// The end of a run that lost AutoCAD: deletes the log and appends the
// connection-lost line and the prompt.
void AbandonLeaderRun(const std::wstring& logPath);

// The prompt a run ends with once it has got past its checks and made its log
// (or lost AutoCAD on the way); a refused run ends with its reason alone.
void AppendClosingPrompt();
