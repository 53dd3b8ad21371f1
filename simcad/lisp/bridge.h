// The AutoLISP interpreter connected to the stand-in CAD's core: system variables, the
// drawing, command-s and the vla- properties come from a simcad::Sim; the user's answers
// at getpoint prompts come from the shell.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "simcad/core/sim.h"
#include "simcad/lisp/lisp_host.h"

// What the shell supplies besides the drawing.
struct LispBridgeHooks {
  // Blocks until the user answers the prompt with a pick (in WCS), Enter or Esc, or until
  // command-line text has been queued for it: then it returns nothing and the bridge reads
  // that text (a typed point, Enter, Esc, the NONe override) before asking again. Text
  // already queued is read before the hook is called. Null: a prompt without queued text is
  // answered with Enter.
  std::function<std::optional<LispPointAnswer>(const LispPointRequest& request)> getPoint;
  // AutoLISP's open fails for every file (returns nil), as when the folder cannot be written.
  bool openFails = false;
  // Called after AutoLISP changed the drawing (a command-s call, a vla-put- property), so
  // the shell can repaint. Null: nothing is called.
  std::function<void()> drawingChanged;
};

struct LispBridge;  // the interpreter, its host and the sim it is attached to
struct LispBridgeDeleter { void operator()(LispBridge* bridge) const; };
using LispBridgePtr = std::unique_ptr<LispBridge, LispBridgeDeleter>;

// Gives `sim` its AutoLISP: sets sim.evaluateLisp (expressions typed or sent to the command
// line) and sim.runLispCommand (typed names of c: commands). The sim must outlive the bridge;
// destroying the bridge clears both hooks again.
// Effects of AutoLISP reach the sim's transcript: prompts with their answers ("1/2: 10,20",
// "1/2: *Cancel*"), "AutoLISP: setvar CMDECHO 0", the files opened, written and closed, the
// properties put, and princ output as whole lines. Commands run by command-s transcribe
// themselves in the core.
LispBridgePtr AttachLispBridge(simcad::Sim& sim, const LispBridgeHooks& hooks);

