// The interpreter's host on top of the stand-in CAD's core, and the two command-line hooks.
//
// A getpoint prompt reads command-line text queued for it first (typed coordinates in the
// UCS or, written *X,Y, in the WCS; Enter; Esc; the NONe override) and only then asks the
// person; a pick is in the WCS, snaps to an endpoint when the running snap is on, and is
// handed to AutoLISP in the UCS.
#include "simcad/lisp/bridge.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------
// State shared by the host's callbacks
// ---------------------------------------------------------------------------------------

struct SimHostState {
  simcad::Sim* sim = nullptr;
  LispBridgeHooks hooks;
  LispHost files;                       // the plain C runtime files underneath
  std::map<int, std::wstring> paths;    // open files by handle, for the transcript
  std::wstring pendingOutput;           // princ output after the last line end
};

std::wstring Number(double d) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"%.10g", d);
  return buffer;
}

std::wstring Shown(const LispHostValue& v) {
  switch (v.kind) {
    case LispHostValue::Kind::Nil: return L"nil";
    case LispHostValue::Kind::Integer: return std::to_wstring(v.integer);
    case LispHostValue::Kind::Real: return Number(v.real);
    case LispHostValue::Kind::String: return L"\"" + v.text + L"\"";
    case LispHostValue::Kind::Point:
      return Number(v.x) + L"," + Number(v.y) + (v.dimensions == 3 ? L"," + Number(v.z) : L"");
    case LispHostValue::Kind::Entity: return simcad::HandleText(v.entity);
  }
  return L"";
}

// The text with control characters written as AutoLISP's octal escapes, for the transcript.
std::wstring Printable(const std::wstring& text) {
  std::wstring out;
  for (wchar_t ch : text) {
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) {
      wchar_t code[8];
      std::swprintf(code, 8, L"\\%03o", static_cast<unsigned>(ch));
      out += code;
    } else {
      out += ch;
    }
  }
  return out;
}

// princ output reaches the transcript one complete line at a time.
void AddOutput(SimHostState& state, const std::wstring& text) {
  state.pendingOutput += text;
  std::size_t lineEnd;
  while ((lineEnd = state.pendingOutput.find(L'\n')) != std::wstring::npos) {
    std::wstring line = state.pendingOutput.substr(0, lineEnd);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    state.pendingOutput.erase(0, lineEnd + 1);
    if (!line.empty()) simcad::Transcribe(*state.sim, line);
  }
}

void FlushOutput(SimHostState& state) {
  if (!state.pendingOutput.empty()) simcad::Transcribe(*state.sim, state.pendingOutput);
  state.pendingOutput.clear();
}

// The undeleted entity of that id, or null.
simcad::Entity* LiveEntity(simcad::Sim& sim, std::uint64_t id) {
  simcad::Entity* e = simcad::FindEntityById(sim, static_cast<std::int64_t>(id));
  return e && !e->erased ? e : nullptr;
}

// ---------------------------------------------------------------------------------------
// System variables
// ---------------------------------------------------------------------------------------

LispHostValue FromSysVar(const simcad::SysVar& v) {
  switch (v.type) {
    case simcad::SysVar::Type::Short:
    case simcad::SysVar::Type::Long: return LispIntegerValue(static_cast<std::int32_t>(v.integer));
    case simcad::SysVar::Type::Real: return LispRealValue(v.real);
    case simcad::SysVar::Type::String: return LispStringValue(v.text);
    case simcad::SysVar::Type::Point: return LispPointValue(v.point.x, v.point.y, v.point.z);
  }
  return LispNilValue();
}

