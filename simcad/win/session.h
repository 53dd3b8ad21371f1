// How one run of the stand-in CAD is set up: its command-line options and the script of
// user actions that stands in for the person at AutoCAD's prompts.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

// One action of the scripted user: an answer at a point prompt (Pick, Enter, Escape), or
// something done at the idle command line (Type: text typed there; Ucs: the UCS set).
struct UserAction {
  enum class Kind { Pick, Enter, Escape, Type, Ucs } kind = Kind::Escape;
  double x = 0, y = 0, z = 0;  // Kind::Pick; Kind::Ucs: the new origin in WCS
  bool world = false;          // Kind::Ucs: back to the world coordinate system
  std::wstring text;           // Kind::Type: as typed (a blank or a line feed is Enter)
  unsigned delayMs = 0;        // how long the person takes before answering
};

// Whether the action answers a point prompt.
bool IsPromptAnswer(const UserAction& action);

// What the person does at the moment an AutoLISP command (a C: command typed at the command
// line) ends, before AutoCAD is idle again: erases one entity.
struct CommandEndAction {
  enum class Target { Last, LastOfType, Handle } target = Target::Last;
  std::wstring name;  // Target::LastOfType: the entity type; Target::Handle: the handle
};

// What the person does at the moment a -BOUNDARY typed at the command line ends, before
// AutoCAD is idle again: draws a line, as a person working on while a tool waits would.
struct BoundaryEndAction {
  double start[3] = {0, 0, 0};
  double end[3] = {0, 0, 0};
};

// A system variable the person has set in their AutoCAD before the tool runs (PLINETYPE, for
// one, is kept in AutoCAD's registry, not in the drawing), or a layer state they have set in
// the drawing ("layer NAME off"; "clayer NAME" is the variable CLAYER).
struct SysVarSetting {
  std::wstring name;   // the variable, or the layer when `layerState`
  std::wstring value;  // as typed: a whole number or a text; or on|off|freeze|thaw|lock|unlock
  bool layerState = false;
  bool mleaderStyle = false;  // "mleaderstyle SETTING VALUE": `name` order|points|content
};

struct SessionOptions {
  std::wstring drawingPath;     // the DXF opened at start
  std::wstring inputPath;       // --input: the script of user actions ("" = mouse and keyboard)
  std::wstring outputFolder;    // --out: where the DXF, state and transcript go at quit
  bool queueCommandText = false;  // --command-delay given: SendCommand returns at once and
  unsigned commandDelayMs = 0;    //   its text runs this much later from the message loop
  bool lispCommandActive = false; // --lisp-command-active: CMDACTIVE 1 for a whole c: command
  bool islandsFirst = false;      // --islands-first: -BOUNDARY creates island outlines first
  bool boundarySetNewEmptyClears = false;  // --boundary-set-new-empty clears: Boundary set New
                                           //   with nothing selected empties the set
  double snapDistance = 0;        // --snap-distance: reach of the running endpoint snap
  bool openFails = false;         // --open-fails: AutoLISP's open returns nil
  bool mleaderTextNeedsEnter = false;  // --mleader-text-needs-enter: MLEADER's text under
                                       //   AutoLISP is read line by line until ""
  unsigned actionDelayMs = 200; // --action-delay: default time before each scripted action
  bool noDocument = false;      // --no-document: ActiveDocument gives no object
  bool unsaved = false;         // --unsaved: the drawing was never saved (no path, no full name)
  bool undoOff = false;         // --undo-control none: undo turned off (marks and U do nothing)
  bool localized = false;       // --localized: unprefixed option keywords are the local language's
  bool quitWhenIdle = false;    // --quit-when-idle: quit once the client has let everything go
  unsigned idleGraceMs = 1500;  // --idle-grace: how long nothing may be held before that quit
  unsigned busyMs = 0;          // --busy: calls refused this long after a typed command starts
  std::wstring signalMember;    // --signal-after MEMBER N: write the file "signal" into the
  unsigned signalAfterCalls = 0;  //   output folder once the N-th call of MEMBER is answered
  // --refuse MEMBER KIND (may repeat): that member called as KIND ("get", "put", "method")
  // is refused with DISP_E_EXCEPTION and runs nothing.
  std::vector<std::pair<std::wstring, std::wstring>> refusedCalls;
  bool registerOnly = false;    // --register: write the ProgID registration and exit
  bool unregisterOnly = false;  // --unregister: remove the ProgID registration and exit
};

// Reads the program's arguments (without the program name). On a malformed command line
// returns false with a message in `error`.
bool ParseSessionOptions(const std::vector<std::wstring>& arguments, SessionOptions& options,
                         std::wstring& error);

// Reads the script text: one action a line, "pick X,Y[,Z]", "enter", "esc", "type TEXT" (the
// text after "type " kept as it is, trailing blanks included), "ucs X,Y", "ucs world";
// "delay MS" sets the delay of the actions after it; "at-command-end erase last [TYPE]" and "at-command-end
// erase handle H" go, in their order, to `commandEndActions`; "at-boundary-end line X,Y[,Z]
// X,Y[,Z]" to `boundaryEndActions`; "setvar NAME VALUE", "layer NAME STATE", "clayer NAME"
// and "mleaderstyle order|points|content VALUE" to `settings`, in their order ("tilemode 0|1"
// is the setting TILEMODE: the layout tab or the Model tab); "#" starts a comment.
// False with a message on a bad line.
bool ParseUserActions(const std::wstring& text, unsigned defaultDelayMs,
                      std::deque<UserAction>& actions,
                      std::deque<CommandEndAction>& commandEndActions,
                      std::deque<BoundaryEndAction>& boundaryEndActions,
                      std::vector<SysVarSetting>& settings, std::wstring& error);

// The text of a UTF-8 file (BOM skipped) as UTF-16; false when it cannot be read.
bool ReadUtf8File(const std::wstring& path, std::wstring& text);
// Writes UTF-16 text as UTF-8; false when the file cannot be written.
bool WriteUtf8File(const std::wstring& path, const std::wstring& text);
