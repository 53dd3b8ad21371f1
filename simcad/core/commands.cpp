// The built-in commands: -BOUNDARY, CHPROP, MLEADER, REGEN, each a small prompt machine fed
// one input at a time; boundary tracing.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "sim.h"
#include "sim_internal.h"

namespace simcad {

namespace {

// ---------------------------------------------------------------------------------------------
// Input helpers
// ---------------------------------------------------------------------------------------------

struct Keyword {
  const wchar_t* name;  // upper case
  std::size_t shortest; // the abbreviation's length
};

// Sim::localizedKeywords of the drawing whose command is being fed (FeedCommand sets it for
// the length of one input): the keywords without "_" are the local language's.
bool g_localizedKeywords = false;

// The index of the keyword the text names (a leading "_" asks for the English keyword), or -1.
// In a localized AutoCAD only "_KEYWORD" names an English keyword.
int MatchKeyword(const CommandInput& input, const std::vector<Keyword>& keywords) {
  if (input.kind != CommandInput::Kind::Text) return -1;
  std::wstring text = UpperAscii(input.text);
  if (g_localizedKeywords && (text.empty() || text[0] != L'_')) return -1;
  if (!text.empty() && text[0] == L'_') text.erase(0, 1);
  if (text.empty()) return -1;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    std::wstring name = keywords[i].name;
    if (text.size() >= keywords[i].shortest && text.size() <= name.size() &&
        name.compare(0, text.size(), text) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool IsEnter(const CommandInput& input) {
  return input.kind == CommandInput::Kind::Text && input.text.empty();
}

// A point input in WCS: a point from AutoLISP is in the UCS and snaps to an endpoint (unless
// the NONe override came before it); typed text is read as typed coordinates, never snapped.
bool InputAsPoint(const Sim& sim, ActiveCommand& command, const CommandInput& input, Point3* point) {
  bool got = false;
  if (input.kind == CommandInput::Kind::Point) {
    *point = UcsToWcs(sim, Point3{input.x, input.y, input.z});
    if (!command.noneOverride) *point = SnapPoint(sim, *point);
    got = true;
  } else if (input.kind == CommandInput::Kind::Text) {
    got = ParseTypedPoint(sim, input.text, point);
  }
  if (got) command.noneOverride = false;
  return got;
}

std::wstring InputText(const CommandInput& input) {
  switch (input.kind) {
    case CommandInput::Kind::Text: return input.text;
    case CommandInput::Kind::Point:
      return FromUtf8(RealText(input.x) + "," + RealText(input.y) + "," + RealText(input.z));
    case CommandInput::Kind::Entity: return L"<Entity " + std::to_wstring(input.entity) + L">";
    case CommandInput::Kind::Real: return FromUtf8(RealText(input.real));
    case CommandInput::Kind::Integer: return std::to_wstring(input.integer);
  }
  return L"";
}

// Adds the objects an input selects at a "Select objects:" prompt; false for an input that
// selects nothing valid. ALL takes the objects on thawed layers, Last the newest one shown.
// `editing`: objects on locked layers are left out ("1 was on a locked layer.").
bool SelectObjects(Sim& sim, const CommandInput& input, std::vector<std::int64_t>* selection,
                   bool editing = false) {
  std::vector<std::int64_t> found;
  if (input.kind == CommandInput::Kind::Entity) {
    const Entity* entity = FindEntityById(sim, static_cast<std::int64_t>(input.entity));
    if (entity != nullptr && !entity->erased) found.push_back(entity->id);
  } else if (input.kind == CommandInput::Kind::Text) {
    std::wstring text = UpperAscii(input.text);
    if (!text.empty() && text[0] == L'_') text.erase(0, 1);
    if (text == L"L" || text == L"LAST") {
      for (auto it = sim.entities.rbegin(); it != sim.entities.rend(); ++it) {
        if (!it->erased && IsEntityShown(sim, *it)) {
          found.push_back(it->id);
          break;
        }
      }
    } else if (text == L"ALL") {
      for (const Entity& entity : sim.entities) {
        const Layer* layer = FindLayer(sim, entity.layer);
        if (!entity.erased && (layer == nullptr || !layer->frozen)) found.push_back(entity.id);
      }
    }
  }
  if (found.empty()) {
    Transcribe(sim, L"*Invalid selection*");
    return false;
  }
  std::size_t added = 0, locked = 0;
  for (std::int64_t id : found) {
    if (editing && IsOnLockedLayer(sim, *FindEntityById(sim, id))) {
      ++locked;
    } else if (std::find(selection->begin(), selection->end(), id) == selection->end()) {
      selection->push_back(id);
      ++added;
    }
  }
  std::size_t duplicates = found.size() - added - locked;
  Transcribe(sim, std::to_wstring(found.size()) + L" found" +
                      (duplicates > 0 ? L" (" + std::to_wstring(duplicates) + L" duplicate)" : L""));
  if (locked > 0) {
    Transcribe(sim, std::to_wstring(locked) + (locked == 1 ? L" was" : L" were") +
                        L" on a locked layer.");
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// -BOUNDARY
// ---------------------------------------------------------------------------------------------

bool SameVertices(const std::vector<Point2>& a, const std::vector<Point2>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  }
  return true;
}

enum BoundaryState { kBoundaryPoint, kBoundaryAdvanced, kBoundarySet, kBoundarySelect,
                     kBoundaryIsland, kBoundaryRayCasting, kBoundaryObjectType };

bool IsClosedPolyline(const Entity& entity);
bool PolygonContains(const std::vector<Point2>& v, double x, double y);

// The islands of a traced region: each closed polyline of the boundary set (what is shown)
// lying wholly inside it that does not hold the point it was traced from, as regions in
// drawing order.
std::vector<TracedRegion> IslandsOf(const Sim& sim, const TracedRegion& outer, const Point2& from) {
  std::vector<TracedRegion> islands;
  for (const Entity& entity : sim.entities) {
    if (!IsClosedPolyline(entity) || entity.id == outer.sourceId) continue;
    if (!IsEntityShown(sim, entity)) continue;  // off, frozen: unseen
    if (sim.boundarySetLimited && std::find(sim.boundarySet.begin(), sim.boundarySet.end(),
                                            entity.id) == sim.boundarySet.end()) {
      continue;
    }
    if (PolygonContains(entity.vertices, from.x, from.y)) continue;
    bool inside = std::all_of(entity.vertices.begin(), entity.vertices.end(), [&](const Point2& v) {
      return PolygonContains(outer.vertices, v.x, v.y);
    });
    if (!inside) continue;
    TracedRegion island;
    island.vertices = entity.vertices;
    if (island.vertices.front().x == island.vertices.back().x &&
        island.vertices.front().y == island.vertices.back().y) {
      island.vertices.pop_back();
    }
    island.elevation = entity.elevation;
    island.sourceId = entity.id;
    islands.push_back(island);
  }
  return islands;
}

// Ends the command: one closed polyline per region found, with the current properties; an
// old-format 2D polyline when PLINETYPE is 0, as AutoCAD's commands make then.
void FinishBoundary(Sim& sim, ActiveCommand& command) {
  command.finished = true;
  if (command.traced.empty()) return;
  if (!sim.boundaryMakesPolyline) {
    Transcribe(sim, L"REGION objects are not supported; nothing created.");
    return;
  }
  const SysVar* plineType = GetSysVar(sim, L"PLINETYPE");
  EntityType type = plineType != nullptr && plineType->integer == 0 ? EntityType::Polyline2d
                                                                     : EntityType::LwPolyline;
  // With island detection each region brings the outlines of the closed polylines inside it,
  // created after it (or before it with islandsFirst); a polyline is outlined once.
  std::vector<TracedRegion> created;
  auto create = [&](const TracedRegion& region) {
    bool known = std::any_of(created.begin(), created.end(), [&](const TracedRegion& done) {
      return done.sourceId == region.sourceId && SameVertices(done.vertices, region.vertices);
    });
    if (known) return;
    PlaceInCurrentSpace(sim, AddPolylineEntity(sim, region.vertices, true, region.elevation, type));
    created.push_back(region);
  };
  for (std::size_t i = 0; i < command.traced.size(); ++i) {
    const TracedRegion& region = command.traced[i];
    std::vector<TracedRegion> islands;
    if (sim.boundaryIslandDetection) islands = IslandsOf(sim, region, command.tracedPoints[i]);
    if (!sim.islandsFirst) create(region);
    for (const TracedRegion& island : islands) create(island);
    if (sim.islandsFirst) create(region);
  }
  Transcribe(sim, L"BOUNDARY created " + std::to_wstring(created.size()) +
                      (created.size() == 1 ? L" polyline" : L" polylines"));
}

bool FeedBoundary(Sim& sim, ActiveCommand& command, const CommandInput& input) {
  switch (command.state) {
    case kBoundaryPoint: {
      Point3 point;
      if (IsEnter(input)) {
        FinishBoundary(sim, command);
      } else if (MatchKeyword(input, {{L"ADVANCED", 1}}) == 0) {
        command.state = kBoundaryAdvanced;
      } else if (InputAsPoint(sim, command, input, &point)) {
        TracedRegion region;
        if (!TraceRegion(sim, point.x, point.y, sim.boundarySetLimited ? &sim.boundarySet : nullptr,
                         &region)) {
          Transcribe(sim, L"Valid hatch boundary not found.");
        } else if (std::none_of(command.traced.begin(), command.traced.end(),
                                [&](const TracedRegion& known) {
                                  return known.sourceId == region.sourceId &&
                                         SameVertices(known.vertices, region.vertices);
                                })) {
          command.traced.push_back(region);
          command.tracedPoints.push_back(Point2{point.x, point.y});
        }
      } else {
        Transcribe(sim, L"Point or option keyword required.");
      }
      break;
    }
    case kBoundaryAdvanced:
      if (IsEnter(input)) {
        command.state = kBoundaryPoint;
      } else {
        switch (MatchKeyword(input, {{L"BOUNDARY", 1}, {L"ISLAND", 1}, {L"OBJECT", 1}})) {
          case 0: command.state = kBoundarySet; break;
          case 1: command.state = kBoundaryIsland; break;
          case 2: command.state = kBoundaryObjectType; break;
          default: Transcribe(sim, L"Invalid option keyword."); break;
        }
      }
      break;
    case kBoundarySet:
      if (IsEnter(input)) {
        sim.boundarySetLimited = false;
        command.state = kBoundaryAdvanced;
      } else {
        switch (MatchKeyword(input, {{L"NEW", 1}, {L"EVERYTHING", 1}})) {
          case 0:
            command.selecting.clear();
            command.state = kBoundarySelect;
            break;
          case 1:
            sim.boundarySetLimited = false;
            command.state = kBoundaryAdvanced;
            break;
          default: Transcribe(sim, L"Invalid option keyword."); break;
        }
      }
      break;
    case kBoundarySelect:
      if (IsEnter(input)) {
        // The objects selected are the set for the session. With nothing selected the set is
        // kept as it was, or made empty (boundarySetNewEmptyClears): then nothing bounds a
        // region until the set is made again.
        if (!command.selecting.empty() || sim.boundarySetNewEmptyClears) {
          sim.boundarySet = command.selecting;
          sim.boundarySetLimited = true;
        }
        command.state = kBoundaryAdvanced;
      } else {
        SelectObjects(sim, input, &command.selecting);
      }
      break;
    case kBoundaryIsland:
      if (IsEnter(input)) {
        command.state = kBoundaryAdvanced;
      } else {
        int choice = MatchKeyword(input, {{L"YES", 1}, {L"NO", 1}});
        if (choice < 0) {
          Transcribe(sim, L"Invalid option keyword.");
        } else {
          sim.boundaryIslandDetection = choice == 0;
          command.state = choice == 0 ? kBoundaryAdvanced : kBoundaryRayCasting;
        }
      }
      break;
    case kBoundaryRayCasting:
      // The method is accepted; tracing here always finds the smallest enclosing region.
      if (IsEnter(input) ||
          MatchKeyword(input, {{L"NEAREST", 1}, {L"+X", 2}, {L"-X", 2}, {L"+Y", 2}, {L"-Y", 2},
                               {L"ANGLE", 1}}) >= 0) {
        command.state = kBoundaryAdvanced;
      } else {
        Transcribe(sim, L"Invalid option keyword.");
      }
      break;
    case kBoundaryObjectType:
      if (IsEnter(input)) {
        command.state = kBoundaryAdvanced;
      } else {
        int choice = MatchKeyword(input, {{L"REGION", 1}, {L"POLYLINE", 1}});
        if (choice < 0) {
          Transcribe(sim, L"Invalid option keyword.");
        } else {
          sim.boundaryMakesPolyline = choice == 1;
          command.state = kBoundaryAdvanced;
        }
      }
      break;
  }
  return command.finished;
}

// ---------------------------------------------------------------------------------------------
// CHPROP
// ---------------------------------------------------------------------------------------------

enum ChPropState { kChPropSelect, kChPropProperty, kChPropLayer, kChPropColor, kChPropLinetype,
                   kChPropLineweight };

// An ACI colour from text (BYLAYER, BYBLOCK, 1..255 or a standard colour name), or -1.
int ParseColor(const CommandInput& input) {
  if (input.kind == CommandInput::Kind::Integer) {
    return input.integer >= 0 && input.integer <= 256 ? static_cast<int>(input.integer) : -1;
  }
  if (input.kind != CommandInput::Kind::Text) return -1;
  std::wstring text = UpperAscii(input.text);
  static const std::pair<const wchar_t*, int> kNames[] = {
      {L"BYLAYER", kColorByLayer}, {L"BYBLOCK", kColorByBlock}, {L"RED", 1}, {L"YELLOW", 2},
      {L"GREEN", 3}, {L"CYAN", 4}, {L"BLUE", 5}, {L"MAGENTA", 6}, {L"WHITE", 7}};
  for (const auto& name : kNames) {
    if (text == name.first) return name.second;
  }
  if (text.empty() || text.size() > 3 || text.find_first_not_of(L"0123456789") != std::wstring::npos) {
    return -1;
  }
  long index = std::wcstol(text.c_str(), nullptr, 10);
  return index >= 1 && index <= 255 ? static_cast<int>(index) : -1;
}

bool FeedChProp(Sim& sim, ActiveCommand& command, const CommandInput& input) {
  auto forSelection = [&](const std::function<void(Entity&)>& change) {
    for (std::int64_t id : command.selection) {
      Entity* entity = FindEntityById(sim, id);
      if (entity != nullptr && !entity->erased) change(*entity);
    }
  };
  switch (command.state) {
    case kChPropSelect:
      if (IsEnter(input)) {
        if (command.selection.empty()) command.finished = true;
        else command.state = kChPropProperty;
      } else {
        SelectObjects(sim, input, &command.selection, true);
      }
      break;
    case kChPropProperty:
      if (IsEnter(input)) {
        command.finished = true;
        break;
      }
      switch (MatchKeyword(input, {{L"COLOR", 1}, {L"LAYER", 2}, {L"LTYPE", 2}, {L"LWEIGHT", 2}})) {
        case 0: command.state = kChPropColor; break;
        case 1: command.state = kChPropLayer; break;
        case 2: command.state = kChPropLinetype; break;
        case 3: command.state = kChPropLineweight; break;
        default: Transcribe(sim, L"Invalid option keyword."); break;
      }
      break;
    case kChPropLayer: {
      if (IsEnter(input)) {
        command.state = kChPropProperty;
        break;
      }
      const Layer* layer =
          input.kind == CommandInput::Kind::Text ? FindLayer(sim, input.text) : nullptr;
      if (layer == nullptr) {
        Transcribe(sim, L"Cannot find layer \"" + InputText(input) + L"\".");
        break;
      }
      std::wstring name = layer->name;
      forSelection([&](Entity& entity) { entity.layer = name; });
      command.state = kChPropProperty;
      break;
    }
    case kChPropColor: {
      if (IsEnter(input)) {
        command.state = kChPropProperty;
        break;
      }
      int color = ParseColor(input);
      if (color < 0) {
        Transcribe(sim, L"Invalid color.");
        break;
      }
      forSelection([&](Entity& entity) { entity.color = color; });
      command.state = kChPropProperty;
      break;
    }
    case kChPropLinetype: {
      if (IsEnter(input)) {
        command.state = kChPropProperty;
        break;
      }
      std::wstring name = UpperAscii(InputText(input));
      if (name != L"BYLAYER" && name != L"BYBLOCK" && name != L"CONTINUOUS") {
        Transcribe(sim, L"Linetype " + InputText(input) + L" not found.");
        break;
      }
      forSelection([&](Entity& entity) { entity.linetype = name; });
      command.state = kChPropProperty;
      break;
    }
    case kChPropLineweight: {
      if (IsEnter(input)) {
        command.state = kChPropProperty;
        break;
      }
      std::wstring text = UpperAscii(InputText(input));
      int weight;
      if (text == L"BYLAYER") weight = -1;
      else if (text == L"BYBLOCK") weight = -2;
      else if (text == L"DEFAULT") weight = -3;
      else {
        wchar_t* end = nullptr;
        double millimetres = std::wcstod(text.c_str(), &end);
        if (text.empty() || *end != L'\0' || !(millimetres >= 0) || millimetres > 2.11) {
          Transcribe(sim, L"Invalid lineweight.");
          break;
        }
        // A value between the predefined ones takes the nearest of them.
        static const int kWeights[] = {0, 5, 9, 13, 15, 18, 20, 25, 30, 35, 40, 50, 53, 60,
                                       70, 80, 90, 100, 106, 120, 140, 158, 200, 211};
        double hundredths = millimetres * 100;
        weight = kWeights[0];
        for (int candidate : kWeights) {
          if (std::fabs(candidate - hundredths) < std::fabs(weight - hundredths)) weight = candidate;
        }
      }
      forSelection([&](Entity& entity) { entity.lineweight = weight; });
      command.state = kChPropProperty;
      break;
    }
  }
  return command.finished;
}

// ---------------------------------------------------------------------------------------------
// MLEADER
// ---------------------------------------------------------------------------------------------

// The prompts follow the current multileader style: its draw order (arrowhead first, landing
// first or content first: the text box before the leader), its maximum leader points (more
// than two: "Specify next point:" until Enter or the maximum) and its content (multiline text,
// a block, or none: no content prompt). The leader is made once its points and content are in.
enum MLeaderState { kMLeaderFirst, kMLeaderOptions, kMLeaderNext, kMLeaderCorner, kMLeaderText,
                    kMLeaderBlock };

using MLeaderOrder = MLeaderStyleSettings::Order;

MLeaderOrder OrderOf(const ActiveCommand& command) { return static_cast<MLeaderOrder>(command.mleaderOrder); }

// Leader points the command still asks for: all of the style's maximum, less the landing the
// text box gives when the content came first.
std::size_t LeaderPointsWanted(const Sim& sim, const ActiveCommand& command) {
  std::size_t points = static_cast<std::size_t>(std::max(2, sim.mleaderStyle.maxPoints));
  return OrderOf(command) == MLeaderOrder::ContentFirst ? points - 1 : points;
}

// The leader's points from the arrowhead to the landing.
std::vector<Point3> LeaderFromArrowhead(const ActiveCommand& command) {
  std::vector<Point3> points = command.leaderPoints;
  switch (OrderOf(command)) {
    case MLeaderOrder::ArrowheadFirst: break;
    case MLeaderOrder::LandingFirst: std::reverse(points.begin(), points.end()); break;
    case MLeaderOrder::ContentFirst:  // given from the text box outwards
      std::reverse(points.begin(), points.end());
      points.push_back(command.landing);
      break;
  }
  return points;
}

void FinishMLeader(Sim& sim, ActiveCommand& command) {
  std::int64_t id = AddMLeaderFromPoints(sim, LeaderFromArrowhead(command));
  if (Entity* leader = FindEntityById(sim, id)) {
    if (leader->contentType == 2) SetMLeaderText(sim, *leader, command.textLines);
  }
  command.finished = true;
}

// After the leader points: the content (unless given first or there is none), or the end.
void LeaderPointsDone(Sim& sim, ActiveCommand& command) {
  if (command.contentGiven || sim.mleaderStyle.contentType == 0) {
    FinishMLeader(sim, command);
  } else {
    command.state = sim.mleaderStyle.contentType == 1 ? kMLeaderBlock : kMLeaderText;
  }
}

// After the content: the leader's points when they are still to come, or the end.
void ContentDone(Sim& sim, ActiveCommand& command) {
  command.contentGiven = true;
  if (command.leaderPoints.empty() && OrderOf(command) == MLeaderOrder::ContentFirst) {
    command.state = kMLeaderNext;
  } else {
    FinishMLeader(sim, command);
  }
}

bool FeedMLeader(Sim& sim, ActiveCommand& command, const CommandInput& input) {
  Point3 point;
  switch (command.state) {
    case kMLeaderFirst: {
      if (IsEnter(input)) {
        command.state = kMLeaderOptions;
        break;
      }
      if (InputAsPoint(sim, command, input, &point)) {
        if (OrderOf(command) == MLeaderOrder::ContentFirst) {
          command.firstCorner = point;
          command.state = kMLeaderCorner;
        } else {
          command.leaderPoints.push_back(point);
          command.state = kMLeaderNext;
        }
        break;
      }
      // The other orders, as the prompt offers them; MLEADER keeps the one used last.
      std::vector<std::pair<Keyword, MLeaderOrder>> offered;
      if (OrderOf(command) != MLeaderOrder::ArrowheadFirst) offered.push_back({{L"ARROWHEAD", 1}, MLeaderOrder::ArrowheadFirst});
      if (OrderOf(command) != MLeaderOrder::LandingFirst) offered.push_back({{L"LANDING", 1}, MLeaderOrder::LandingFirst});
      if (OrderOf(command) != MLeaderOrder::ContentFirst && sim.mleaderStyle.contentType != 0)
        offered.push_back({{L"CONTENT", 1}, MLeaderOrder::ContentFirst});
      offered.push_back({{L"OPTIONS", 1}, OrderOf(command)});
      std::vector<Keyword> keywords;
      for (const auto& choice : offered) keywords.push_back(choice.first);
      // "arrowHead": H, as its capital marks, or the word.
      CommandInput asked = input;
      if (asked.kind == CommandInput::Kind::Text && (UpperAscii(asked.text) == L"H" || UpperAscii(asked.text) == L"_H"))
        asked.text = L"ARROWHEAD";
      int chosen = MatchKeyword(asked, keywords);
      if (chosen < 0) {
        Transcribe(sim, L"Point or option keyword required.");
      } else if (chosen == static_cast<int>(offered.size()) - 1) {
        command.state = kMLeaderOptions;
      } else {
        command.mleaderOrder = static_cast<int>(offered[chosen].second);
        sim.mleaderStyle.order = offered[chosen].second;
      }
      break;
    }
    case kMLeaderOptions:
      if (IsEnter(input) || MatchKeyword(input, {{L"XIT", 1}, {L"EXIT", 1}}) >= 0) {
        command.state = kMLeaderFirst;
      } else {
        Transcribe(sim, L"The multileader options are not modelled here; option ignored.");
      }
      break;
    case kMLeaderNext: {
      std::size_t have = command.leaderPoints.size() + (command.boxGiven ? 1 : 0);
      if (IsEnter(input) && sim.mleaderStyle.maxPoints > 2 && have >= 2) {
        LeaderPointsDone(sim, command);
      } else if (InputAsPoint(sim, command, input, &point)) {
        command.leaderPoints.push_back(point);
        if (command.leaderPoints.size() >= LeaderPointsWanted(sim, command)) LeaderPointsDone(sim, command);
      } else {
        Transcribe(sim, L"Invalid point.");
      }
      break;
    }
    case kMLeaderCorner:
      if (InputAsPoint(sim, command, input, &point)) {
        // Assumed: the landing is the middle of the box's left side (AutoCAD moves it to the
        // side nearer the arrowhead).
        command.landing = Point3{std::min(command.firstCorner.x, point.x),
                                 (command.firstCorner.y + point.y) / 2, command.firstCorner.z};
        command.boxGiven = true;
        command.state = sim.mleaderStyle.contentType == 1 ? kMLeaderBlock : kMLeaderText;
      } else {
        Transcribe(sim, L"Invalid point.");
      }
      break;
    case kMLeaderText: {
      if (input.kind == CommandInput::Kind::Point || input.kind == CommandInput::Kind::Entity) {
        Transcribe(sim, L"Requires a text.");
        break;
      }
      // Under AutoLISP with the text needing Enter, each string is a line until "" ends it.
      bool lineByLine = sim.mleaderTextNeedsEnter && sim.commandSDepth > 0;
      if (lineByLine && !IsEnter(input)) {
        if (command.textStarted) command.textLines += L"\\P";
        command.textLines += InputText(input);
        command.textStarted = true;
        break;
      }
      if (!lineByLine) command.textLines = InputText(input);
      ContentDone(sim, command);
      break;
    }
    case kMLeaderBlock:
      // Assumed: any name is taken; no block is drawn, the leader's content type says block.
      if (IsEnter(input) || input.kind != CommandInput::Kind::Text) {
        Transcribe(sim, L"Requires a block name.");
        break;
      }
      ContentDone(sim, command);
      break;
  }
  return command.finished;
}

// ---------------------------------------------------------------------------------------------
// LINE
// ---------------------------------------------------------------------------------------------

enum LineState { kLineFirst, kLineNext };

bool FeedLine(Sim& sim, ActiveCommand& command, const CommandInput& input) {
  Point3 point;
  if (IsEnter(input)) {
    command.finished = true;
  } else if (command.state == kLineNext && MatchKeyword(input, {{L"UNDO", 1}}) == 0) {
    if (command.segments.empty()) {
      Transcribe(sim, L"All segments already undone.");
    } else {
      const Entity* last = FindEntityById(sim, command.segments.back());
      if (last != nullptr) command.lastPoint = last->start;
      EraseEntity(sim, command.segments.back());
      command.segments.pop_back();
    }
  } else if (command.state == kLineNext && command.segments.size() >= 2 &&
             MatchKeyword(input, {{L"CLOSE", 1}}) == 0) {
    command.segments.push_back(AddLineEntity(sim, command.lastPoint, command.firstPoint));
    PlaceInCurrentSpace(sim, command.segments.back());
    command.finished = true;
  } else if (InputAsPoint(sim, command, input, &point)) {
    if (command.state == kLineFirst) {
      command.firstPoint = point;
      command.state = kLineNext;
    } else {
      command.segments.push_back(AddLineEntity(sim, command.lastPoint, point));
      PlaceInCurrentSpace(sim, command.segments.back());
    }
    command.lastPoint = point;
  } else {
    Transcribe(sim, L"Invalid point or option keyword required.");
  }
  return command.finished;
}

// ---------------------------------------------------------------------------------------------
// UNDO: a number of groups (Enter: one), or BEgin / End of a group
// ---------------------------------------------------------------------------------------------

bool FeedUndo(Sim& sim, ActiveCommand& command, const CommandInput& input) {
  long count = -1;
  if (IsEnter(input)) {
    count = 1;
  } else if (input.kind == CommandInput::Kind::Integer) {
    count = input.integer;
  } else if (input.kind == CommandInput::Kind::Text && !input.text.empty() &&
             input.text.find_first_not_of(L"0123456789") == std::wstring::npos) {
    count = std::wcstol(input.text.c_str(), nullptr, 10);
  }
  if (count > 0) {
    while (count-- > 0 && UndoLastGroup(sim)) {}
    command.finished = true;
    return true;
  }
  switch (MatchKeyword(input, {{L"BEGIN", 2}, {L"END", 1}})) {
    case 0: StartUndoMark(sim); command.finished = true; break;
    case 1: EndUndoMark(sim); command.finished = true; break;
    default: Transcribe(sim, L"Invalid option keyword."); break;
  }
  return command.finished;
}

// ---------------------------------------------------------------------------------------------
// Tracing
// ---------------------------------------------------------------------------------------------

// Even-odd test of (x, y) against the polygon.
bool PolygonContains(const std::vector<Point2>& v, double x, double y) {
  bool inside = false;
  for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    if ((v[i].y > y) != (v[j].y > y)) {
      double crossX = v[j].x + (y - v[j].y) * (v[i].x - v[j].x) / (v[i].y - v[j].y);
      if (x < crossX) inside = !inside;
    }
  }
  return inside;
}

bool IsClosedPolyline(const Entity& entity) {
  if (!IsPolyline(entity.type) || entity.erased || entity.vertices.size() < 3) {
    return false;
  }
  const Point2& first = entity.vertices.front();
  const Point2& last = entity.vertices.back();
  return entity.closed || (first.x == last.x && first.y == last.y);
}

}  // namespace

std::shared_ptr<ActiveCommand> StartBuiltinCommand(Sim& sim, const std::wstring& name) {
  auto command = std::make_shared<ActiveCommand>();
  if (name == L"-BOUNDARY") {
    command->kind = ActiveCommand::Kind::Boundary;
  } else if (name == L"CHPROP") {
    command->kind = ActiveCommand::Kind::ChProp;
  } else if (name == L"MLEADER") {
    command->kind = ActiveCommand::Kind::MLeader;
    command->mleaderOrder = static_cast<int>(sim.mleaderStyle.order);
    // Assumed: with no content there is no text box to start from; the arrowhead comes first.
    if (sim.mleaderStyle.order == MLeaderStyleSettings::Order::ContentFirst && sim.mleaderStyle.contentType == 0)
      command->mleaderOrder = static_cast<int>(MLeaderStyleSettings::Order::ArrowheadFirst);
    command->mleaderMaxPoints = sim.mleaderStyle.maxPoints;
  } else if (name == L"LINE") {
    command->kind = ActiveCommand::Kind::Line;
  } else if (name == L"UNDO") {
    command->kind = ActiveCommand::Kind::Undo;
  } else if (name == L"U") {
    command->kind = ActiveCommand::Kind::Undo;
    UndoLastGroup(sim);
    command->finished = true;
  } else if (name == L"REGEN") {
    Regen(sim);
    Transcribe(sim, L"Regenerating model.");
    command->finished = true;
  } else {
    return nullptr;
  }
  return command;
}

std::wstring CommandName(const ActiveCommand& command) {
  switch (command.kind) {
    case ActiveCommand::Kind::Boundary: return L"-BOUNDARY";
    case ActiveCommand::Kind::ChProp: return L"CHPROP";
    case ActiveCommand::Kind::MLeader: return L"MLEADER";
    case ActiveCommand::Kind::Line: return L"LINE";
    case ActiveCommand::Kind::Undo: return L"UNDO";
  }
  return L"";
}

std::wstring CommandPrompt(const ActiveCommand& command) {
  switch (command.kind) {
    case ActiveCommand::Kind::Boundary:
      switch (command.state) {
        case kBoundaryPoint: return L"Specify internal point or [Advanced options]:";
        case kBoundaryAdvanced:
          return L"Enter an option [Boundary set/Island detection/Object type]:";
        case kBoundarySet:
          return L"Specify candidate set for boundary [New/Everything] <Everything>:";
        case kBoundarySelect: return L"Select objects:";
        case kBoundaryIsland: return L"Do you want island detection? [Yes/No] <Y>:";
        case kBoundaryRayCasting:
          return L"Enter type of ray casting [Nearest/+X/-X/+Y/-Y/Angle] <Nearest>:";
        case kBoundaryObjectType:
          return L"Enter type of boundary object [Region/Polyline] <Polyline>:";
      }
      break;
    case ActiveCommand::Kind::ChProp:
      switch (command.state) {
        case kChPropSelect: return L"Select objects:";
        case kChPropProperty:
          return L"Enter property to change "
                 L"[Color/LAyer/LType/ltScale/LWeight/Thickness/TRansparency/Material/Annotative]:";
        case kChPropLayer: return L"Enter new layer name:";
        case kChPropColor: return L"Enter new color [Truecolor/COlorbook] <BYLAYER>:";
        case kChPropLinetype: return L"Enter new linetype name <BYLAYER>:";
        case kChPropLineweight: return L"Enter new lineweight <ByLayer>:";
      }
      break;
    case ActiveCommand::Kind::MLeader:
      switch (command.state) {
        case kMLeaderFirst:
          switch (OrderOf(command)) {
            case MLeaderOrder::ArrowheadFirst:
              return L"Specify leader arrowhead location or "
                     L"[leader Landing first/Content first/Options] <Options>:";
            case MLeaderOrder::LandingFirst:
              return L"Specify leader landing location or "
                     L"[leader arrowHead first/Content first/Options] <Options>:";
            case MLeaderOrder::ContentFirst:
              return L"Specify first corner of text or "
                     L"[leader arrowHead first/leader Landing first/Options] <Options>:";
          }
          break;
        case kMLeaderOptions:
          return L"Enter an option [Leader type/leader lAnding/Content type/Maxpoints/"
                 L"First angle/Second angle/eXit options] <eXit options>:";
        case kMLeaderNext:
          if (command.mleaderMaxPoints > 2) return L"Specify next point:";
          return OrderOf(command) == MLeaderOrder::ArrowheadFirst ? L"Specify leader landing location:"
                                                                  : L"Specify leader arrowhead location:";
        case kMLeaderCorner: return L"Specify opposite corner:";
        case kMLeaderText: return L"Enter text:";
        case kMLeaderBlock: return L"Enter block name:";
      }
      break;
    case ActiveCommand::Kind::Line:
      if (command.state == kLineFirst) return L"Specify first point:";
      return command.segments.size() >= 2 ? L"Specify next point or [Close/Undo]:"
                                          : L"Specify next point or [Undo]:";
    case ActiveCommand::Kind::Undo:
      return L"Enter the number of operations to undo or [Auto/Control/BEgin/End/Mark/Back] <1>:";
  }
  return L"";
}

namespace {

bool IsPointPrompt(const ActiveCommand& command) {
  switch (command.kind) {
    case ActiveCommand::Kind::Boundary: return command.state == kBoundaryPoint;
    case ActiveCommand::Kind::MLeader:
      return command.state == kMLeaderFirst || command.state == kMLeaderNext ||
             command.state == kMLeaderCorner;
    case ActiveCommand::Kind::Line: return true;
    case ActiveCommand::Kind::ChProp:
    case ActiveCommand::Kind::Undo: return false;
  }
  return false;
}

}  // namespace

bool FeedCommand(Sim& sim, ActiveCommand& command, const CommandInput& input) {
  Transcribe(sim, CommandPrompt(command) + L" " + InputText(input));
  struct KeywordLanguage {
    bool before = g_localizedKeywords;
    ~KeywordLanguage() { g_localizedKeywords = before; }
  } language;
  g_localizedKeywords = sim.localizedKeywords;
  // The NONe override is accepted at every point prompt and holds for the next point.
  if (input.kind == CommandInput::Kind::Text && IsNoneOverride(input.text) && IsPointPrompt(command)) {
    command.noneOverride = true;
    return false;
  }
  switch (command.kind) {
    case ActiveCommand::Kind::Line: return FeedLine(sim, command, input);
    case ActiveCommand::Kind::Boundary: return FeedBoundary(sim, command, input);
    case ActiveCommand::Kind::ChProp: return FeedChProp(sim, command, input);
    case ActiveCommand::Kind::MLeader: return FeedMLeader(sim, command, input);
    case ActiveCommand::Kind::Undo: return FeedUndo(sim, command, input);
  }
  return true;
}

}  // namespace simcad
