// simcad.exe: the stand-in CAD. Opens a DXF drawing, serves AutoCAD's automation object
// model over COM as "AutoCAD.Application" from the running object table, runs command text
// sent to it on its command line (within the SendCommand call, or later from the message
// loop with --command-delay), takes user input from a script (or the mouse), and writes the
// drawing, its state, the transcript and the reference report when it quits.
//
//   simcad.exe DRAWING.dxf [--input FILE] [--out DIR] [--command-delay MS]
//              [--action-delay MS] [--no-document] [--quit-when-idle] [--idle-grace MS]
//              [--signal-after MEMBER N] [--busy MS] [--lisp-command-active]
//              [--islands-first] [--snap-distance D] [--open-fails] [--refuse MEMBER KIND]
//              [--mleader-text-needs-enter]
//              [--boundary-set-new-empty keeps|clears]
//   simcad.exe --register | --unregister
//
// While it runs, a file named "quit" in the output folder ends it (as does closing its
// window), and a file named "snapshot" makes it write its outputs at once (the file is
// removed when they are written), a file named "escape" presses Esc in its window
// (cancelling the command waiting at the command line, or the point prompt), a file named
// "undo" types U at the command line, a file named "type" holds text the person types
// at the command line once it is idle, and a file named "view" ("X0,Y0,X1,Y1") zooms the
// window to that part of the drawing. The file
// "ready" appears once it is in the running object table. With --signal-after MEMBER N the
// file "signal" appears once the N-th automation call of MEMBER has been answered, so a test
// can stop or kill this process in the middle of a long run of calls.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <string>
#include <vector>

#include "simcad/lisp/bridge.h"
#include "simcad/win/server_registration.h"
#include "simcad/win/stand_in.h"
#include "simcad/win/view_window.h"

namespace {

UINT_PTR g_commandTimer = 0;  // delayed SendCommand text, waiting prompts, typed actions
UINT_PTR g_requestTimer = 0;  // looks for request files, and for the client's leaving
const UINT kCommandTimerMs = 15;
const UINT kRequestTimerMs = 100;

DWORD g_rotCookie = 0;
ULONGLONG g_idleSince = 0;  // when the client was last seen to let everything go

std::wstring OutputPath(const wchar_t* name) { return g_standIn.options.outputFolder + L"\\" + name; }

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring NumberText(double value);

// Text the person types at the command line (Esc written as the character U+001B).
void TypeAtCommandLine(const std::wstring& text) {
  std::wstring shown;
  for (wchar_t c : text) {
    if (c == L'\n') shown += L"\\n";
    else if (c == simcad::kEscapeChar) shown += L"\\e";
    else shown += c;
  }
  simcad::Transcribe(g_standIn.sim, L"input: type \"" + shown + L"\"");
  simcad::QueueCommandText(g_standIn.sim, text);
  RunCommandLine();
}

// ---------------------------------------------------------------------------------------
// Transcript of automation calls and user input
// ---------------------------------------------------------------------------------------

void RecordCall(const AutomationCallRecord& record) {
  std::wstring line = L"com: " + record.object + L"." + record.member + L" " + record.kind + L" [";
  for (size_t i = 0; i < record.arguments.size(); ++i) {
    if (i) line += L"; ";
    line += record.arguments[i];
  }
  line += L"] => " + (record.result.empty() ? std::wstring(L"none") : record.result) + L" " +
          DescribeHresult(record.hr);
  simcad::Transcribe(g_standIn.sim, line);

  static unsigned signalCalls = 0;
  const SessionOptions& options = g_standIn.options;
  if (!options.signalMember.empty() && record.member == options.signalMember && record.kind != L"lookup" &&
      ++signalCalls == options.signalAfterCalls) {
    HANDLE signal = CreateFileW(OutputPath(L"signal").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (signal != INVALID_HANDLE_VALUE) CloseHandle(signal);
  }
}

std::wstring NumberText(double value) {
  wchar_t buffer[64];
  swprintf(buffer, 64, L"%.15g", value);
  return buffer;
}

// ---------------------------------------------------------------------------------------
// References held by clients
// ---------------------------------------------------------------------------------------

bool IsHeld(const AutomationObject& object) { return object.connections > object.baselineConnections; }

std::wstring JsonString(const std::wstring& text) {
  std::wstring quoted = L"\"";
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') {
      quoted += L'\\';
      quoted += c;
    } else if (c < 0x20) {
      wchar_t buffer[8];
      swprintf(buffer, 8, L"\\u%04x", unsigned(c));
      quoted += buffer;
    } else {
      quoted += c;
    }
  }
  return quoted + L"\"";
}

