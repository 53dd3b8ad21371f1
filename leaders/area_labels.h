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
  PassedOver,  // a handle named no object, the id was not read, or the put failed
  ServerGone,  // AutoCAD went away: no later call can succeed
};

// Writes `record`'s label and area field into its multileader. Labelled only when
// both handles turned into objects, the boundary's id was read and the text put
// succeeded.
LabelOutcome ApplyAreaLabel(IDispatch* document, const HandleLogRecord& record);

// Closes and deletes the log when it opened, regenerates every viewport and
// appends the closing message (labels set or none found) and the prompt. When
// the regeneration finds AutoCAD gone, the connection-lost line stands in for
// the closing message.
void FinishLeaderRun(IDispatch* document, HandleLogReader& reader, bool logOpened,
                     const std::wstring& logPath, bool labelled);

// The end of a run that lost AutoCAD: closes the log when it opened, deletes it
// in any case, and appends the connection-lost line and the prompt.
void AbandonLeaderRun(HandleLogReader& reader, bool logOpened, const std::wstring& logPath);
