// The undo log: groups opened by commands, marks and automation calls, each recorded as the
// values it changed from, and U, which sets the last group back.
//
// A group copies the drawing (entities, layers, system variables) when it opens and keeps,
// when it closes, only what differs: entities are never removed from the drawing (erased ones
// stay), so those past the count at the opening are the ones made in the group.
#include "sim.h"
#include "sim_internal.h"

namespace simcad {

namespace {

bool SamePoint(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// A text's placement and the space an entity is in.
bool SameTextAndSpace(const Entity& a, const Entity& b) {
  return SamePoint(a.insertion, b.insertion) && a.height == b.height && a.rotation == b.rotation &&
         a.horizontal == b.horizontal && a.vertical == b.vertical && a.attachment == b.attachment &&
         a.boxWidth == b.boxWidth && a.paperSpace == b.paperSpace;
}

// Everything a change can touch. The shown text of a leader is left out: it follows the
// fields at Regen and is not a change of its own.
bool SameEntity(const Entity& a, const Entity& b) {
  if (a.vertices.size() != b.vertices.size()) return false;
  for (std::size_t i = 0; i < a.vertices.size(); ++i) {
    if (a.vertices[i].x != b.vertices[i].x || a.vertices[i].y != b.vertices[i].y) return false;
  }
  return a.handle == b.handle && a.type == b.type && a.layer == b.layer && a.color == b.color &&
         a.linetype == b.linetype && a.lineweight == b.lineweight && a.erased == b.erased &&
         a.closed == b.closed && a.elevation == b.elevation && SamePoint(a.start, b.start) &&
         SamePoint(a.end, b.end) && SamePoint(a.arrowhead, b.arrowhead) &&
         SamePoint(a.landing, b.landing) && a.textRaw == b.textRaw &&
         a.scaleFactor == b.scaleFactor && a.textHeight == b.textHeight &&
         a.doglegLength == b.doglegLength && a.textLeftAttachment == b.textLeftAttachment &&
         a.textRightAttachment == b.textRightAttachment && SameTextAndSpace(a, b);
}

bool SameLayer(const Layer& a, const Layer& b) {
  return a.id == b.id && a.name == b.name && a.color == b.color && a.on == b.on &&
         a.frozen == b.frozen && a.locked == b.locked;
}

bool SameSysVar(const SysVar& a, const SysVar& b) {
  return a.type == b.type && a.integer == b.integer && a.real == b.real && a.text == b.text &&
         SamePoint(a.point, b.point);
}

// CMDACTIVE follows the command line; undo never sets it.
bool IsRecorded(const std::wstring& sysvar) { return sysvar != L"CMDACTIVE" && sysvar != L"UNDOCTL"; }

std::wstring Counted(std::size_t count, const wchar_t* one, const wchar_t* many) {
  return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

// "1 entity made, 2 erased, 1 changed, 1 layer added, 2 variables set", or "no change".
std::wstring GroupSummary(const Sim& sim, const UndoGroup& group) {
  std::vector<std::wstring> parts;
  std::size_t made = sim.entities.size() - group.entityCount;
  std::size_t erased = 0;
  for (const Entity& before : group.entitiesBefore) {
    const Entity* now = FindEntityById(sim, before.id);
    if (now != nullptr && now->erased && !before.erased) ++erased;
  }
  std::size_t changed = group.entitiesBefore.size() - erased;
  if (made > 0) parts.push_back(Counted(made, L"entity made", L"entities made"));
  if (erased > 0) parts.push_back(Counted(erased, L"erased", L"erased"));
  if (changed > 0) parts.push_back(Counted(changed, L"changed", L"changed"));
  if (group.layersChanged) {
    if (sim.layers.size() > group.layersBefore.size()) {
      parts.push_back(Counted(sim.layers.size() - group.layersBefore.size(), L"layer added",
                              L"layers added"));
    }
    std::size_t layersChanged = 0;
    for (const Layer& before : group.layersBefore) {
      const Layer* now = FindLayerById(const_cast<Sim&>(sim), before.id);
      if (now == nullptr || !SameLayer(*now, before)) ++layersChanged;
    }
    if (layersChanged > 0) parts.push_back(Counted(layersChanged, L"layer changed", L"layers changed"));
  }
  if (!group.sysvarsBefore.empty()) {
    parts.push_back(Counted(group.sysvarsBefore.size(), L"variable set", L"variables set"));
  }
  if (parts.empty()) return L"no change";
  std::wstring text;
  for (const std::wstring& part : parts) text += (text.empty() ? L"" : L", ") + part;
  return text;
}

// Closes the open group: records what differs from the copy taken when it opened.
void CloseGroup(Sim& sim) {
  UndoLog& log = sim.undo;
  UndoGroup group;
  group.name = log.openName;
  group.entityCount = log.entitiesBefore.size();
  for (const Entity& before : log.entitiesBefore) {
    const Entity* now = FindEntityById(sim, before.id);
    if (now != nullptr && !SameEntity(*now, before)) group.entitiesBefore.push_back(before);
  }
  bool layersSame = log.layersBefore.size() == sim.layers.size();
  for (std::size_t i = 0; layersSame && i < sim.layers.size(); ++i) {
    layersSame = SameLayer(log.layersBefore[i], sim.layers[i]);
  }
  group.layersChanged = !layersSame;
  if (group.layersChanged) group.layersBefore = log.layersBefore;
  for (const auto& entry : log.sysvarsBefore) {
    if (!IsRecorded(entry.first)) continue;
    auto now = sim.sysvars.find(entry.first);
    if (now == sim.sysvars.end() || !SameSysVar(now->second, entry.second)) {
      group.sysvarsBefore.insert(entry);
    }
  }
  bool empty = sim.entities.size() == group.entityCount && group.entitiesBefore.empty() &&
               !group.layersChanged && group.sysvarsBefore.empty();
  log.entitiesBefore.clear();
  log.layersBefore.clear();
  log.sysvarsBefore.clear();
  if (empty && !log.keepOpenEmpty) return;
  Transcribe(sim, L"undo: group " + group.name + L" closed (" + GroupSummary(sim, group) + L")");
  log.groups.push_back(std::move(group));
}

}  // namespace

void BeginUndoGroup(Sim& sim, const std::wstring& name, bool keepEmpty) {
  if (sim.undoOff) return;  // nothing is recorded
  UndoLog& log = sim.undo;
  if (log.depth++ > 0) {
    log.keepOpenEmpty = log.keepOpenEmpty || keepEmpty;
    return;
  }
  log.openName = name;
  log.keepOpenEmpty = keepEmpty;
  log.entitiesBefore = sim.entities;
  log.layersBefore = sim.layers;
  log.sysvarsBefore = sim.sysvars;
}

void EndUndoGroup(Sim& sim) {
  if (sim.undoOff || sim.undo.depth == 0) return;
  if (--sim.undo.depth == 0) CloseGroup(sim);
}

void StartUndoMark(Sim& sim) {
  if (sim.undoOff) return;
  BeginUndoGroup(sim, L"GROUP", true);
  ++sim.undo.marks;
}

void EndUndoMark(Sim& sim) {
  if (sim.undo.marks == 0) return;
  --sim.undo.marks;
  EndUndoGroup(sim);
}

bool UndoLastGroup(Sim& sim) {
  if (sim.undoOff) {
    Transcribe(sim, L"U command disabled. Use UNDO command to turn it on");
    return false;
  }
  while (sim.undo.marks > 0) EndUndoMark(sim);
  if (sim.undo.depth > 0) {
    Transcribe(sim, L"U cannot undo while a command is in progress.");
    return false;
  }
  if (sim.undo.groups.empty()) {
    Transcribe(sim, L"Everything has been undone");
    return false;
  }
  UndoGroup group = std::move(sim.undo.groups.back());
  sim.undo.groups.pop_back();
  for (std::size_t i = group.entityCount; i < sim.entities.size(); ++i) sim.entities[i].erased = true;
  for (const Entity& before : group.entitiesBefore) {
    if (Entity* now = FindEntityById(sim, before.id)) *now = before;
  }
  if (group.layersChanged) sim.layers = group.layersBefore;
  for (const auto& entry : group.sysvarsBefore) sim.sysvars[entry.first] = entry.second;
  Transcribe(sim, L"undo: group " + group.name + L" undone");
  return true;
}

}  // namespace simcad

namespace simcad {

void OpenCommandUndoGroup(Sim& sim, ActiveCommand& command, const std::wstring& name) {
  if (command.kind == ActiveCommand::Kind::Undo || command.undoGroupOpen) return;
  BeginUndoGroup(sim, name, true);
  command.undoGroupOpen = true;
}

void CloseCommandUndoGroup(Sim& sim, ActiveCommand& command) {
  if (!command.undoGroupOpen) return;
  command.undoGroupOpen = false;
  EndUndoGroup(sim);
}

}  // namespace simcad