// The reference report: every object's external connections now and ever, and the ones
// still held beyond the server's own (the running object table's hold on the application).
std::wstring ReferenceReportJson() {
  std::wstring held, objects;
  for (AutomationObject* object : AllModelObjects()) {
    std::wstring entry = L"{\"object\": " + JsonString(object->label) +
                         L", \"connections\": " + std::to_wstring(object->connections - object->baselineConnections) +
                         L", \"connectionsEver\": " + std::to_wstring(object->connectionsEver) +
                         L", \"handedOut\": " + std::to_wstring(object->handedOut) +
                         L", \"references\": " + std::to_wstring(object->references) + L"}";
    if (!objects.empty()) objects += L",\n    ";
    objects += entry;
    if (IsHeld(*object)) {
      if (!held.empty()) held += L",\n    ";
      held += entry;
    }
  }
  return L"{\n  \"held\": [" + held + L"],\n  \"objects\": [\n    " + objects + L"]\n}\n";
}

std::wstring HeldSummary() {
  std::wstring summary;
  for (AutomationObject* object : AllModelObjects()) {
    if (!IsHeld(*object)) continue;
    if (!summary.empty()) summary += L", ";
    summary += object->label + L"=" + std::to_wstring(object->connections - object->baselineConnections);
  }
  return summary.empty() ? L"none" : summary;
}

// One transcript line per layer: "layer: AREA_LINE on, thawed, locked, color 7".
void TranscribeLayers() {
  for (const simcad::Layer& layer : g_standIn.sim.layers)
    simcad::Transcribe(g_standIn.sim, L"layer: " + layer.name + L" " + simcad::LayerStateText(layer));
}

void WriteOutputs() {
  CreateDirectoryW(g_standIn.options.outputFolder.c_str(), nullptr);
  TranscribeLayers();
  simcad::Transcribe(g_standIn.sim, L"references: held " + HeldSummary());
  simcad::WriteWholeFile(OutputPath(L"drawing.dxf"), simcad::WriteDxfText(g_standIn.sim));
  simcad::WriteWholeFile(OutputPath(L"state.json"), simcad::StateJson(g_standIn.sim));
  simcad::WriteWholeFile(OutputPath(L"references.json"), simcad::ToUtf8(ReferenceReportJson()));
  simcad::WriteWholeFile(OutputPath(L"transcript.txt"), simcad::TranscriptText(g_standIn.sim));
}

// ---------------------------------------------------------------------------------------
// Message loop helpers
// ---------------------------------------------------------------------------------------

void PumpPendingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      g_standIn.quitRequested = true;
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// --command-delay: SendCommand text whose delay has passed goes to the command line. Text
// that comes while Utility.GetPoint waits is held until that prompt is answered.
void RunDueCommandText() {
  if (g_standIn.quitRequested || (g_standIn.waitingForPoint && g_standIn.utilityPrompt)) return;
  ULONGLONG now = GetTickCount64();
  bool moved = false;
  while (!g_standIn.commandQueue.empty() && g_standIn.commandQueue.front().dueTick <= now) {
    simcad::QueueCommandText(g_standIn.sim, g_standIn.commandQueue.front().text);
    g_standIn.commandQueue.pop_front();
    moved = true;
  }
  if (moved) RunCommandLine();
}

