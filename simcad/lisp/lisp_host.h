// The AutoLISP interpreter of the stand-in CAD: its host interface and its entry points.
//
// The interpreter itself touches nothing outside its own memory. Everything that reaches
// the drawing, the user or the file system goes through the callbacks of a LispHost, which
// the stand-in's core fills in (and a test fills with fakes). All callbacks are called on
// the thread that called the interpreter; a callback may block (getPoint waits for input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simcad/core/command_input.h"

// ---------------------------------------------------------------------------------------
// Values exchanged with the host
// ---------------------------------------------------------------------------------------

// A typed value crossing the host boundary: system variables, DXF groups, object properties.
struct LispHostValue {
  enum class Kind { Nil, Integer, Real, String, Point, Entity } kind = Kind::Nil;
  std::int32_t integer = 0;        // Kind::Integer
  double real = 0;                 // Kind::Real
  std::wstring text;               // Kind::String
  double x = 0, y = 0, z = 0;      // Kind::Point
  int dimensions = 3;              // Kind::Point: 2 gives (x y), 3 gives (x y z)
  std::uint64_t entity = 0;        // Kind::Entity: the entity's object id
};

LispHostValue LispNilValue();
LispHostValue LispIntegerValue(std::int32_t value);
LispHostValue LispRealValue(double value);
LispHostValue LispStringValue(const std::wstring& text);
LispHostValue LispPointValue(double x, double y, double z);
LispHostValue LispPoint2dValue(double x, double y);
LispHostValue LispEntityValue(std::uint64_t objectId);

// One DXF group of an entity as entget lists it: (code . value), or (code x y [z]) for a point.
struct LispDxfGroup {
  int code = 0;
  LispHostValue value;
};

// What getpoint asks the host for.
struct LispPointRequest {
  bool hasBase = false;            // a base point was given: rubber band from it
  double baseX = 0, baseY = 0, baseZ = 0;
  std::wstring prompt;             // shown as given (it may begin with a line feed)
};

// What the user answered at a getpoint prompt.
struct LispPointAnswer {
  enum class Status { Point, Enter, Cancel } status = Status::Cancel;  // Cancel is Esc
  double x = 0, y = 0, z = 0;
};

// The three answers a person gives at a point prompt.
LispPointAnswer LispPickedPoint(double x, double y, double z = 0);
LispPointAnswer LispEnterAnswer();
LispPointAnswer LispEscapeAnswer();

// ---------------------------------------------------------------------------------------
// The host
// ---------------------------------------------------------------------------------------

// Everything the interpreter needs from the outside. An empty callback behaves as the
// comment says ("absent").
struct LispHost {
  // getvar: the variable's value, Kind::Nil for an unknown name. Absent: always nil.
  // Names arrive in upper case.
  std::function<LispHostValue(const std::wstring& name)> getVariable;
  // setvar: true when the variable took the value; false when the name is unknown, the
  // variable is read-only or the value is of the wrong type or out of range.
  std::function<bool(const std::wstring& name, const LispHostValue& value)> setVariable;

  // getpoint: blocks until the user answers (the stand-in pumps messages meanwhile).
  // Absent: every prompt is answered with Enter.
  std::function<LispPointAnswer(const LispPointRequest& request)> getPoint;

  // entlast: object id of the last undeleted main entity, 0 when the drawing has none.
  std::function<std::uint64_t()> lastEntity;
  // entget: the entity's DXF groups in order, beginning with (-1 . ename) and (0 . type);
  // empty when the id names no undeleted entity.
  std::function<std::vector<LispDxfGroup>(std::uint64_t objectId)> entityGroups;
  // entdel: erases the entity; false when the id names no undeleted entity or the
  // entity cannot be erased (on a locked layer). Absent: nothing is erased.
  std::function<bool(std::uint64_t objectId)> eraseEntity;

  // command-s: runs one command from its inputs to its end within the call. Returns "" on
  // success, otherwise a description of why the command failed or could not finish.
  std::function<std::wstring(const std::vector<CommandInput>& inputs)> runCommand;

