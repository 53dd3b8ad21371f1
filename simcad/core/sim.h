// Portable core of the stand-in CAD: the drawing, its system variables, the command line and
// its commands, boundary tracing, field evaluation, DXF in and out, the state file and the
// transcript. No platform calls except file access; the Windows shell maps this onto COM.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command_input.h"

namespace simcad {

// ---------------------------------------------------------------------------------------------
// Drawing model
// ---------------------------------------------------------------------------------------------

struct Point2 { double x = 0, y = 0; };
struct Point3 { double x = 0, y = 0, z = 0; };

// LwPolyline is AutoCAD's lightweight polyline (LWPOLYLINE); Polyline2d its old-format 2D
// polyline (POLYLINE with VERTEX entities), which commands make when PLINETYPE is 0.
// Text is a single-line text (TEXT), MText a multiline one (MTEXT).
enum class EntityType { LwPolyline, Polyline2d, Line, MLeader, Text, MText };

// AutoCAD Color Index values of an entity's colour besides 1..255.
constexpr int kColorByBlock = 0;
constexpr int kColorByLayer = 256;

struct Layer {
  std::wstring name;  // as created; looked up without regard to case
  int color = 7;      // AutoCAD Color Index 1..255
  bool on = true;     // off: its objects are not drawn and not traced (DXF: negative colour)
  bool frozen = false;  // not drawn, not traced, not selected by ALL, never current
  bool locked = false;  // its objects cannot be changed or erased; new ones may be added
  std::int64_t id = 0;  // unique in the drawing, never reused (an undone layer's id is gone)
};

struct Entity {
  std::wstring handle;            // upper-case hex, unique in the drawing, never reused
  std::int64_t id = 0;            // object id (pointer-sized in AutoCAD: above 32 bits here)
  EntityType type = EntityType::Line;
  std::wstring layer = L"0";
  int color = kColorByLayer;      // ACI; 256 ByLayer, 0 ByBlock
  std::wstring linetype = L"BYLAYER";
  int lineweight = -1;            // -1 ByLayer, -2 ByBlock, -3 default, else 1/100 mm
  bool erased = false;

  // LwPolyline and Polyline2d
  std::vector<Point2> vertices;
  bool closed = false;
  double elevation = 0;

  // Line
  Point3 start, end;

  // MLeader
  Point3 arrowhead, landing;
  std::wstring textRaw;           // the text as set, field codes included
  std::wstring textShown;         // the text with its fields evaluated
  double scaleFactor = 1.0;
  double textHeight = 4.0;
  double doglegLength = 8.0;
  int textLeftAttachment = 1;     // ActiveX numbering (0 top of top ... 8 all lines)
  int textRightAttachment = 1;
  int contentType = 2;            // ActiveX ContentType: 0 none, 1 block, 2 multiline text
  std::vector<Point3> leaderVertices;  // leader points between the arrowhead and the landing

  // Text and MText: the string is `textRaw` (a TEXT's control codes turned into characters,
  // an MTEXT's content with its formatting codes, as AutoCAD's TextString gives them).
  Point3 insertion;               // TEXT: the insertion point, or the alignment point when
                                  // aligned; MTEXT: the attachment point
  double height = 2.5;
  double rotation = 0;            // degrees, counter-clockwise
  int horizontal = 0;             // TEXT, DXF 72: 0 left, 1 centre, 2 right (others as left)
  int vertical = 0;               // TEXT, DXF 73: 0 baseline, 1 bottom, 2 middle, 3 top
  int attachment = 1;             // MTEXT, DXF 71: 1 top left ... 9 bottom right
  double boxWidth = 0;            // MTEXT, DXF 41: the reference rectangle's width (0: none)