// The person's actions at the idle command line: the UCS set, text typed. They come in the
// script's order, each once the answers before it have been used and nothing runs.
void TakeCommandLineActions() {
  while (g_standIn.scripted && !g_standIn.quitRequested && !g_standIn.actions.empty() &&
         !IsPromptAnswer(g_standIn.actions.front()) && IsCommandLineIdle()) {
    UserAction action = g_standIn.actions.front();
    g_standIn.actions.pop_front();
    if (action.kind == UserAction::Kind::Ucs) {
      g_standIn.sim.ucsOrigin = action.world ? simcad::Point3{} : simcad::Point3{action.x, action.y, action.z};
      simcad::Transcribe(g_standIn.sim, action.world ? std::wstring(L"input: ucs world")
                                                     : L"input: ucs " + NumberText(action.x) + L"," +
                                                           NumberText(action.y) + L"," + NumberText(action.z));
      continue;
    }
    TypeAtCommandLine(action.text);
  }
}

// Whether any client holds anything, and whether one ever did.
void ClientPresence(bool& holding, bool& came) {
  holding = false;
  came = false;
  for (AutomationObject* object : AllModelObjects()) {
    if (IsHeld(*object)) holding = true;
    if (object->connectionsEver > object->baselineConnections) came = true;
  }
}

void CheckRequests() {
  if (g_standIn.quitRequested) return;
  std::wstring snapshot = OutputPath(L"snapshot");
  if (FileExists(snapshot)) {
    WriteOutputs();
    DeleteFileW(snapshot.c_str());
  }
  std::wstring escape = OutputPath(L"escape");
  if (FileExists(escape)) {
    DeleteFileW(escape.c_str());
    if (g_standIn.window) PostMessageW(g_standIn.window, WM_KEYDOWN, VK_ESCAPE, 0);  // as the person would
  }
  std::wstring typed = OutputPath(L"type");
  if (FileExists(typed) && IsCommandLineIdle()) {
    std::wstring text;
    bool read = ReadUtf8File(typed, text);
    DeleteFileW(typed.c_str());
    if (read) TypeAtCommandLine(text);
  }
  std::wstring undo = OutputPath(L"undo");
  if (FileExists(undo)) {
    DeleteFileW(undo.c_str());
    // The person types U at the command line, after what is queued there already.
    g_standIn.commandQueue.push_back({L"U\n", GetTickCount64()});
  }
  std::wstring view = OutputPath(L"view");
  if (FileExists(view)) {
    // "X0,Y0,X1,Y1": the person zooms to that window of the drawing; anything else: to the
    // drawing's extents.
    std::wstring text;
    bool read = ReadUtf8File(view, text);
    DeleteFileW(view.c_str());
    double corners[4] = {};
    bool window = read && swscanf(text.c_str(), L"%lf,%lf,%lf,%lf", &corners[0], &corners[1], &corners[2],
                                  &corners[3]) == 4 &&
                  corners[0] != corners[2] && corners[1] != corners[3];
    SetViewWindow(!window, corners[0], corners[1], corners[2], corners[3]);
  }
  std::wstring quit = OutputPath(L"quit");
  if (FileExists(quit)) {
    DeleteFileW(quit.c_str());
    if (g_standIn.window) PostMessageW(g_standIn.window, WM_CLOSE, 0, 0);
    return;
  }
  if (g_standIn.options.quitWhenIdle) {
    bool holding = false, came = false;
    ClientPresence(holding, came);
    bool busy = holding || !IsCommandLineIdle() || simcad::IsCommandActive(g_standIn.sim);
    ULONGLONG now = GetTickCount64();
    if (!came || busy) {
      g_idleSince = 0;
    } else if (g_idleSince == 0) {
      g_idleSince = now;
    } else if (now - g_idleSince >= g_standIn.options.idleGraceMs && g_standIn.window) {
      simcad::Transcribe(g_standIn.sim, L"quit: the client has released everything");
      PostMessageW(g_standIn.window, WM_CLOSE, 0, 0);
    }
  }
}

