// The state of the running stand-in CAD program, shared by its object model, its window,
// its scripted user and its main loop. One instance per process, used on the one (STA) thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim.h"
#include "simcad/lisp/lisp_host.h"
#include "simcad/win/automation_object.h"
#include "simcad/win/session.h"

// What the person at a point prompt answered.
struct PointAnswer {
  enum class Kind { Pick, Enter, Cancel } kind = PointAnswer::Kind::Cancel;
  double x = 0, y = 0, z = 0;
};

// SendCommand text waiting for its turn.
struct QueuedCommandText {
  std::wstring text;
  ULONGLONG dueTick = 0;  // GetTickCount64 at which it may run
};

struct StandIn {
  SessionOptions options;
  simcad::Sim sim;
  std::deque<UserAction> actions;       // the scripted user's remaining answers
  std::deque<CommandEndAction> commandEndActions;  // taken one per AutoLISP command end
  std::deque<BoundaryEndAction> boundaryEndActions;  // taken one per typed -BOUNDARY end
  std::vector<SysVarSetting> settings;  // the person's own settings, made at start
  bool scripted = false;                // answers come from the script, not the window

  // Automation objects, each held once by this registry until exit.
  AutomationObject* application = nullptr;
  AutomationObject* document = nullptr;
  AutomationObject* layers = nullptr;
  AutomationObject* utility = nullptr;
  AutomationObject* modelSpace = nullptr;
  AutomationObject* paperSpace = nullptr;
  std::map<std::int64_t, AutomationObject*> entityObjects;  // by entity id
  std::map<std::int64_t, AutomationObject*> layerObjects;   // by layer id
  bool visible = true;

  std::deque<QueuedCommandText> commandQueue;  // --command-delay: SendCommand text not yet due

  // The prompt waiting for the person, and the window's answer to it.
  bool waitingForPoint = false;
  bool utilityPrompt = false;           // the waiting prompt is Utility.GetPoint's (else getpoint's)
  std::wstring prompt;
  bool windowAnswered = false;
  PointAnswer windowAnswer;

  bool quitRequested = false;
  HWND window = nullptr;
};

extern StandIn g_standIn;

// The cached automation object of an entity / of a layer, by id (created on first use).
AutomationObject* EntityObject(std::int64_t id);
AutomationObject* LayerObject(std::int64_t id);
// Creates the application, document, collections and utility objects.
void CreateModelObjects();
// Every automation object of the registry, for counting and for disconnecting at exit.
std::vector<AutomationObject*> AllModelObjects();

// Utility.GetPoint: asks the person for a point with `prompt`: the next scripted action after
// its delay, or a click / Esc / Enter in the window. Pumps messages meanwhile, so incoming
// calls are served. A pick snaps to an endpoint when the running snap is on.
PointAnswer AskForPoint(const std::wstring& prompt);

// ---- The command line (command_line_fiber.cpp) ------------------------------------------
// The command line runs on a fiber of its own, so that a prompt of AutoLISP code waiting for
// input hands control back to the message loop instead of nesting one: SendCommand returns
// once its text has been read or a prompt waits for input the text does not hold, and every
// call is served from the one message loop.

// Makes this thread a fiber and creates the command line's; false when that fails.
bool StartCommandLine();
// Lets the command line go on (on its fiber) until it is idle or a prompt waits for input
// that has not come: reads queued text, gives a waiting getpoint its scripted answer when due.
// Does nothing while Utility.GetPoint waits. Call it from the message loop's fiber only.
void RunCommandLine();
// True when nothing runs at the command line: no command or AutoLISP code, no prompt waiting,
// no complete input queued and no SendCommand text still to come.
bool IsCommandLineIdle();
// AutoLISP's getpoint (on the command line's fiber): the scripted answer when due, the
// window's answer, or nothing once command-line text has come for the prompt.
std::optional<LispPointAnswer> AskForPointAtCommandLine(const LispPointRequest& request);
// At exit: a waiting prompt is cancelled and the AutoLISP code unwinds (its *error* runs).
void StopCommandLine();
// Writes the transcript line of a point prompt's answer.
void TranscribePromptAnswer(const std::wstring& prompt, const PointAnswer& answer);
// The scripted person's next action at the end of the AutoLISP command `command` (erasing an
// entity), taken while the command still counts as running; nothing when none is left.
void TakeCommandEndAction(const std::wstring& command);
// The scripted person's next action as a built-in command typed at the command line ends:
// after -BOUNDARY, drawing a line while CMDACTIVE is still 1; nothing for other commands.
void TakeBoundaryEndAction(const std::wstring& command);
// Dispatches this thread's messages for `milliseconds` (or until a quit request).
void PumpMessagesFor(unsigned milliseconds);
// Redraws the drawing window.
void RefreshView();