  // vla-get-<property>: fills `value` and returns "" on success, otherwise the error text
  // (for instance when the object has no such property or no longer exists). Property
  // names arrive in upper case ("OBJECTNAME", "TEXTHEIGHT"), as AutoLISP reads symbols.
  std::function<std::wstring(std::uint64_t objectId, const std::wstring& property,
                             LispHostValue& value)> getProperty;
  // vla-put-<property>: "" on success, otherwise the error text.
  std::function<std::wstring(std::uint64_t objectId, const std::wstring& property,
                             const LispHostValue& value)> putProperty;

  // vla-AddMLeader on model space: a multileader from WCS coordinates (x, y, z per point, the
  // first point the arrowhead, the last the landing). "" with its object id, or the error text.
  // Absent: the call fails.
  std::function<std::wstring(const std::vector<double>& wcs, std::uint64_t& objectId)> addMLeader;
  // trans: the current UCS's origin in the WCS (the UCS is a shifted WCS). Absent: the WCS.
  std::function<LispHostValue()> ucsOrigin;

  // findfile: whether a file (not a folder) stands at the path.
  std::function<bool(const std::wstring& path)> fileExists;
  // open: a handle above 0, or 0 when the file cannot be opened. Mode "r", "w" or "a".
  std::function<int(const std::wstring& path, const std::wstring& mode)> openFile;
  // write-line: writes the text and a line end; false when the handle is not open for writing.
  std::function<bool(int file, const std::wstring& text)> writeLine;
  // princ/prin1/print/write-char to a file: the text as it is, no line end added.
  std::function<bool(int file, const std::wstring& text)> writeText;
  // read-line: the next line without its line end; false at the end of the file.
  std::function<bool(int file, std::wstring& line)> readLine;
  // close: closes the handle; later use of it fails.
  std::function<void(int file)> closeFile;

  // princ/prin1/print/prompt output and the interpreter's own messages ("; error: ...").
  std::function<void(const std::wstring& text)> print;
};

// Fills fileExists/openFile/writeLine/writeText/readLine/closeFile with plain C runtime files (wide paths on
// Windows), text written as UTF-8 and lines ended by a line feed. The files live as long
// as the returned host copy's callbacks do.
void UseStandardFiles(LispHost& host);

// ---------------------------------------------------------------------------------------
// The interpreter
// ---------------------------------------------------------------------------------------

struct LispMachine;  // interpreter state: symbols, functions, the host
struct LispMachineDeleter { void operator()(LispMachine* machine) const; };
using LispMachinePtr = std::unique_ptr<LispMachine, LispMachineDeleter>;

// A fresh interpreter with the built-in functions, talking to `host`.
LispMachinePtr CreateLispMachine(const LispHost& host);

// How an evaluation or a command ended.
struct LispRunResult {
  enum class Outcome {
    Done,        // every form was evaluated
    Error,       // an AutoLISP error ended it (*error* has run or the message was printed)
    Cancelled,   // Esc at a prompt ended it ("Function cancelled")
    Incomplete,  // the text ends inside an unfinished form; nothing of it was evaluated
  } outcome = Outcome::Done;
  std::wstring value;    // the last form's value as the command line echoes it (prin1 form)
  LispHostValue hostValue;  // that value when it can answer a prompt (number, string, point,
                            // entity name); Kind::Nil otherwise. EvaluateLispText only.
  std::wstring message;  // the error message, e.g. "no function definition: FOO"
};

// Reads `text` form by form and evaluates each complete form in order, as AutoCAD's command
// line does with an expression. A form may span lines; a line feed inside a string literal
// stays in the string. Stops at the first error. A (defun c:NAME ...) defines the command NAME.
LispRunResult EvaluateLispText(LispMachine& machine, const std::wstring& text);

// Whether `name` (without "c:", any case) is a command defined with (defun c:NAME ...).
bool HasLispCommand(LispMachine& machine, const std::wstring& name);

// Runs the command `name` (without "c:", any case) synchronously, from start to end,
// calling back through the host. An error or Esc calls *error* and ends the command.
LispRunResult RunLispCommand(LispMachine& machine, const std::wstring& name);

// Whether an evaluation or a command is running right now (e.g. waiting at getpoint).
bool IsLispBusy(const LispMachine& machine);

// Where the form that starts at text[start] ends: the index just past it, or npos when the
// text ends before the form is complete. Skips leading blanks and comments; strings and
// comments may hold parentheses. For the command line, to cut an expression out of its input.
std::size_t FindLispFormEnd(const std::wstring& text, std::size_t start);