  // In paper space (a layout) instead of model space: not in ModelSpace, in PaperSpace.
  bool paperSpace = false;
};

// The current multileader style's settings that shape MLEADER's prompts and new leaders.
struct MLeaderStyleSettings {
  enum class Order { ArrowheadFirst, LandingFirst, ContentFirst } order = Order::ArrowheadFirst;
  int maxPoints = 2;              // leader points, arrowhead and landing included (2 or more)
  int contentType = 2;            // 0 none, 1 block, 2 multiline text (the ContentType numbering)
};

// A system variable's value with the type AutoCAD gives it (Short reads back as VT_I2,
// Long as VT_I4 over automation).
struct SysVar {
  enum class Type { Short, Long, Real, String, Point } type = Type::Short;
  long integer = 0;
  double real = 0;
  std::wstring text;
  Point3 point;
  bool readOnly = false;
};

// What the AutoLISP evaluator hands back for one expression.
struct LispOutcome {
  bool ok = true;
  std::wstring error;        // !ok: AutoCAD's message ("no function definition: FOO"); the
                             // command line writes "; error: " + error unless it is empty
  std::wstring printed;      // the value as the command line echoes it (prin1 form), or ""
  bool hasInput = false;     // the value can answer a command's prompt
  CommandInput input{};      // that answer (Text, Point, Integer, Real or Entity)
};

// Evaluates one complete parenthesised expression typed at the command line (or the symbol
// after "!"). The command line echoes `printed` at the command prompt.
using LispEvaluator = std::function<LispOutcome(const std::wstring& expression)>;
// Runs the AutoLISP command C:<name> to its end; false when no such command is defined.
using LispCommandRunner = std::function<bool(const std::wstring& name)>;

struct ActiveCommand;  // a built-in command waiting at one of its prompts (sim.cpp)

// One undo group as it closed: what it changed, kept as the values from before it.
struct UndoGroup {
  std::wstring name;                            // the command, "GROUP" for a mark, or the call
  std::size_t entityCount = 0;                  // entities before it; later ones were made in it
  std::vector<Entity> entitiesBefore;           // entities it changed or erased, as they were
  bool layersChanged = false;
  std::vector<Layer> layersBefore;              // the layer table before it, when it changed
  std::map<std::wstring, SysVar> sysvarsBefore; // variables it set, as they were
};

// The undo log: closed groups, and the group open now (with the drawing as it was when it
// opened).
struct UndoLog {
  std::vector<UndoGroup> groups;                // oldest first
  int depth = 0;                                // opens not yet closed, marks included
  int marks = 0;                                // StartUndoMark / UNDO Begin not yet ended
  std::wstring openName;
  bool keepOpenEmpty = false;                   // the open group is kept even if it changes nothing
  std::vector<Entity> entitiesBefore;
  std::vector<Layer> layersBefore;
  std::map<std::wstring, SysVar> sysvarsBefore;
};

struct Sim {
  std::vector<Layer> layers;                    // "0" always first
  std::vector<Entity> entities;                 // model space in creation order, erased kept
  std::map<std::wstring, SysVar> sysvars;       // keyed by upper-case name
  std::uint64_t nextHandle = 0x1F0;
  std::int64_t nextId = 0x100000000LL;          // object ids start above 32 bits; a test may
                                                // start them negative (0 is skipped)
  std::int64_t nextLayerId = 1;
  UndoLog undo;
  // Undo turned off (UNDO Control None): no groups are recorded, marks and U do nothing and
  // UNDOCTL reads 0.
  bool undoOff = false;
  // A localized AutoCAD: an option keyword without a leading "_" is read in the local
  // language, so no unprefixed English keyword is accepted ("_KEYWORD" always is).
  bool localizedKeywords = false;

  // Command line.
  std::wstring queuedText;                      // SendCommand text not yet read
  std::shared_ptr<ActiveCommand> pending;       // command waiting for more input, or null
  std::wstring lastCommand;                     // repeated by Enter at the command prompt
  bool runningQueue = false;                    // RunQueuedText is on the stack
  int lispCommandDepth = 0;                     // AutoLISP c: commands running
  int commandSDepth = 0;                        // RunCommand (command-s) calls running
  // CMDACTIVE counts a running AutoLISP c: command as a command (1 from its start to its end,
  // also while it waits at getpoint). Off: CMDACTIVE is 1 only while a built-in command is
  // active, as AutoCAD keeps AutoLISP commands off its command stack.
  bool lispCommandSetsCmdActive = false;

