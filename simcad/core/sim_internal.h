// Helpers shared by the core's sources; not part of the core's interface.
#pragma once

#include <string>

#include "sim.h"

namespace simcad {

// ASCII letters upper-cased; other characters unchanged.
std::wstring UpperAscii(const std::wstring& text);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
// A real in the shortest form that reads back exactly ("2500", "0.1", "-20.5").
std::string RealText(double value);
// Called whenever a command starts or ends: CMDACTIVE follows IsCommandActive.
void UpdateCmdActive(Sim& sim);
// Starts a built-in command by name (prefixes already removed, upper case); null if unknown.
std::shared_ptr<ActiveCommand> StartBuiltinCommand(Sim& sim, const std::wstring& name);
// Feeds one input to a waiting command; true when the command has finished.
bool FeedCommand(Sim& sim, ActiveCommand& command, const CommandInput& input);
// The prompt the command shows now.
std::wstring CommandPrompt(const ActiveCommand& command);
// The command's name as AutoCAD echoes it ("-BOUNDARY").
std::wstring CommandName(const ActiveCommand& command);
// The command name without its leading "_" and "." prefixes, upper case.
std::wstring BareCommandName(const std::wstring& typed);
// Opens the undo group of a command just started (not for U and UNDO, which are no group of
// their own), and closes it when the command has finished or is cancelled.
void OpenCommandUndoGroup(Sim& sim, ActiveCommand& command, const std::wstring& name);
void CloseCommandUndoGroup(Sim& sim, ActiveCommand& command);

}  // namespace simcad

namespace simcad {

// A built-in command between two inputs: which prompt it shows and what it has gathered.
struct ActiveCommand {
  enum class Kind { Boundary, ChProp, MLeader, Line, Undo } kind = Kind::Boundary;
  int state = 0;                         // the prompt it waits at (per kind, commands.cpp)
  bool finished = false;
  bool noneOverride = false;             // "_non" given: the next point does not snap
  bool undoGroupOpen = false;            // its undo group is open until it finishes

  // -BOUNDARY (object type, island detection and the boundary set are the session's, in Sim)
  std::vector<std::int64_t> selecting;   // objects picked for a new boundary set (kept in Sim)
  std::vector<TracedRegion> traced;      // the regions of the points picked so far
  std::vector<Point2> tracedPoints;      // the point each of them was traced from

  // LINE
  Point3 firstPoint, lastPoint;
  std::vector<std::int64_t> segments;    // the lines drawn by this command, in order

  // CHPROP
  std::vector<std::int64_t> selection;

  // MLEADER
  Point3 arrowhead, landing;
  int mleaderOrder = 0;                  // MLeaderStyleSettings::Order, as the command started
  int mleaderMaxPoints = 2;              // the style's maximum leader points (for the prompt)
  std::vector<Point3> leaderPoints;      // leader points given, in the order they were asked
  Point3 firstCorner;                    // content first: the text box's first corner
  bool boxGiven = false;                 // content first: the box (and its landing) is known
  bool contentGiven = false;             // the text or block has been given
  std::wstring textLines;                // the text read so far (lines joined by \P)
  bool textStarted = false;              // a line of it has been read (text needing Enter)
};

}  // namespace simcad