VOID CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  if (id == g_commandTimer) {
    RunDueCommandText();
    RunCommandLine();  // a waiting getpoint looks for its answer
    TakeCommandLineActions();
  }
  if (id == g_requestTimer) CheckRequests();
}

// ---------------------------------------------------------------------------------------
// Start and end
// ---------------------------------------------------------------------------------------

std::vector<std::wstring> ProgramArguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!list) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(list[i]);
  LocalFree(list);
  return arguments;
}

int Fail(const std::wstring& message) {
  fwprintf(stderr, L"simcad: %ls\n", message.c_str());
  fflush(stderr);
  return 2;
}

std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// User input and message pumping (declared in stand_in.h)
// ---------------------------------------------------------------------------------------

void PumpMessagesFor(unsigned milliseconds) {
  ULONGLONG end = GetTickCount64() + milliseconds;
  while (!g_standIn.quitRequested) {
    PumpPendingMessages();
    ULONGLONG now = GetTickCount64();
    if (now >= end || g_standIn.quitRequested) break;
    MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(end - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

void TranscribePromptAnswer(const std::wstring& prompt, const PointAnswer& answer) {
  std::wstring quoted = prompt;
  for (size_t at = 0; (at = quoted.find(L'\n', at)) != std::wstring::npos; at += 2) quoted.replace(at, 1, L"\\n");
  std::wstring line = L"input: point prompt \"" + quoted + L"\" => ";
  if (answer.kind == PointAnswer::Kind::Pick)
    line += L"pick " + NumberText(answer.x) + L"," + NumberText(answer.y) + L"," + NumberText(answer.z);
  else
    line += answer.kind == PointAnswer::Kind::Enter ? L"enter" : L"esc";
  simcad::Transcribe(g_standIn.sim, line);
}

PointAnswer AskForPoint(const std::wstring& prompt) {
  g_standIn.waitingForPoint = true;
  g_standIn.utilityPrompt = true;
  g_standIn.prompt = prompt;
  g_standIn.windowAnswered = false;
  // Lets a test see from outside that a click or a key would now answer a prompt.
  if (g_standIn.window) SetPropW(g_standIn.window, L"SimcadAwaitingPoint", reinterpret_cast<HANDLE>(1));
  RefreshView();
  PointAnswer answer;  // Cancel unless an answer comes
  if (g_standIn.scripted) {
    // With no prompt answer next the person is taken to press Esc.
    if (!g_standIn.actions.empty() && IsPromptAnswer(g_standIn.actions.front())) {
      PumpMessagesFor(g_standIn.actions.front().delayMs);
      if (!g_standIn.quitRequested) {
        UserAction action = g_standIn.actions.front();
        g_standIn.actions.pop_front();
        if (action.kind == UserAction::Kind::Pick) {
          answer.kind = PointAnswer::Kind::Pick;
          answer.x = action.x;
          answer.y = action.y;
          answer.z = action.z;
        } else if (action.kind == UserAction::Kind::Enter) {
          answer.kind = PointAnswer::Kind::Enter;
        }
      }
    }
  } else {
    while (!g_standIn.windowAnswered && !g_standIn.quitRequested) {
      PumpPendingMessages();
      if (g_standIn.windowAnswered || g_standIn.quitRequested) break;
      MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    if (g_standIn.windowAnswered) answer = g_standIn.windowAnswer;
  }
  g_standIn.waitingForPoint = false;
  g_standIn.utilityPrompt = false;
  g_standIn.prompt.clear();
  if (g_standIn.window) RemovePropW(g_standIn.window, L"SimcadAwaitingPoint");
  TranscribePromptAnswer(prompt, answer);
  if (answer.kind == PointAnswer::Kind::Pick) {
    simcad::Point3 snapped = simcad::SnapPoint(g_standIn.sim, {answer.x, answer.y, answer.z});
    answer.x = snapped.x;
    answer.y = snapped.y;
    answer.z = snapped.z;
  }
  RefreshView();
  return answer;
}

namespace {

// Whether `name` names the entity's type: its DXF name ("MULTILEADER"), its object name
// ("AcDbMLeader") or that without "AcDb" ("MLeader"), in any case.
bool TypeNamed(const simcad::Entity& entity, const std::wstring& name) {
  std::wstring objectName = simcad::ObjectName(entity.type);
  for (const std::wstring& candidate : {std::wstring(simcad::DxfName(entity.type)), objectName, objectName.substr(4)}) {
    if (candidate.size() == name.size() &&
        std::equal(candidate.begin(), candidate.end(), name.begin(),
                   [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); }))
      return true;
  }
  return false;
}

}  // namespace

void TakeCommandEndAction(const std::wstring& command) {
  if (g_standIn.commandEndActions.empty()) return;
  CommandEndAction action = g_standIn.commandEndActions.front();
  g_standIn.commandEndActions.pop_front();
  simcad::Sim& sim = g_standIn.sim;
  simcad::Entity* entity = nullptr;
  std::wstring wanted;
  switch (action.target) {
    case CommandEndAction::Target::Last:
      entity = simcad::LastEntity(sim);
      wanted = L"last";
      break;
    case CommandEndAction::Target::LastOfType:
      for (auto it = sim.entities.rbegin(); it != sim.entities.rend() && !entity; ++it) {
        if (!it->erased && TypeNamed(*it, action.name)) entity = &*it;
      }
      wanted = L"last " + action.name;
      break;
    case CommandEndAction::Target::Handle:
      entity = simcad::FindEntityByHandle(sim, action.name);
      wanted = L"handle " + action.name;
      break;
  }
  std::wstring line = L"input: at the end of " + command + L" erase " + wanted + L" => ";
  // The person's ERASE is an undo group of its own, and leaves an object of a locked layer.
  simcad::BeginUndoGroup(sim, L"ERASE", true);
  if (entity && simcad::IsOnLockedLayer(sim, *entity)) {
    line += L"nothing erased (on a locked layer)";
  } else if (entity && simcad::EraseEntity(sim, entity->id)) {
    line += L"erased " + std::wstring(simcad::DxfName(entity->type)) + L" " + entity->handle;
  } else {
    line += L"nothing erased";
  }
  simcad::Transcribe(sim, line);
  simcad::EndUndoGroup(sim);
  RefreshView();
}

void TakeBoundaryEndAction(const std::wstring& command) {
  if (command != L"-BOUNDARY" || g_standIn.boundaryEndActions.empty()) return;
  BoundaryEndAction action = g_standIn.boundaryEndActions.front();
  g_standIn.boundaryEndActions.pop_front();
  simcad::BeginUndoGroup(g_standIn.sim, L"LINE", true);  // the person's LINE command
  std::int64_t id = simcad::AddLineEntity(g_standIn.sim, {action.start[0], action.start[1], action.start[2]},
                                          {action.end[0], action.end[1], action.end[2]});
  simcad::PlaceInCurrentSpace(g_standIn.sim, id);  // on a layout, in paper space
  simcad::EndUndoGroup(g_standIn.sim);
  auto point = [](const double* p) { return NumberText(p[0]) + L"," + NumberText(p[1]) + L"," + NumberText(p[2]); };
  simcad::Transcribe(g_standIn.sim, L"input: at the end of " + command + L" draw line " + point(action.start) + L" " +
                                        point(action.end) + L" => LINE " + simcad::FindEntityById(g_standIn.sim, id)->handle);
  RefreshView();
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  SessionOptions& options = g_standIn.options;
  std::wstring error;
  if (!ParseSessionOptions(ProgramArguments(), options, error)) return Fail(error);
  if (options.unregisterOnly) return UnregisterProgId() ? 0 : Fail(L"cannot remove the registration");
  if (options.registerOnly) return RegisterProgId(error) ? 0 : Fail(error);

  simcad::InitSim(g_standIn.sim);
  if (!simcad::ReadDxfFile(g_standIn.sim, options.drawingPath, &error)) return Fail(options.drawingPath + L": " + error);
  if (!options.unsaved) {  // DWGNAME and DWGPREFIX name the file opened (never saved: Drawing1.dwg, "")
    wchar_t full[MAX_PATH * 4];
    DWORD length = GetFullPathNameW(options.drawingPath.c_str(), DWORD(MAX_PATH * 4), full, nullptr);
    std::wstring path = length > 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : options.drawingPath;
    size_t slash = path.find_last_of(L"\\/");
    g_standIn.sim.sysvars[L"DWGNAME"].text = slash == std::wstring::npos ? path : path.substr(slash + 1);
    g_standIn.sim.sysvars[L"DWGPREFIX"].text = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  }
  if (!options.inputPath.empty()) {
    std::wstring script;
    if (!ReadUtf8File(options.inputPath, script)) return Fail(L"cannot read " + options.inputPath);
    if (!ParseUserActions(script, options.actionDelayMs, g_standIn.actions, g_standIn.commandEndActions,
                          g_standIn.boundaryEndActions, g_standIn.settings, error))
      return Fail(error);
    for (const SysVarSetting& setting : g_standIn.settings) {
      if (setting.mleaderStyle) {
        if (!simcad::SetMLeaderStyleSetting(g_standIn.sim, setting.name, setting.value, &error))
          return Fail(L"mleaderstyle " + setting.name + L" " + setting.value + L": " + error);
        simcad::Transcribe(g_standIn.sim, L"input: mleaderstyle " + setting.name + L" " + setting.value);
        continue;
      }
      if (setting.layerState) {
        simcad::Layer* layer = simcad::FindLayer(g_standIn.sim, setting.name);
        simcad::LayerState state;
        if (!layer) return Fail(L"layer " + setting.name + L": no such layer");
        if (!simcad::ParseLayerState(setting.value, &state) || !simcad::SetLayerState(g_standIn.sim, *layer, state, &error))
          return Fail(L"layer " + setting.name + L" " + setting.value + L": " + error);
        continue;
      }
      wchar_t* end = nullptr;
      long number = std::wcstol(setting.value.c_str(), &end, 10);
      const simcad::SysVar* known = simcad::GetSysVar(g_standIn.sim, setting.name);
      bool textual = known && known->type == simcad::SysVar::Type::String;  // CLAYER, MLEADERLAYER
      bool whole = !setting.value.empty() && *end == L'\0' && setting.name != L"CLAYER" && !textual;
      if (!simcad::SetSysVar(g_standIn.sim, setting.name,
                             whole ? simcad::IntegerValue(number) : simcad::StringValue(setting.value), &error))
        return Fail(L"setvar " + setting.name + L": " + error);
    }
    g_standIn.scripted = true;
  }
  CreateDirectoryW(options.outputFolder.c_str(), nullptr);
  for (const wchar_t* stale : {L"ready", L"quit", L"snapshot", L"escape", L"signal", L"type", L"undo", L"view"}) DeleteFileW(OutputPath(stale).c_str());

  // A registration found at start stays at exit; one made here is taken away again, so
  // the prefix is left as it was (tests of "AutoCAD not installed" share it).
  bool wasRegistered = IsProgIdRegistered();
  if (!RegisterProgId(error)) return Fail(error);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Fail(L"COM did not start");
  if (!StartCommandLine()) return Fail(L"the command line's fiber did not start");
  g_recordAutomationCall = RecordCall;
  g_standIn.sim.lispCommandSetsCmdActive = options.lispCommandActive;
  g_standIn.sim.islandsFirst = options.islandsFirst;
  g_standIn.sim.mleaderTextNeedsEnter = options.mleaderTextNeedsEnter;
  g_standIn.sim.boundarySetNewEmptyClears = options.boundarySetNewEmptyClears;
  g_standIn.sim.snapDistance = options.snapDistance;
  g_standIn.sim.undoOff = options.undoOff;
  g_standIn.sim.localizedKeywords = options.localized;
  for (const auto& refused : options.refusedCalls) g_refusedCalls.push_back({refused.first, refused.second});
  LispBridgeHooks hooks;
  hooks.getPoint = AskForPointAtCommandLine;
  hooks.drawingChanged = RefreshView;
  hooks.openFails = options.openFails;
  LispBridgePtr lisp = AttachLispBridge(g_standIn.sim, hooks);
  // The core lowers CMDACTIVE only once this runner has returned, so the person's action at
  // the command's end happens before any client can see the command ended.
  simcad::LispCommandRunner runLispCommand = g_standIn.sim.runLispCommand;
  g_standIn.sim.runLispCommand = [runLispCommand](const std::wstring& name) {
    bool defined = runLispCommand(name);
    if (defined) TakeCommandEndAction(name);
    return defined;
  };
  g_standIn.sim.onTypedCommandEnd = TakeBoundaryEndAction;
  // --busy: a command typed at the command line keeps AutoCAD from answering calls.
  if (options.busyMs > 0) {
    g_standIn.sim.onTypedCommand = [](const std::wstring& name) {
      g_refuseCallsUntilTick = GetTickCount64() + g_standIn.options.busyMs;
      simcad::Transcribe(g_standIn.sim, L"busy: calls refused for " + std::to_wstring(g_standIn.options.busyMs) +
                                            L" ms from the start of " + name);
    };
  }
  CreateModelObjects();
  g_standIn.window = CreateViewWindow(instance, L"simcad - " + BaseName(options.drawingPath), g_standIn.visible);

  g_rotCookie = PublishApplication(static_cast<IDispatch*>(g_standIn.application));
  if (!g_rotCookie) {
    CoUninitialize();
    if (!wasRegistered) UnregisterProgId();
    return Fail(L"cannot enter the running object table");
  }
  // What the table holds itself is not a client's.
  for (AutomationObject* object : AllModelObjects()) object->baselineConnections = object->connections;
  simcad::Transcribe(g_standIn.sim, L"start: " + options.drawingPath + L", application in the running object table");
  TranscribeLayers();
  TakeCommandLineActions();  // the first of them as the drawing opens
  WriteUtf8File(OutputPath(L"ready"), std::to_wstring(GetCurrentProcessId()) + L"\n");

  // Thread timers: their ids are the ones SetTimer hands out.
  g_commandTimer = SetTimer(nullptr, 0, kCommandTimerMs, OnTimer);
  g_requestTimer = SetTimer(nullptr, 0, kRequestTimerMs, OnTimer);

  MSG message;
  while (!g_standIn.quitRequested) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  StopCommandLine();
  // The table's own hold on the application ends here; whatever stays is a client's.
  LONG heldByTable = g_standIn.application->connections;
  WithdrawApplication(g_rotCookie);
  g_standIn.application->baselineConnections -= heldByTable - g_standIn.application->connections;
  simcad::Transcribe(g_standIn.sim, L"quit");
  WriteOutputs();
  for (AutomationObject* object : AllModelObjects()) CoDisconnectObject(static_cast<IDispatch*>(object), 0);
  for (AutomationObject* object : AllModelObjects()) object->Release();
  if (g_standIn.window) DestroyWindow(g_standIn.window);
  lisp.reset();
  CoUninitialize();
  if (!wasRegistered) UnregisterProgId();
  return 0;
}
