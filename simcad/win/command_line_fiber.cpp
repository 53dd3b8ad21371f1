// The stand-in's command line on a fiber of its own.
//
// AutoCAD's SendCommand returns once its text has been processed, or once a command waits
// for input the text does not hold. Built-in commands here wait by returning to the caller
// (they are prompt machines), but AutoLISP code waits inside the interpreter, deep in its own
// stack. Running the command line on a fiber lets such a prompt switch back to the message
// loop's fiber: the SendCommand call returns, the message loop serves the next calls, and the
// prompt is resumed when text, a click or the scripted answer comes. Nothing on the command
// line's fiber pumps messages, so every automation call is served on the message loop's.
#include <windows.h>

#include <exception>

#include "simcad/win/stand_in.h"

namespace {

LPVOID g_mainFiber = nullptr;
LPVOID g_lineFiber = nullptr;
bool g_onLineFiber = false;   // the command line's fiber is running now
bool g_lineBusy = false;      // it is inside the command line (not at rest between texts)
ULONGLONG g_promptSince = 0;  // when the waiting getpoint started

const SIZE_T kLineFiberStack = 8 * 1024 * 1024;  // AutoLISP nests deeply

void WINAPI LineFiberMain(void*) {
  for (;;) {
    g_lineBusy = true;
    try {
      simcad::RunQueuedText(g_standIn.sim);
    } catch (const std::exception& failure) {
      simcad::Transcribe(g_standIn.sim, L"error: the command line failed: " + simcad::FromUtf8(failure.what()));
    }
    g_lineBusy = false;
    RefreshView();
    SwitchToFiber(g_mainFiber);
  }
}

// On the command line's fiber: back to the message loop until RunCommandLine comes again.
void YieldToMessageLoop() { SwitchToFiber(g_mainFiber); }

}  // namespace

bool StartCommandLine() {
  g_mainFiber = ConvertThreadToFiber(nullptr);
  if (!g_mainFiber) return false;
  g_lineFiber = CreateFiberEx(0, kLineFiberStack, 0, LineFiberMain, nullptr);
  return g_lineFiber != nullptr;
}

void RunCommandLine() {
  if (!g_lineFiber || g_onLineFiber || (g_standIn.waitingForPoint && g_standIn.utilityPrompt)) return;
  if (!g_lineBusy && !simcad::HasQueuedInput(g_standIn.sim)) return;
  g_onLineFiber = true;
  SwitchToFiber(g_lineFiber);
  g_onLineFiber = false;
  RefreshView();
}

bool IsCommandLineIdle() {
  return !g_lineBusy && !g_onLineFiber && !g_standIn.waitingForPoint && !g_standIn.sim.pending &&
         !simcad::HasQueuedInput(g_standIn.sim) && g_standIn.commandQueue.empty();
}

std::optional<LispPointAnswer> AskForPointAtCommandLine(const LispPointRequest& request) {
  g_standIn.waitingForPoint = true;
  g_standIn.utilityPrompt = false;
  g_standIn.prompt = request.prompt;
  g_standIn.windowAnswered = false;
  g_promptSince = GetTickCount64();
  if (g_standIn.window) SetPropW(g_standIn.window, L"SimcadAwaitingPoint", reinterpret_cast<HANDLE>(1));
  RefreshView();
  bool textCame = false;
  PointAnswer answer;  // Cancel unless an answer comes
  for (;;) {
    if (simcad::HasQueuedInput(g_standIn.sim)) {
      textCame = true;
      break;
    }
    if (g_standIn.quitRequested) break;
    if (g_standIn.scripted) {
      // With no prompt answer next the person is taken to press Esc.
      if (g_standIn.actions.empty() || !IsPromptAnswer(g_standIn.actions.front())) break;
      const UserAction& next = g_standIn.actions.front();
      if (GetTickCount64() - g_promptSince >= next.delayMs) {
        if (next.kind == UserAction::Kind::Pick) {
          answer.kind = PointAnswer::Kind::Pick;
          answer.x = next.x;
          answer.y = next.y;
          answer.z = next.z;
        } else if (next.kind == UserAction::Kind::Enter) {
          answer.kind = PointAnswer::Kind::Enter;
        }
        g_standIn.actions.pop_front();
        break;
      }
    } else if (g_standIn.windowAnswered) {
      answer = g_standIn.windowAnswer;
      break;
    }
    YieldToMessageLoop();
  }
  g_standIn.waitingForPoint = false;
  g_standIn.prompt.clear();
  if (g_standIn.window) RemovePropW(g_standIn.window, L"SimcadAwaitingPoint");
  RefreshView();
  if (textCame) return std::nullopt;
  TranscribePromptAnswer(request.prompt, answer);
  LispPointAnswer result;
  result.status = answer.kind == PointAnswer::Kind::Pick    ? LispPointAnswer::Status::Point
                  : answer.kind == PointAnswer::Kind::Enter ? LispPointAnswer::Status::Enter
                                                            : LispPointAnswer::Status::Cancel;
  result.x = answer.x;
  result.y = answer.y;
  result.z = answer.z;
  return result;
}

void StopCommandLine() {
  g_standIn.sim.queuedText.clear();  // nothing more is typed once AutoCAD closes
  for (int round = 0; round < 100 && g_lineBusy; ++round) RunCommandLine();
}