  // -BOUNDARY's advanced options last for the session, as AutoCAD keeps them.
  bool boundaryMakesPolyline = true;            // object type Polyline (else Region)
  bool boundaryIslandDetection = true;          // island detection on
  bool islandsFirst = false;                    // island outlines created before the outer one
  // The boundary set: everything shown, or (boundarySetLimited) the objects last selected for
  // Boundary set New; it lasts for the session. boundarySetNewEmptyClears: New with nothing
  // selected makes the set empty (else the set is kept as it was).
  bool boundarySetLimited = false;
  std::vector<std::int64_t> boundarySet;
  bool boundarySetNewEmptyClears = false;

  // The current multileader style (the scripted user's `mleaderstyle` lines).
  MLeaderStyleSettings mleaderStyle;
  // MLEADER's text under AutoLISP: lines are read until an empty one ends the text
  // (--mleader-text-needs-enter); off: the first string is the whole text.
  bool mleaderTextNeedsEnter = false;

  // The user coordinate system: a shift of the origin (WCS = UCS + ucsOrigin).
  Point3 ucsOrigin;
  // Running object snap: with OSMODE bit 1 (endpoint), a point given by AutoLISP or picked
  // within this many drawing units of an endpoint or vertex moves onto it (0: never).
  double snapDistance = 0;

  LispEvaluator evaluateLisp;                   // set by the shell; null: reported, skipped
  LispCommandRunner runLispCommand;             // set by the shell; null: no c: commands
  std::function<void(const std::wstring&)> onTypedCommand;  // optional: a command typed at the
                                                // command line starts (its name, upper case)
  // Called as a built-in command started at the command line (not by command-s) finishes,
  // before CMDACTIVE drops, with its name as AutoCAD echoes it ("-BOUNDARY"); optional.
  std::function<void(const std::wstring& command)> onTypedCommandEnd;