bool ToSysVar(const LispHostValue& v, simcad::SysVar& out) {
  switch (v.kind) {
    case LispHostValue::Kind::Integer: out = simcad::IntegerValue(v.integer); return true;
    case LispHostValue::Kind::Real: out = simcad::RealValue(v.real); return true;
    case LispHostValue::Kind::String: out = simcad::StringValue(v.text); return true;
    case LispHostValue::Kind::Point:
      out = simcad::SysVar{};
      out.type = simcad::SysVar::Type::Point;
      out.point = simcad::Point3{v.x, v.y, v.z};
      return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------
// entget
// ---------------------------------------------------------------------------------------

std::vector<LispDxfGroup> DxfGroups(const simcad::Entity& e) {
  std::vector<LispDxfGroup> g;
  auto add = [&g](int code, const LispHostValue& value) { g.push_back({code, value}); };
  add(-1, LispEntityValue(static_cast<std::uint64_t>(e.id)));
  add(0, LispStringValue(simcad::DxfName(e.type)));
  add(5, LispStringValue(e.handle));
  add(100, LispStringValue(L"AcDbEntity"));
  add(67, LispIntegerValue(e.paperSpace ? 1 : 0));
  add(410, LispStringValue(e.paperSpace ? L"Layout1" : L"Model"));
  add(8, LispStringValue(e.layer));
  if (e.color != simcad::kColorByLayer) add(62, LispIntegerValue(e.color));
  if (e.linetype != L"BYLAYER") add(6, LispStringValue(e.linetype));
  if (e.lineweight != -1) add(370, LispIntegerValue(e.lineweight));
  switch (e.type) {
    case simcad::EntityType::LwPolyline:
      add(100, LispStringValue(L"AcDbPolyline"));
      add(90, LispIntegerValue(static_cast<std::int32_t>(e.vertices.size())));
      add(70, LispIntegerValue(e.closed ? 1 : 0));
      add(43, LispRealValue(0.0));
      add(38, LispRealValue(e.elevation));
      add(39, LispRealValue(0.0));
      for (const auto& v : e.vertices) {
        add(10, LispPoint2dValue(v.x, v.y));
        add(40, LispRealValue(0.0));
        add(41, LispRealValue(0.0));
        add(42, LispRealValue(0.0));
        add(91, LispIntegerValue(0));
      }
      add(210, LispPointValue(0, 0, 1));
      break;
    case simcad::EntityType::Polyline2d:
      // The header only, as AutoCAD gives it: the vertices are entities of their own there
      // (not modelled here).
      add(100, LispStringValue(L"AcDb2dPolyline"));
      add(66, LispIntegerValue(1));
      add(10, LispPointValue(0, 0, e.elevation));
      add(70, LispIntegerValue(e.closed ? 1 : 0));
      add(210, LispPointValue(0, 0, 1));
      break;
    case simcad::EntityType::Line:
      add(100, LispStringValue(L"AcDbLine"));
      add(10, LispPointValue(e.start.x, e.start.y, e.start.z));
      add(11, LispPointValue(e.end.x, e.end.y, e.end.z));
      add(210, LispPointValue(0, 0, 1));
      break;
    case simcad::EntityType::MLeader:
      add(100, LispStringValue(L"AcDbMLeader"));
      add(304, LispStringValue(e.textRaw));
      add(10, LispPointValue(e.arrowhead.x, e.arrowhead.y, e.arrowhead.z));
      add(110, LispPointValue(e.landing.x, e.landing.y, e.landing.z));
      break;
    case simcad::EntityType::Text:
      add(100, LispStringValue(L"AcDbText"));
      add(10, LispPointValue(e.insertion.x, e.insertion.y, e.insertion.z));
      add(40, LispRealValue(e.height));
      add(1, LispStringValue(e.textRaw));
      add(50, LispRealValue(e.rotation * 3.14159265358979323846 / 180));
      add(72, LispIntegerValue(e.horizontal));
      add(100, LispStringValue(L"AcDbText"));
      add(73, LispIntegerValue(e.vertical));
      break;
    case simcad::EntityType::MText:
      add(100, LispStringValue(L"AcDbMText"));
      add(10, LispPointValue(e.insertion.x, e.insertion.y, e.insertion.z));
      add(40, LispRealValue(e.height));
      add(41, LispRealValue(e.boxWidth));
      add(71, LispIntegerValue(e.attachment));
      add(1, LispStringValue(e.textRaw));
      add(50, LispRealValue(e.rotation * 3.14159265358979323846 / 180));
      break;
  }
  return g;
}

// ---------------------------------------------------------------------------------------
// vla- properties
// ---------------------------------------------------------------------------------------

const wchar_t kErased[] = L"Automation Error. Object was erased";

std::wstring UnknownProperty(const std::wstring& property) {
  return L"ActiveX Server returned the error: unknown name: " + property;
}

std::wstring NoCoercion(const LispHostValue& value) {
  return L"lisp value has no coercion to VARIANT with this type:  " + Shown(value);
}

bool RealOf(const LispHostValue& v, double& out) {
  if (v.kind == LispHostValue::Kind::Real) out = v.real;
  else if (v.kind == LispHostValue::Kind::Integer) out = v.integer;
  else return false;
  return true;
}

std::wstring GetProperty(simcad::Sim& sim, std::uint64_t id, const std::wstring& property,
                         LispHostValue& value) {
  simcad::Entity* e = LiveEntity(sim, id);
  if (!e) return kErased;
  bool leader = e->type == simcad::EntityType::MLeader;
  if (property == L"OBJECTNAME") value = LispStringValue(simcad::ObjectName(e->type));
  else if (property == L"HANDLE") value = LispStringValue(e->handle);
  else if (property == L"LAYER") value = LispStringValue(e->layer);
  else if (property == L"AREA" && simcad::IsPolyline(e->type)) value = LispRealValue(simcad::PolylineArea(*e));
  else if (property == L"SCALEFACTOR" && leader) value = LispRealValue(e->scaleFactor);
  else if (property == L"TEXTHEIGHT" && leader) value = LispRealValue(e->textHeight);
  else if (property == L"DOGLEGLENGTH" && leader) value = LispRealValue(e->doglegLength);
  else if (property == L"TEXTLEFTATTACHMENTTYPE" && leader) value = LispIntegerValue(e->textLeftAttachment);
  else if (property == L"TEXTRIGHTATTACHMENTTYPE" && leader) value = LispIntegerValue(e->textRightAttachment);
  else if (property == L"TEXTSTRING" && leader) value = LispStringValue(e->textRaw);
  else if (property == L"CONTENTTYPE" && leader) value = LispIntegerValue(e->contentType);
  else return UnknownProperty(property);
  return L"";
}

std::wstring PutProperty(simcad::Sim& sim, std::uint64_t id, const std::wstring& property,
                         const LispHostValue& value) {
  simcad::Entity* e = LiveEntity(sim, id);
  if (!e) return kErased;
  if (simcad::IsOnLockedLayer(sim, *e)) return L"Automation Error. On locked layer";
  bool leader = e->type == simcad::EntityType::MLeader;
  double real = 0;
  if (property == L"LAYER") {
    if (value.kind != LispHostValue::Kind::String) return NoCoercion(value);
    const simcad::Layer* layer = simcad::FindLayer(sim, value.text);
    if (!layer) return L"Automation Error. Key not found";
    e->layer = layer->name;
  } else if ((property == L"SCALEFACTOR" || property == L"TEXTHEIGHT" || property == L"DOGLEGLENGTH") && leader) {
    if (!RealOf(value, real)) return NoCoercion(value);
    if (real < 0 || (real == 0 && property != L"DOGLEGLENGTH"))
      return L"ActiveX Server returned an error: The parameter is incorrect";
    (property == L"SCALEFACTOR" ? e->scaleFactor : property == L"TEXTHEIGHT" ? e->textHeight : e->doglegLength) = real;
  } else if ((property == L"TEXTLEFTATTACHMENTTYPE" || property == L"TEXTRIGHTATTACHMENTTYPE") && leader) {
    if (value.kind != LispHostValue::Kind::Integer) return NoCoercion(value);
    if (value.integer < 0 || value.integer > 8) return L"ActiveX Server returned an error: The parameter is incorrect";
    (property == L"TEXTLEFTATTACHMENTTYPE" ? e->textLeftAttachment : e->textRightAttachment) = value.integer;
  } else if (property == L"CONTENTTYPE" && leader) {
    if (value.kind != LispHostValue::Kind::Integer) return NoCoercion(value);
    if (value.integer < 0 || value.integer > 2) return L"ActiveX Server returned an error: The parameter is incorrect";
    e->contentType = value.integer;
  } else if (property == L"TEXTSTRING" && leader) {
    if (value.kind != LispHostValue::Kind::String) return NoCoercion(value);
    simcad::SetMLeaderText(sim, *e, value.text);
  } else {
    return UnknownProperty(property);
  }
  return L"";
}

// ---------------------------------------------------------------------------------------
// The host
// ---------------------------------------------------------------------------------------

LispHost MakeHost(const std::shared_ptr<SimHostState>& state) {
  LispHost host;
  simcad::Sim* sim = state->sim;
  host.getVariable = [sim](const std::wstring& name) {
    const simcad::SysVar* v = simcad::GetSysVar(*sim, name);
    return v ? FromSysVar(*v) : LispNilValue();
  };
  host.setVariable = [sim](const std::wstring& name, const LispHostValue& value) {
    simcad::SysVar v;
    std::wstring error;
    if (!ToSysVar(value, v)) return false;
    // Outside a command or mark, a change made from AutoLISP is an undo group of its own.
    simcad::BeginUndoGroup(*sim, L"AutoLISP setvar " + name, false);
    bool set = simcad::SetSysVar(*sim, name, v, &error);
    simcad::EndUndoGroup(*sim);
    if (!set) return false;
    const simcad::SysVar* now = simcad::GetSysVar(*sim, name);
    simcad::Transcribe(*sim, L"AutoLISP: setvar " + name + L" " + (now ? simcad::SysVarText(*now) : L""));
    return true;
  };
  host.getPoint = [state](const LispPointRequest& request) {
    FlushOutput(*state);
    simcad::Sim& sim = *state->sim;
    std::wstring prompt = request.prompt;
    while (!prompt.empty() && (prompt[0] == L'\n' || prompt[0] == L'\r')) prompt.erase(0, 1);
    std::wstring shownPrompt = prompt;
    while (!shownPrompt.empty() && shownPrompt.back() == L' ') shownPrompt.pop_back();
    bool noneOverride = false;
    for (;;) {
      simcad::PointPromptInput typed = simcad::TakePointPromptInput(sim, shownPrompt, &noneOverride);
      if (typed.kind == simcad::PointPromptInput::Kind::Point) {
        simcad::Point3 ucs = simcad::WcsToUcs(sim, typed.wcs);
        return LispPickedPoint(ucs.x, ucs.y, ucs.z);
      }
      if (typed.kind == simcad::PointPromptInput::Kind::Enter) return LispEnterAnswer();
      if (typed.kind == simcad::PointPromptInput::Kind::Cancel) return LispEscapeAnswer();
      std::optional<LispPointAnswer> answer = LispEnterAnswer();
      if (state->hooks.getPoint) answer = state->hooks.getPoint(request);
      if (!answer) continue;  // text has come for the prompt
      if (answer->status == LispPointAnswer::Status::Point) {
        simcad::Point3 wcs{answer->x, answer->y, answer->z};
        if (!noneOverride) wcs = simcad::SnapPoint(sim, wcs);
        simcad::Point3 ucs = simcad::WcsToUcs(sim, wcs);
        answer = LispPickedPoint(ucs.x, ucs.y, ucs.z);
      }
      std::wstring shown = answer->status == LispPointAnswer::Status::Cancel ? L"*Cancel*"
                           : answer->status == LispPointAnswer::Status::Enter
                               ? L""
                               : Number(answer->x) + L"," + Number(answer->y) + L"," + Number(answer->z);
      simcad::Transcribe(sim, prompt + shown);
      return *answer;
    }
  };
  host.lastEntity = [sim]() -> std::uint64_t {
    simcad::Entity* e = simcad::LastEntity(*sim);
    return e ? static_cast<std::uint64_t>(e->id) : 0;
  };
  host.entityGroups = [sim](std::uint64_t id) {
    simcad::Entity* e = LiveEntity(*sim, id);
    return e ? DxfGroups(*e) : std::vector<LispDxfGroup>{};
  };
  host.eraseEntity = [state](std::uint64_t id) {
    simcad::Sim& sim = *state->sim;
    simcad::Entity* e = LiveEntity(sim, id);
    if (e == nullptr || simcad::IsOnLockedLayer(sim, *e)) return false;
    const std::wstring handle = e->handle;
    simcad::BeginUndoGroup(sim, L"AutoLISP entdel", false);
    simcad::EraseEntity(sim, e->id);
    simcad::EndUndoGroup(sim);
    simcad::Transcribe(sim, L"AutoLISP: entdel " + handle);
    if (state->hooks.drawingChanged) state->hooks.drawingChanged();
    return true;
  };
  host.runCommand = [state](const std::vector<CommandInput>& inputs) -> std::wstring {
    FlushOutput(*state);
    std::wstring error;
    bool ok = simcad::RunCommand(*state->sim, inputs, &error);
    if (state->hooks.drawingChanged) state->hooks.drawingChanged();
    if (ok) return std::wstring();
    return error.empty() ? std::wstring(L"Function cancelled") : error;
  };
  host.getProperty = [sim](std::uint64_t id, const std::wstring& property, LispHostValue& value) {
    return GetProperty(*sim, id, property, value);
  };
  host.putProperty = [state](std::uint64_t id, const std::wstring& property, const LispHostValue& value) {
    simcad::Sim& sim = *state->sim;
    simcad::BeginUndoGroup(sim, L"AutoLISP vla-put-" + property, false);
    std::wstring failure = PutProperty(sim, id, property, value);
    simcad::EndUndoGroup(sim);
    if (failure.empty()) {
      simcad::Entity* e = LiveEntity(sim, id);
      simcad::Transcribe(sim, L"AutoLISP: vla-put-" + property + L" " + (e ? e->handle : L"") + L" " + Shown(value));
      if (state->hooks.drawingChanged) state->hooks.drawingChanged();
    }
    return failure;
  };
  host.addMLeader = [state](const std::vector<double>& wcs, std::uint64_t& objectId) -> std::wstring {
    simcad::Sim& sim = *state->sim;
    std::vector<simcad::Point3> points;
    for (std::size_t i = 0; i + 2 < wcs.size(); i += 3) points.push_back({wcs[i], wcs[i + 1], wcs[i + 2]});
    simcad::BeginUndoGroup(sim, L"AutoLISP vla-AddMLeader", false);
    std::int64_t id = simcad::AddMLeaderFromPoints(sim, points);
    simcad::EndUndoGroup(sim);
    if (id == 0) return L"ActiveX Server returned an error: The parameter is incorrect";
    objectId = static_cast<std::uint64_t>(id);
    const simcad::Entity* e = simcad::FindEntityById(sim, id);
    simcad::Transcribe(sim, L"AutoLISP: vla-AddMLeader " + Shown(LispPointValue(points.front().x, points.front().y, points.front().z)) +
                                L" ... " + Shown(LispPointValue(points.back().x, points.back().y, points.back().z)) +
                                L" => MULTILEADER " + (e ? e->handle : L"") + L" on " + (e ? e->layer : L""));
    if (state->hooks.drawingChanged) state->hooks.drawingChanged();
    return std::wstring();
  };
  host.ucsOrigin = [sim]() { return LispPointValue(sim->ucsOrigin.x, sim->ucsOrigin.y, sim->ucsOrigin.z); };
  UseStandardFiles(state->files);
  host.fileExists = [state](const std::wstring& path) {
    bool found = state->files.fileExists(path);
    if (!found) simcad::Transcribe(*state->sim, L"AutoLISP: findfile \"" + path + L"\" -> nil");
    return found;
  };
  host.openFile = [state](const std::wstring& path, const std::wstring& mode) {
    int handle = state->hooks.openFails ? 0 : state->files.openFile(path, mode);
    simcad::Transcribe(*state->sim, L"AutoLISP: open \"" + path + L"\" \"" + mode + L"\"" + (handle > 0 ? L"" : L" -> nil"));
    if (handle > 0) state->paths[handle] = path;
    return handle;
  };
  host.writeLine = [state](int file, const std::wstring& text) {
    bool ok = state->files.writeLine(file, text);
    if (ok) simcad::Transcribe(*state->sim, L"AutoLISP: write-line \"" + Printable(text) + L"\" to \"" + state->paths[file] + L"\"");
    return ok;
  };
  host.writeText = [state](int file, const std::wstring& text) {
    bool ok = state->files.writeText(file, text);
    if (ok) simcad::Transcribe(*state->sim, L"AutoLISP: write \"" + Printable(text) + L"\" to \"" + state->paths[file] + L"\"");
    return ok;
  };
  host.readLine = [state](int file, std::wstring& line) { return state->files.readLine(file, line); };
  host.closeFile = [state](int file) {
    state->files.closeFile(file);
    auto it = state->paths.find(file);
    if (it == state->paths.end()) return;
    simcad::Transcribe(*state->sim, L"AutoLISP: close \"" + it->second + L"\"");
    state->paths.erase(it);
  };
  host.print = [state](const std::wstring& text) { AddOutput(*state, text); };
  return host;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The bridge
// ---------------------------------------------------------------------------------------

struct LispBridge {
  simcad::Sim* sim = nullptr;
  std::shared_ptr<SimHostState> state;
  LispMachinePtr machine;
};

void LispBridgeDeleter::operator()(LispBridge* bridge) const {
  bridge->sim->evaluateLisp = nullptr;
  bridge->sim->runLispCommand = nullptr;
  delete bridge;
}

LispBridgePtr AttachLispBridge(simcad::Sim& sim, const LispBridgeHooks& hooks) {
  LispBridgePtr bridge(new LispBridge);
  bridge->sim = &sim;
  bridge->state = std::make_shared<SimHostState>();
  bridge->state->sim = &sim;
  bridge->state->hooks = hooks;
  bridge->machine = CreateLispMachine(MakeHost(bridge->state));
  LispBridge* b = bridge.get();

  sim.evaluateLisp = [b](const std::wstring& expression) {
    LispRunResult r = EvaluateLispText(*b->machine, expression);
    FlushOutput(*b->state);
    simcad::LispOutcome outcome;
    outcome.ok = r.outcome == LispRunResult::Outcome::Done;
    // the interpreter has already shown the error (or *error* has handled it)
    if (r.outcome == LispRunResult::Outcome::Incomplete) outcome.error = L"malformed list on input";
    if (r.message == L"Can't reenter LISP.") outcome.error = r.message;
    outcome.printed = r.value;
    const LispHostValue& v = r.hostValue;
    outcome.hasInput = outcome.ok && v.kind != LispHostValue::Kind::Nil;
    switch (v.kind) {
      case LispHostValue::Kind::Integer:
        outcome.input.kind = CommandInput::Kind::Integer;
        outcome.input.integer = v.integer;
        break;
      case LispHostValue::Kind::Real:
        outcome.input.kind = CommandInput::Kind::Real;
        outcome.input.real = v.real;
        break;
      case LispHostValue::Kind::String:
        outcome.input.kind = CommandInput::Kind::Text;
        outcome.input.text = v.text;
        break;
      case LispHostValue::Kind::Point:
        outcome.input = simcad::PointInput(v.x, v.y, v.dimensions == 3 ? v.z : 0);
        break;
      case LispHostValue::Kind::Entity:
        outcome.input = simcad::EntityInput(static_cast<std::int64_t>(v.entity));
        break;
      case LispHostValue::Kind::Nil:
        break;
    }
    return outcome;
  };

  sim.runLispCommand = [b](const std::wstring& name) {
    if (!HasLispCommand(*b->machine, name)) return false;
    LispRunResult r = RunLispCommand(*b->machine, name);
    FlushOutput(*b->state);
    if (r.outcome == LispRunResult::Outcome::Done && !r.value.empty()) simcad::Transcribe(*b->sim, r.value);
    if (r.message == L"Can't reenter LISP.") simcad::Transcribe(*b->sim, r.message);
    return true;
  };
  return bridge;
}
