// Writing each logged multileader's class label and live area field, and the
// end of a classification run.
#pragma once

#include "handle_log.h"
#include "handle_log_file.h"

#include <windows.h>
#include <oaidl.h>

#include <string>

// What became of one record.
enum class LabelOutcome {
  Labelled,    // the label and area field were written into the multileader
  PassedOver,  // a handle named no object, the leader is no multileader still
               // reading "TEMP", the id was not read, or the put failed
  ServerGone,  // AutoCAD went away: no later call can succeed
};

// The placeholder text the routine gives every multileader it draws.
extern const wchar_t kPlaceholderText[];  // "TEMP"

// Writes `record`'s label and area field into its multileader. Labelled only when
// both handles turned into objects, the leader is a multileader ("AcDbMLeader")
// whose text still reads "TEMP", the boundary's id was read and the text put
// succeeded.
LabelOutcome ApplyAreaLabel(IDispatch* document, const HandleLogRecord& record);

// What the labelling of one run came to.
struct LabelTally {
  int labelled = 0;         // records whose leader got its label
  int notLabelled = 0;      // records passed over, told in the partial-label warning
  bool serverGone = false;  // AutoCAD went away; the records after it were not read
};

// Labels every record of the opened log in file order, each leader at most once
// (a later record naming a leader already labelled in this run is passed over).
LabelTally LabelLoggedLeaders(IDispatch* document, HandleLogReader& reader);

// Closes and deletes the log when it opened, regenerates every viewport and
// appends the closing message (labels set or none found), the partial-label
// warning when some records were passed over, and the prompt. When the
// regeneration finds AutoCAD gone, the connection-lost line stands in for the
// closing message and the warning, and the answer is false.
bool FinishLeaderRun(IDispatch* document, HandleLogReader& reader, bool logOpened,
                     const std::wstring& logPath, const LabelTally& tally);

// The end of a run that lost AutoCAD: closes the log when it opened, deletes it
// in any case, and appends the connection-lost line and the prompt.
void AbandonLeaderRun(HandleLogReader& reader, bool logOpened, const std::wstring& logPath);

// The prompt every run that got as far as sending something ends with.
void AppendClosingPrompt();