  // Transcript: lines from the core and from the shell, in order.
  std::vector<std::wstring> transcript;
  std::function<void(const std::wstring&)> onTranscript;  // optional live observer
};

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

// A fresh drawing: layer "0" (colour 7), the system variables at AutoCAD's defaults. Resets
// everything, the hooks included: call it before setting them.
void InitSim(Sim& sim);

// Appends a line to the transcript (and hands it to onTranscript).
void Transcribe(Sim& sim, const std::wstring& line);

// The layer of that name (case-insensitive), or null.
Layer* FindLayer(Sim& sim, const std::wstring& name);
const Layer* FindLayer(const Sim& sim, const std::wstring& name);
// True when AutoCAD accepts the text as a layer name (not empty, none of <>/\":;?*|,=`).
bool IsValidLayerName(const std::wstring& name);
// The existing layer of that name, or a new one of colour 7; null for an invalid name.
Layer* AddLayer(Sim& sim, const std::wstring& name);
// The layer with that id, or null (a layer taken away by undo).
Layer* FindLayerById(Sim& sim, std::int64_t id);

// Layer states, as the LAYER command's words name them.
enum class LayerState { On, Off, Freeze, Thaw, Lock, Unlock };
// "on", "off", "freeze", "thaw", "lock", "unlock" in any case; false for anything else.
bool ParseLayerState(const std::wstring& word, LayerState* state);
// Sets one state; false with AutoCAD's reason when refused (the current layer cannot be
// frozen: "You cannot freeze the active layer").
bool SetLayerState(Sim& sim, Layer& layer, LayerState state, std::wstring* error);
// On and thawed: its objects are drawn and seen by -BOUNDARY.
bool IsLayerShown(const Layer& layer);
bool IsEntityShown(const Sim& sim, const Entity& entity);
// On a locked layer: automation and commands may not change or erase it.
bool IsOnLockedLayer(const Sim& sim, const Entity& entity);
// "on, thawed, unlocked, color 7", as the transcript shows a layer.
std::wstring LayerStateText(const Layer& layer);

// Adds an entity: gives it the next handle and id (keeping a handle it already has when no
// other entity holds it) and returns its id.
std::int64_t AddEntity(Sim& sim, Entity entity);
// New entities on CLAYER with the current colour, linetype and lineweight (CECOLOR, CELTYPE,
// CELWEIGHT); each returns the new id. A polyline is lightweight unless `type` says otherwise.
std::int64_t AddLineEntity(Sim& sim, const Point3& start, const Point3& end);
std::int64_t AddPolylineEntity(Sim& sim, const std::vector<Point2>& vertices, bool closed,
                               double elevation, EntityType type = EntityType::LwPolyline);
std::int64_t AddMLeaderEntity(Sim& sim, const Point3& arrowhead, const Point3& landing,
                              const std::wstring& text);
// ModelSpace.AddMLeader: a multileader from WCS points (the first the arrowhead, the last the
// landing, any between them leader vertices), with the style's content type and no text.
// Null error and 0 for fewer than two points. Like AddMLeaderEntity it goes on MLEADERLAYER's
// layer when that names one, else on CLAYER.
std::int64_t AddMLeaderFromPoints(Sim& sim, const std::vector<Point3>& points);
// The layer new multileaders go on: MLEADERLAYER's when it names an existing layer, else CLAYER.
std::wstring NewMLeaderLayer(const Sim& sim);
// The scripted user's `mleaderstyle order|points|content VALUE`; false with a reason.
bool SetMLeaderStyleSetting(Sim& sim, const std::wstring& setting, const std::wstring& value,
                            std::wstring* error);

// Lookups; erased entities are found too (callers check `erased`). Null when absent.
Entity* FindEntityById(Sim& sim, std::int64_t id);
const Entity* FindEntityById(const Sim& sim, std::int64_t id);
Entity* FindEntityByHandle(Sim& sim, const std::wstring& handle);  // case-insensitive hex
// Model space as automation sees it: the entities not erased, in creation order.
int ModelSpaceCount(const Sim& sim);
Entity* ModelSpaceItem(Sim& sim, int index);                       // null out of range
// Paper space (the layout), the same way.
int PaperSpaceCount(const Sim& sim);
Entity* PaperSpaceItem(Sim& sim, int index);                       // null out of range
// entlast: the last entity not erased, or null.
Entity* LastEntity(Sim& sim);
// Marks the entity erased; false when it is absent or already erased.
bool EraseEntity(Sim& sim, std::int64_t id);

// "AcDbPolyline", "AcDb2dPolyline", "AcDbLine", "AcDbMLeader", "AcDbText", "AcDbMText".
const wchar_t* ObjectName(EntityType type);
// The DXF entity name: "LWPOLYLINE", "POLYLINE", "LINE", "MULTILEADER", "TEXT", "MTEXT".
const wchar_t* DxfName(EntityType type);
// Either kind of 2D polyline.
bool IsPolyline(EntityType type);
// Area of a polyline as AutoCAD's Area reports it (treated as closed, straight sides).
double PolylineArea(const Entity& polyline);
// Either kind of text.
bool IsText(EntityType type);
// On a layout (TILEMODE 0) what a command draws goes into paper space: marks the entity so
// when TILEMODE is 0. Automation's ModelSpace.Add... always adds to model space.
void PlaceInCurrentSpace(Sim& sim, std::int64_t id);
// The corners of the entity's extents in WCS (a text's box estimated from its height and
// number of characters); false when it has no extents (a polyline without vertices).
bool EntityExtents(const Entity& entity, Point3* min, Point3* max);
// Upper-case hex of a handle value ("1F0").
std::wstring HandleText(std::uint64_t value);

// ---------------------------------------------------------------------------------------------
// System variables
// ---------------------------------------------------------------------------------------------

// The variable (name case-insensitive), or null when AutoCAD has none of that name.
const SysVar* GetSysVar(const Sim& sim, const std::wstring& name);
// Sets a variable the way SETVAR does: an integer for Short/Long (range checked), a real or
// integer for Real, a string for String. False with AutoCAD-like wording in *error for an
// unknown or read-only name, a wrong type or a rejected value. CLAYER must name a layer.
bool SetSysVar(Sim& sim, const std::wstring& name, const SysVar& value, std::wstring* error);
// Shorthands for the value forms.
SysVar IntegerValue(long value);
SysVar RealValue(double value);
SysVar StringValue(const std::wstring& value);
// The value as the state file and transcript show it ("1", "BYLAYER", "1.5000").
std::wstring SysVarText(const SysVar& value);

// ---------------------------------------------------------------------------------------------
// Undo
// ---------------------------------------------------------------------------------------------

// Opens an undo group, or joins the one open (a command inside a mark, a call inside a
// command). The outermost open names the group. `keepEmpty`: kept even when nothing changed
// (a command is a group whatever it did; a call only when it changed the drawing).
void BeginUndoGroup(Sim& sim, const std::wstring& name, bool keepEmpty);
// Closes what BeginUndoGroup opened; the outermost close records the group and writes
// "undo: group NAME closed (...)" to the transcript.
void EndUndoGroup(Sim& sim);
// StartUndoMark / UNDO Begin and EndUndoMark / UNDO End: one group of everything between,
// nesting counted (only the outermost End closes it). An End with no mark open does nothing.
void StartUndoMark(Sim& sim);
void EndUndoMark(Sim& sim);
// U: closes any open marks, then undoes the last group (entities made in it erased, entities
// it erased back, properties, layers and system variables as they were before it). False
// when nothing is left ("Everything has been undone") or a command is in progress.
bool UndoLastGroup(Sim& sim);

// ---------------------------------------------------------------------------------------------
// Fields
// ---------------------------------------------------------------------------------------------

// The text with every field evaluated: an \AcObjProp Object(%<\_ObjId N>%).Area field shows
// the area of polyline N, formatted by its %lu2%prN%ct8[f] code; a field whose object is gone
// (unknown id, erased) or that cannot be evaluated shows "####".
std::wstring EvaluateFields(const Sim& sim, const std::wstring& raw);
// Sets a multileader's text: keeps the raw text and evaluates its fields at once (a later
// change of the referenced object shows after Regen).
void SetMLeaderText(Sim& sim, Entity& leader, const std::wstring& raw);
// Regen: evaluates every multileader's fields again.
void Regen(Sim& sim);

// ---------------------------------------------------------------------------------------------
// Command line and commands
// ---------------------------------------------------------------------------------------------

// The Esc key in command-line text (SendCommand text may hold it).
constexpr wchar_t kEscapeChar = L'\x1b';

// A piece of command-line text: one input ended by a space, a line feed or CR LF (the
// terminator is not part of it; "" is an Enter), a whole parenthesised expression (with
// the one terminator that may follow it taken as its Enter), or an Esc (which also drops
// whatever was typed before it and not yet ended).
struct CommandLineToken {
  enum class Kind { Input, Lisp, Escape } kind = Kind::Input;
  std::wstring text;
};
// Takes the next complete token off the front of `text`; false (text unchanged) when the
// text holds none yet: an input with no terminator, or an unclosed expression.
bool TakeCommandLineToken(std::wstring& text, CommandLineToken* token);
// Whether the queued command-line text holds a complete token.
bool HasQueuedInput(const Sim& sim);

// SendCommand: queues the text; it runs when the shell calls RunQueuedText.
void QueueCommandText(Sim& sim, const std::wstring& text);
// Reads and runs queued text until none is complete. At the command prompt an input names a
// command (built-in first, then an AutoLISP C: command; "." skips the latter) and Enter repeats
// the last command; while a built-in command waits, inputs answer its prompts and an
// expression's value (LispOutcome::input) answers too. Text that runs out in the middle of a
// command leaves it waiting (CMDACTIVE 1) for more text or CancelCommand. A call made while
// one is already running (from a message loop nested in a command) returns at once.
void RunQueuedText(Sim& sim);
// True while a command runs: a built-in command waiting for input, an AutoLISP command or a
// command-s call.
bool IsCommandActive(const Sim& sim);
// What CMDACTIVE shows: 1 while a built-in command is active (waiting at a prompt, or run by
// command-s), and during an AutoLISP command only when lispCommandSetsCmdActive is set.
int CmdActiveValue(const Sim& sim);
// Esc at the command line: cancels a waiting built-in command ("*Cancel*"); at the empty
// command prompt it does nothing.
void CancelCommand(Sim& sim);
// The prompt the command line shows now ("Command:" or the waiting command's prompt).
std::wstring CurrentPrompt(const Sim& sim);

// command-s: starts a command with inputs[0] (its name) and feeds it the rest; the command
// must finish with them. Further inputs after a finished command start the next one. False
// with the reason in *error when a command is unknown or the inputs end before it finishes
// (the unfinished command is cancelled).
bool RunCommand(Sim& sim, const std::vector<CommandInput>& inputs, std::wstring* error);

// "X,Y" or "X,Y,Z" with decimal numbers, as typed at a point prompt.
bool ParsePointText(const std::wstring& text, Point3* point);
// A point typed at a point prompt, in WCS: "X,Y[,Z]" is read in the current UCS, "*X,Y[,Z]"
// in the WCS.
bool ParseTypedPoint(const Sim& sim, const std::wstring& text, Point3* wcs);
// Conversions between the current UCS and the WCS.
Point3 UcsToWcs(const Sim& sim, const Point3& ucs);
Point3 WcsToUcs(const Sim& sim, const Point3& wcs);
// The running endpoint snap: the nearest endpoint of a line or vertex of a polyline within
// snapDistance of `wcs`, when OSMODE has bit 1 and snapDistance is above 0; else `wcs`.
Point3 SnapPoint(const Sim& sim, const Point3& wcs);
// "_non", "non", "_none", "none": the NONe override before a point (any case).
bool IsNoneOverride(const std::wstring& text);

// What a point prompt outside the built-in commands (Utility.GetPoint, AutoLISP's getpoint)
// reads from queued command-line text.
struct PointPromptInput {
  enum class Kind { None, Point, Enter, Cancel } kind = Kind::None;  // None: no input queued
  Point3 wcs;                 // Kind::Point: the typed point in WCS (typed points never snap)
};
// Reads queued text for the prompt `prompt`, token by token, transcribing each as
// "PROMPT TEXT": a typed point, Enter, or Esc answers it; a NONe override sets *noneOverride
// (for the pick that may follow) and reading goes on; anything else is refused ("Invalid
// point.", or "Can't reenter LISP." for an expression) and reading goes on.
PointPromptInput TakePointPromptInput(Sim& sim, const std::wstring& prompt, bool* noneOverride);
// Input forms for command-s and tests.
CommandInput TextInput(const std::wstring& text);
CommandInput PointInput(double x, double y, double z = 0);
CommandInput EntityInput(std::int64_t id);

// The region -BOUNDARY traces around a point.
struct TracedRegion {
  std::vector<Point2> vertices;  // counter-clockwise, from the lowest (leftmost) vertex
  double elevation = 0;
  std::int64_t sourceId = 0;  // the closed polyline outlined (islands); 0 for a traced face
};
// What a trace looked at (for benchmarks and the transcript).
struct TraceFigures {
  std::size_t objects = 0;          // lines and polylines shown in the boundary set
  std::size_t objectsArranged = 0;  // of them, those whose extents can bound the face
  std::size_t sides = 0;            // their sides arranged
};
// The smallest face around (x, y) of the arrangement of every shown line and polyline side
// among the candidates (all shown entities when `candidates` is null): sides cut where they
// cross or touch (an end within a small tolerance of another side is a T-junction), collinear
// pieces joined, pieces that bound nothing ignored. The outline has no repeated vertex and
// none in the middle of a straight run; its elevation is that of the oldest object among its
// sides. False when no face holds the point.
bool TraceRegion(const Sim& sim, double x, double y, const std::vector<std::int64_t>* candidates,
                 TracedRegion* region, TraceFigures* figures = nullptr);

// ---------------------------------------------------------------------------------------------
// Files: DXF, state, transcript (UTF-8)
// ---------------------------------------------------------------------------------------------

// Reads DXF text into the drawing (layers with colours; LWPOLYLINE, 2D POLYLINE with its
// VERTEX entities, LINE, MULTILEADER, TEXT, MTEXT; group 67 puts one in paper space).
// False with a reason for text that is not DXF; unknown entities are skipped.
bool ReadDxfText(Sim& sim, const std::string& utf8, std::wstring* error);
bool ReadDxfFile(Sim& sim, const std::wstring& path, std::wstring* error);
// The drawing as DXF (AutoCAD 2007 format, UTF-8): layers, every entity not erased.
std::string WriteDxfText(const Sim& sim);
// The state as JSON: layers, entities (erased ones flagged), system variables, command line.
std::string StateJson(const Sim& sim);
// The transcript, one line per entry.
std::string TranscriptText(const Sim& sim);

// UTF-8 conversion and whole-file access (wide paths on Windows).
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
bool ReadWholeFile(const std::wstring& path, std::string* data);
bool WriteWholeFile(const std::wstring& path, const std::string& data);

}  // namespace simcad
