// The automation object model of the stand-in CAD: the members AutoCAD's ActiveX interface
// gives the application, the document, the layer collection, a layer, the utility object,
// model space and its entities, each with AutoCAD's kind (property get, put or method).
//
// Where AutoCAD's documentation says nothing about a detail (error codes and texts mostly),
// the choice made here is marked "Assumed:".
#include "simcad/win/stand_in.h"

#include <cwctype>

using simcad::Entity;
using simcad::EntityType;

StandIn g_standIn;

namespace {

// ---------------------------------------------------------------------------------------
// Shared checks
// ---------------------------------------------------------------------------------------

// Assumed: AutoCAD's own error texts, carried in the exception record of DISP_E_EXCEPTION.
const wchar_t kErased[] = L"Object was erased";
const wchar_t kInvalidIndex[] = L"Invalid index";
const wchar_t kKeyNotFound[] = L"Key not found";
const wchar_t kInvalidInput[] = L"Invalid input";
const wchar_t kInvalidHandle[] = L"Invalid handle";
const wchar_t kNoDocument[] = L"No document is open";

// The live entity an entity object stands for, or null after refusing the call.
Entity* LiveEntity(AutomationObject& self, HRESULT& hr, CallOutcome& outcome) {
  Entity* entity = simcad::FindEntityById(g_standIn.sim, self.key);
  if (!entity || entity->erased) {
    hr = Refuse(outcome, E_FAIL, kErased);
    return nullptr;
  }
  return entity;
}

// The layer a layer object stands for, or null when undo has taken the layer away.
simcad::Layer* LayerOf(AutomationObject& self) { return simcad::FindLayerById(g_standIn.sim, self.key); }

// The live entity an entity object stands for, if it may be changed: not on a locked layer.
// Assumed: AutoCAD's refusal carries the text "On locked layer".
Entity* ChangeableEntity(AutomationObject& self, HRESULT& hr, CallOutcome& outcome) {
  Entity* entity = LiveEntity(self, hr, outcome);
  if (entity && simcad::IsOnLockedLayer(g_standIn.sim, *entity)) {
    hr = Refuse(outcome, E_FAIL, L"On locked layer");
    return nullptr;
  }
  return entity;
}

// A property get that gives one field of the live entity as it is stored: a string, an
// integer (VT_I4), a flag (VT_BOOL) or a real (VT_R8).
void ReturnField(VARIANT* result, const std::wstring& text) { ReturnString(result, text); }
void ReturnField(VARIANT* result, int number) { ReturnInt32(result, number); }
void ReturnField(VARIANT* result, bool flag) { ReturnBool(result, flag); }
void ReturnField(VARIANT* result, double real) {
  if (!result) return;
  result->vt = VT_R8;
  result->dblVal = real;
}

template <auto field>
HRESULT GetEntityField(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = LiveEntity(self, hr, outcome);
  if (!entity) return hr;
  ReturnField(result, entity->*field);
  return S_OK;
}

// ---------------------------------------------------------------------------------------
// Application
// ---------------------------------------------------------------------------------------

HRESULT GetVisible(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome&) {
  ReturnBool(result, g_standIn.visible);
  return S_OK;
}

HRESULT PutVisible(AutomationObject&, const CallArguments& args, VARIANT*, CallOutcome&) {
  bool flag = false;
  HRESULT hr = ArgumentToBool(args.putValue, flag);
  if (FAILED(hr)) return hr;
  g_standIn.visible = flag;
  if (g_standIn.window) ShowWindow(g_standIn.window, flag ? SW_SHOWNOACTIVATE : SW_HIDE);
  return S_OK;
}

// The main window's handle, pointer-sized as on 64-bit AutoCAD (LONG_PTR: VT_I8).
HRESULT GetHwnd(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome&) {
  ReturnInt64(result, LONGLONG(reinterpret_cast<INT_PTR>(g_standIn.window)));
  return S_OK;
}

HRESULT GetActiveDocument(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  // Assumed: with no drawing open, AutoCAD refuses the read (an error, not a null object).
  if (g_standIn.options.noDocument) return Refuse(outcome, E_FAIL, kNoDocument);
  ReturnObject(result, g_standIn.document);
  return S_OK;
}

HRESULT PutActiveDocument(AutomationObject&, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  // One drawing only: activating it is all a put can do.
  const VARIANT* value = args.putValue;
  if (value->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  if (g_standIn.options.noDocument || value->pdispVal != static_cast<IDispatch*>(g_standIn.document))
    return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  return S_OK;
}

// ---------------------------------------------------------------------------------------
// Document
// ---------------------------------------------------------------------------------------

// A property get that gives one of the stand-in's lasting objects (the application, the
// layer collection, the utility object, model space, paper space).
template <AutomationObject* StandIn::*held>
HRESULT GetHeldObject(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome&) {
  ReturnObject(result, g_standIn.*held);
  return S_OK;
}

// acActiveSpace: 1 model space (the Model tab), 0 paper space (a layout, TILEMODE 0).
HRESULT GetActiveSpace(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome&) {
  const simcad::SysVar* tilemode = simcad::GetSysVar(g_standIn.sim, L"TILEMODE");
  ReturnInt32(result, tilemode && tilemode->integer == 0 ? 0 : 1);
  return S_OK;
}

HRESULT SendCommand(AutomationObject&, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  std::wstring text;
  HRESULT hr = ArgumentToString(args.Given(0), text);
  if (FAILED(hr)) return hr;
  if (text.empty()) return Refuse(outcome, E_INVALIDARG, kInvalidInput);  // documented: refused
  if (g_standIn.options.queueCommandText) {
    // Returns at once; the text runs from the message loop once its delay has passed.
    g_standIn.commandQueue.push_back({text, GetTickCount64() + g_standIn.options.commandDelayMs});
    return S_OK;
  }
  // Returns once the text has been read, or once a prompt waits for input it does not hold
  // (the rest is read as that input comes). While Utility.GetPoint waits it is held.
  simcad::QueueCommandText(g_standIn.sim, text);
  RunCommandLine();
  return S_OK;
}

HRESULT HandleToObject(AutomationObject&, const CallArguments& args, VARIANT* result, CallOutcome& outcome) {
  std::wstring handle;
  HRESULT hr = ArgumentToString(args.Given(0), handle);
  if (FAILED(hr)) return hr;
  Entity* entity = simcad::FindEntityByHandle(g_standIn.sim, handle);
  if (!entity) return Refuse(outcome, E_INVALIDARG, kInvalidHandle);
  if (entity->erased) return Refuse(outcome, E_FAIL, kErased);
  ReturnObject(result, EntityObject(entity->id));
  return S_OK;
}

HRESULT RegenDocument(AutomationObject&, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  LONG which = 0;
  HRESULT hr = ArgumentToInt32(args.Given(0), which);
  if (FAILED(hr)) return hr;
  if (which != 0 && which != 1) return Refuse(outcome, E_INVALIDARG, kInvalidInput);  // acActiveViewport, acAllViewports
  simcad::Regen(g_standIn.sim);
  RefreshView();
  return S_OK;
}

HRESULT GetVariable(AutomationObject&, const CallArguments& args, VARIANT* result, CallOutcome& outcome) {
  std::wstring name;
  HRESULT hr = ArgumentToString(args.Given(0), name);
  if (FAILED(hr)) return hr;
  const simcad::SysVar* value = simcad::GetSysVar(g_standIn.sim, name);
  // Assumed: an unknown name is refused with this text.
  if (!value) return Refuse(outcome, E_INVALIDARG, L"Error getting system variable");
  switch (value->type) {
    case simcad::SysVar::Type::Short: ReturnInt16(result, short(value->integer)); break;
    case simcad::SysVar::Type::Long: ReturnInt32(result, LONG(value->integer)); break;
    case simcad::SysVar::Type::Real:
      if (result) {
        result->vt = VT_R8;
        result->dblVal = value->real;
      }
      break;
    case simcad::SysVar::Type::String: ReturnString(result, value->text); break;
    case simcad::SysVar::Type::Point: ReturnDoubles(result, {value->point.x, value->point.y, value->point.z}); break;
  }
  return S_OK;
}

HRESULT GetActiveLayer(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  const simcad::SysVar* clayer = simcad::GetSysVar(g_standIn.sim, L"CLAYER");
  simcad::Layer* layer = clayer ? simcad::FindLayer(g_standIn.sim, clayer->text) : nullptr;
  if (!layer) return Refuse(outcome, E_FAIL, kKeyNotFound);
  ReturnObject(result, LayerObject(layer->id));
  return S_OK;
}

// Takes one of this drawing's layer objects; a frozen layer cannot be made current.
// Assumed: the refusal's text.
HRESULT PutActiveLayer(AutomationObject&, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  const VARIANT* value = args.putValue;
  if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  if (value->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  AutomationObject* given = nullptr;
  for (auto& entry : g_standIn.layerObjects)
    if (static_cast<IDispatch*>(entry.second) == value->pdispVal) given = entry.second;
  simcad::Layer* layer = given ? LayerOf(*given) : nullptr;
  if (!layer) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  if (layer->frozen) return Refuse(outcome, E_FAIL, L"Cannot make a frozen layer current");
  std::wstring error;
  if (!simcad::SetSysVar(g_standIn.sim, L"CLAYER", simcad::StringValue(layer->name), &error))
    return Refuse(outcome, E_FAIL, error);
  return S_OK;
}

// The drawing's file: Name is its file name, Path its folder (no trailing separator),
// FullName both. A drawing never saved (--unsaved) is "Drawing1.dwg" with no path, and its
// FullName is "", as AutoCAD gives them for a new drawing.
std::wstring DrawingFullName() {
  if (g_standIn.options.unsaved) return L"";
  const std::wstring& path = g_standIn.options.drawingPath;
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetFullPathNameW(path.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
  if (length == 0 || length >= buffer.size()) return path;
  return std::wstring(buffer.data(), length);
}

HRESULT GetDocumentName(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome&) {
  std::wstring full = DrawingFullName();
  size_t slash = full.find_last_of(L"\\/");
  ReturnString(result, full.empty() ? std::wstring(L"Drawing1.dwg") : full.substr(slash == std::wstring::npos ? 0 : slash + 1));
  return S_OK;
}

HRESULT GetDocumentPath(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome&) {
  std::wstring full = DrawingFullName();
  size_t slash = full.find_last_of(L"\\/");
  ReturnString(result, slash == std::wstring::npos ? std::wstring() : full.substr(0, slash));
  return S_OK;
}

HRESULT GetDocumentFullName(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome&) {
  ReturnString(result, DrawingFullName());
  return S_OK;
}

HRESULT StartUndoMark(AutomationObject&, const CallArguments&, VARIANT*, CallOutcome&) {
  simcad::StartUndoMark(g_standIn.sim);
  return S_OK;
}

HRESULT EndUndoMark(AutomationObject&, const CallArguments&, VARIANT*, CallOutcome&) {
  simcad::EndUndoMark(g_standIn.sim);
  return S_OK;
}

// ---------------------------------------------------------------------------------------
// Layers and a layer
// ---------------------------------------------------------------------------------------

HRESULT AddLayer(AutomationObject&, const CallArguments& args, VARIANT* result, CallOutcome& outcome) {
  std::wstring name;
  HRESULT hr = ArgumentToString(args.Given(0), name);
  if (FAILED(hr)) return hr;
  simcad::Layer* layer = simcad::AddLayer(g_standIn.sim, name);  // the existing one, if any
  if (!layer) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  ReturnObject(result, LayerObject(layer->id));
  return S_OK;
}

HRESULT LayersItem(AutomationObject&, const CallArguments& args, VARIANT* result, CallOutcome& outcome) {
  const VARIANT* index = args.Given(0);
  const VARIANT* plain = index;
  if (index->vt == (VT_BYREF | VT_VARIANT) && index->pvarVal) plain = index->pvarVal;
  if ((plain->vt & VT_TYPEMASK) == VT_BSTR) {
    std::wstring name;
    HRESULT hr = ArgumentToString(plain, name);
    if (FAILED(hr)) return hr;
    simcad::Layer* layer = simcad::FindLayer(g_standIn.sim, name);
    if (!layer) return Refuse(outcome, E_INVALIDARG, kKeyNotFound);
    ReturnObject(result, LayerObject(layer->id));
    return S_OK;
  }
  LONG number = 0;
  HRESULT hr = ArgumentToInt32(plain, number);
  if (FAILED(hr)) return hr;
  if (number < 0 || number >= LONG(g_standIn.sim.layers.size())) return Refuse(outcome, E_INVALIDARG, kInvalidIndex);
  ReturnObject(result, LayerObject(g_standIn.sim.layers[size_t(number)].id));
  return S_OK;
}

HRESULT LayersCount(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome&) {
  ReturnInt32(result, LONG(g_standIn.sim.layers.size()));
  return S_OK;
}

HRESULT GetLayerColor(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  simcad::Layer* layer = LayerOf(self);
  if (!layer) return Refuse(outcome, E_FAIL, kErased);
  ReturnInt32(result, layer->color);  // an acColor value: a 32-bit enumeration
  return S_OK;
}

HRESULT PutLayerColor(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  simcad::Layer* layer = LayerOf(self);
  if (!layer) return Refuse(outcome, E_FAIL, kErased);
  LONG color = 0;
  HRESULT hr = ArgumentToInt32(args.putValue, color);
  if (FAILED(hr)) return hr;
  // A layer takes a colour index 1..255; ByBlock (0) and ByLayer (256) are not valid for it.
  if (color < 1 || color > 255) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  layer->color = int(color);
  RefreshView();
  return S_OK;
}

HRESULT GetLayerName(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  simcad::Layer* layer = LayerOf(self);
  if (!layer) return Refuse(outcome, E_FAIL, kErased);
  ReturnString(result, layer->name);
  return S_OK;
}

HRESULT PutLayerName(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  simcad::Layer* layer = LayerOf(self);
  if (!layer) return Refuse(outcome, E_FAIL, kErased);
  std::wstring name;
  HRESULT hr = ArgumentToString(args.putValue, name);
  if (FAILED(hr)) return hr;
  const simcad::Layer* other = simcad::FindLayer(g_standIn.sim, name);
  if (layer->name == L"0" || !simcad::IsValidLayerName(name) || (other && other != layer))
    return Refuse(outcome, E_INVALIDARG, kInvalidInput);  // layer "0" cannot be renamed
  std::wstring old = layer->name;
  for (Entity& entity : g_standIn.sim.entities)
    if (_wcsicmp(entity.layer.c_str(), old.c_str()) == 0) entity.layer = name;
  auto clayer = g_standIn.sim.sysvars.find(L"CLAYER");
  if (clayer != g_standIn.sim.sysvars.end() && _wcsicmp(clayer->second.text.c_str(), old.c_str()) == 0)
    clayer->second.text = name;
  layer->name = name;
  return S_OK;
}

// LayerOn, Freeze and Lock: booleans (VARIANT_BOOL) both ways.
HRESULT GetLayerState(AutomationObject& self, VARIANT* result, CallOutcome& outcome, bool simcad::Layer::*flag,
                      bool inverted) {
  simcad::Layer* layer = LayerOf(self);
  if (!layer) return Refuse(outcome, E_FAIL, kErased);
  ReturnBool(result, (layer->*flag) != inverted);
  return S_OK;
}

HRESULT PutLayerState(AutomationObject& self, const CallArguments& args, CallOutcome& outcome,
                      simcad::LayerState whenTrue, simcad::LayerState whenFalse) {
  simcad::Layer* layer = LayerOf(self);
  if (!layer) return Refuse(outcome, E_FAIL, kErased);
  bool flag = false;
  HRESULT hr = ArgumentToBool(args.putValue, flag);
  if (FAILED(hr)) return hr;
  std::wstring error;
  if (!simcad::SetLayerState(g_standIn.sim, *layer, flag ? whenTrue : whenFalse, &error))
    return Refuse(outcome, E_FAIL, error);  // the current layer cannot be frozen
  RefreshView();
  return S_OK;
}

HRESULT GetLayerOn(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  return GetLayerState(self, result, outcome, &simcad::Layer::on, false);
}
HRESULT PutLayerOn(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  return PutLayerState(self, args, outcome, simcad::LayerState::On, simcad::LayerState::Off);
}
HRESULT GetLayerFreeze(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  return GetLayerState(self, result, outcome, &simcad::Layer::frozen, false);
}
HRESULT PutLayerFreeze(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  return PutLayerState(self, args, outcome, simcad::LayerState::Freeze, simcad::LayerState::Thaw);
}
HRESULT GetLayerLock(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  return GetLayerState(self, result, outcome, &simcad::Layer::locked, false);
}
HRESULT PutLayerLock(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  return PutLayerState(self, args, outcome, simcad::LayerState::Lock, simcad::LayerState::Unlock);
}

// ---------------------------------------------------------------------------------------
// Utility
// ---------------------------------------------------------------------------------------

HRESULT GetPoint(AutomationObject&, const CallArguments& args, VARIANT* result, CallOutcome& outcome) {
  double base[3];
  if (const VARIANT* point = args.Given(0)) {
    HRESULT hr = ArgumentToPoint(point, base);
    if (FAILED(hr)) return hr;
  }
  std::wstring prompt;
  if (const VARIANT* text = args.Given(1)) {
    HRESULT hr = ArgumentToString(text, prompt);
    if (FAILED(hr)) return hr;
  }
  if (g_standIn.waitingForPoint) return Refuse(outcome, E_FAIL, L"AutoCAD is busy");  // one prompt at a time
  PointAnswer answer = AskForPoint(prompt);
  if (answer.kind == PointAnswer::Kind::Cancel) return Refuse(outcome, E_FAIL, L"User cancelled input");
  // Assumed: Enter (no point) without InitializeUserInput is refused like a cancel.
  if (answer.kind == PointAnswer::Kind::Enter) return Refuse(outcome, E_FAIL, L"Null input");
  ReturnDoubles(result, {answer.x, answer.y, answer.z});
  return S_OK;
}

// The entity a parameter holds (one of this server's entity objects), or null.
Entity* EntityArgument(const VARIANT* value) {
  if (!value) return nullptr;
  if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  if (value->vt != VT_DISPATCH || !value->pdispVal) return nullptr;
  for (auto& entry : g_standIn.entityObjects)
    if (static_cast<IDispatch*>(entry.second) == value->pdispVal) return simcad::FindEntityById(g_standIn.sim, entry.first);
  return nullptr;
}

// GetObjectIdString(Object, bHex): the object id as decimal text, or as hexadecimal text.
// Assumed: the hexadecimal form is upper case without a prefix; an object not of this
// drawing is refused as invalid input.
HRESULT GetObjectIdString(AutomationObject&, const CallArguments& args, VARIANT* result, CallOutcome& outcome) {
  const VARIANT* object = args.Given(0);
  bool hex = false;
  HRESULT hr = ArgumentToBool(args.Given(1), hex);
  if (FAILED(hr)) return hr;
  const VARIANT* plain = object && object->vt == (VT_BYREF | VT_VARIANT) && object->pvarVal ? object->pvarVal : object;
  if (!plain || plain->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  Entity* entity = EntityArgument(object);
  if (!entity) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  if (entity->erased) return Refuse(outcome, E_FAIL, kErased);
  wchar_t text[32];
  swprintf(text, 32, hex ? L"%llX" : L"%lld", static_cast<long long>(entity->id));
  ReturnString(result, text);
  return S_OK;
}

// ---------------------------------------------------------------------------------------
// Paper space (a layout's entities)
// ---------------------------------------------------------------------------------------

HRESULT PaperSpaceCount(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome&) {
  ReturnInt32(result, simcad::PaperSpaceCount(g_standIn.sim));
  return S_OK;
}

// Item(index) of a space: the entity at that index, found by `find` (model or paper space).
HRESULT SpaceItem(Entity* (*find)(simcad::Sim&, int), const CallArguments& args, VARIANT* result,
                  CallOutcome& outcome) {
  LONG index = 0;
  HRESULT hr = ArgumentToInt32(args.Given(0), index);
  if (hr == DISP_E_TYPEMISMATCH) return Refuse(outcome, E_INVALIDARG, kInvalidIndex);
  if (FAILED(hr)) return hr;
  Entity* entity = find(g_standIn.sim, int(index));
  if (!entity) return Refuse(outcome, E_INVALIDARG, kInvalidIndex);
  ReturnObject(result, EntityObject(entity->id));
  return S_OK;
}

HRESULT PaperSpaceItem(AutomationObject&, const CallArguments& args, VARIANT* result, CallOutcome& outcome) {
  return SpaceItem(simcad::PaperSpaceItem, args, result, outcome);
}

// ---------------------------------------------------------------------------------------
// Model space
// ---------------------------------------------------------------------------------------

HRESULT ModelSpaceCount(AutomationObject&, const CallArguments&, VARIANT* result, CallOutcome&) {
  ReturnInt32(result, simcad::ModelSpaceCount(g_standIn.sim));
  return S_OK;
}

HRESULT ModelSpaceItem(AutomationObject&, const CallArguments& args, VARIANT* result, CallOutcome& outcome) {
  return SpaceItem(simcad::ModelSpaceItem, args, result, outcome);
}

HRESULT AddLine(AutomationObject&, const CallArguments& args, VARIANT* result, CallOutcome& outcome) {
  double start[3], end[3];
  HRESULT hr = ArgumentToPoint(args.Given(0), start);
  if (SUCCEEDED(hr)) hr = ArgumentToPoint(args.Given(1), end);
  if (hr == E_INVALIDARG) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  if (FAILED(hr)) return hr;
  std::int64_t id = simcad::AddLineEntity(g_standIn.sim, {start[0], start[1], start[2]}, {end[0], end[1], end[2]});
  RefreshView();
  ReturnObject(result, EntityObject(id));
  return S_OK;
}

// The doubles of an array argument (VT_ARRAY of VT_R8 or of VARIANTs holding numbers, by
// value, by reference or inside a VARIANT reference), as AutoCAD takes point lists.
HRESULT ArgumentToDoubles(const VARIANT* value, std::vector<double>& values) {
  if (!value) return DISP_E_PARAMNOTFOUND;
  const VARIANT* plain = value;
  if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) plain = value->pvarVal;
  VARTYPE type = plain->vt;
  if (!(type & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  SAFEARRAY* array = (type & VT_BYREF) ? (plain->pparray ? *plain->pparray : nullptr) : plain->parray;
  VARTYPE element = type & VT_TYPEMASK;
  if (!array || (element != VT_R8 && element != VT_VARIANT) || SafeArrayGetDim(array) != 1)
    return DISP_E_TYPEMISMATCH;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  values.clear();
  for (LONG at = lower; at <= upper; ++at) {
    double number = 0;
    if (element == VT_R8) {
      if (FAILED(SafeArrayGetElement(array, &at, &number))) return DISP_E_TYPEMISMATCH;
    } else {
      VARIANT item, converted;
      VariantInit(&item);
      VariantInit(&converted);
      HRESULT hr = SafeArrayGetElement(array, &at, &item);
      if (SUCCEEDED(hr)) hr = VariantChangeType(&converted, &item, 0, VT_R8);
      if (SUCCEEDED(hr)) number = converted.dblVal;
      VariantClear(&item);
      VariantClear(&converted);
      if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    }
    values.push_back(number);
  }
  return S_OK;
}

// AddMLeader(PointsArray, LeaderLineIndex): the reference gives the index as an input Long
// and returns the new MLeader; a Long passed by reference (an out parameter, as AutoCAD's type
// library declares it) is set to 0, the index of the one leader line. Points in WCS, the first
// the arrowhead, the last the landing; the style's draw order does not apply and nothing is
// prompted. Assumed: fewer than two points, or a count that is not a multiple of three, is
// refused with "Invalid input".
HRESULT AddMLeader(AutomationObject&, const CallArguments& args, VARIANT* result, CallOutcome& outcome) {
  std::vector<double> values;
  HRESULT hr = ArgumentToDoubles(args.Given(0), values);
  if (FAILED(hr)) return hr;
  const VARIANT* index = args.Given(1);
  if (!index) return DISP_E_PARAMNOTFOUND;
  LONG indexValue = 0;
  if (index->vt == (VT_BYREF | VT_I4)) {
    if (!index->plVal) return DISP_E_TYPEMISMATCH;
  } else {
    hr = ArgumentToInt32(index, indexValue);
    if (FAILED(hr)) return hr;
  }
  if (values.size() < 6 || values.size() % 3 != 0) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  std::vector<simcad::Point3> points;
  for (std::size_t i = 0; i < values.size(); i += 3) points.push_back({values[i], values[i + 1], values[i + 2]});
  std::int64_t id = simcad::AddMLeaderFromPoints(g_standIn.sim, points);
  if (index->vt == (VT_BYREF | VT_I4)) *index->plVal = 0;
  RefreshView();
  ReturnObject(result, EntityObject(id));
  return S_OK;
}

// ---------------------------------------------------------------------------------------
// Entities
// ---------------------------------------------------------------------------------------

HRESULT DeleteEntity(AutomationObject& self, const CallArguments&, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = ChangeableEntity(self, hr, outcome);
  if (!entity) return hr;
  simcad::EraseEntity(g_standIn.sim, entity->id);
  RefreshView();
  return S_OK;
}

HRESULT PutEntityLayer(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = ChangeableEntity(self, hr, outcome);  // it may go onto a locked layer
  if (!entity) return hr;
  std::wstring name;
  hr = ArgumentToString(args.putValue, name);
  if (FAILED(hr)) return hr;
  const simcad::Layer* layer = simcad::FindLayer(g_standIn.sim, name);
  if (!layer) return Refuse(outcome, E_INVALIDARG, kKeyNotFound);  // the layer must exist
  entity->layer = layer->name;
  RefreshView();
  return S_OK;
}

HRESULT GetObjectId(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = LiveEntity(self, hr, outcome);
  if (!entity) return hr;
  // Pointer-sized on 64-bit AutoCAD: a 64-bit integer.
  ReturnInt64(result, entity->id);
  return S_OK;
}

HRESULT GetObjectName(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = LiveEntity(self, hr, outcome);
  if (!entity) return hr;
  ReturnString(result, simcad::ObjectName(entity->type));
  return S_OK;
}

// A lightweight polyline gives x, y per vertex; an old-format 2D polyline x, y, z, where
// AutoCAD documents z as ignored when set. Assumed: z reads back as the polyline's elevation.
HRESULT GetCoordinates(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = LiveEntity(self, hr, outcome);
  if (!entity) return hr;
  bool triples = entity->type == EntityType::Polyline2d;
  std::vector<double> values;
  for (const simcad::Point2& vertex : entity->vertices) {
    values.push_back(vertex.x);
    values.push_back(vertex.y);
    if (triples) values.push_back(entity->elevation);
  }
  ReturnDoubles(result, values);
  return S_OK;
}

HRESULT PutCoordinates(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = ChangeableEntity(self, hr, outcome);
  if (!entity) return hr;
  const VARIANT* value = args.putValue;
  if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  if (value->vt != (VT_ARRAY | VT_R8) || !value->parray || SafeArrayGetDim(value->parray) != 1)
    return DISP_E_TYPEMISMATCH;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(value->parray, 1, &lower);
  SafeArrayGetUBound(value->parray, 1, &upper);
  LONG count = upper - lower + 1;
  if (count < 4 || count % 2 != 0) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  std::vector<simcad::Point2> vertices;
  for (LONG i = lower; i <= upper; i += 2) {
    simcad::Point2 vertex;
    LONG second = i + 1;
    SafeArrayGetElement(value->parray, &i, &vertex.x);
    SafeArrayGetElement(value->parray, &second, &vertex.y);
    vertices.push_back(vertex);
  }
  entity->vertices = vertices;
  RefreshView();
  return S_OK;
}

HRESULT PutTextString(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = ChangeableEntity(self, hr, outcome);
  if (!entity) return hr;
  std::wstring text;
  hr = ArgumentToString(args.putValue, text);
  if (FAILED(hr)) return hr;
  simcad::SetMLeaderText(g_standIn.sim, *entity, text);  // fields evaluated at once
  RefreshView();
  return S_OK;
}

// Linetype: "ByLayer", "ByBlock" and "Continuous" as AutoCAD spells them; another name must
// be loaded, and only Continuous is here. Assumed: an unknown name is refused with "Key not found".
HRESULT GetEntityLinetype(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = LiveEntity(self, hr, outcome);
  if (!entity) return hr;
  std::wstring name = entity->linetype;
  if (_wcsicmp(name.c_str(), L"BYLAYER") == 0) name = L"ByLayer";
  else if (_wcsicmp(name.c_str(), L"BYBLOCK") == 0) name = L"ByBlock";
  else if (_wcsicmp(name.c_str(), L"CONTINUOUS") == 0) name = L"Continuous";
  ReturnString(result, name);
  return S_OK;
}

HRESULT PutEntityLinetype(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = ChangeableEntity(self, hr, outcome);
  if (!entity) return hr;
  std::wstring name;
  hr = ArgumentToString(args.putValue, name);
  if (FAILED(hr)) return hr;
  const wchar_t* known[] = {L"BYLAYER", L"BYBLOCK", L"CONTINUOUS"};
  const wchar_t* stored = nullptr;
  for (const wchar_t* k : known)
    if (_wcsicmp(name.c_str(), k) == 0) stored = k;
  if (!stored) return Refuse(outcome, E_INVALIDARG, kKeyNotFound);
  entity->linetype = stored;
  return S_OK;
}

// A property put of a whole number the entity stores as it is given, when `valid` takes it;
// any other value is refused as invalid input.
template <auto field, bool (*valid)(LONG)>
HRESULT PutEntityNumber(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = ChangeableEntity(self, hr, outcome);
  if (!entity) return hr;
  LONG number = 0;
  hr = ArgumentToInt32(args.putValue, number);
  if (FAILED(hr)) return hr;
  if (!valid(number)) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  entity->*field = int(number);
  RefreshView();
  return S_OK;
}

// Color: an AutoCAD Color Index, 0 ByBlock, 256 ByLayer (acColor, VT_I4).
bool IsColorIndex(LONG color) { return color >= 0 && color <= 256; }

// Lineweight: -1 ByLayer, -2 ByBlock, -3 default, or one of the predefined weights in
// 1/100 mm (acLineWeight, VT_I4).
bool IsLineweight(LONG weight) {
  static const LONG kWeights[] = {-3, -2, -1, 0, 5, 9, 13, 15, 18, 20, 25, 30, 35, 40, 50,
                                  53, 60, 70, 80, 90, 100, 106, 120, 140, 158, 200, 211};
  for (LONG known : kWeights) {
    if (known == weight) return true;
  }
  return false;
}

// A polyline's area (treated as closed, as AutoCAD's Area is).
HRESULT GetArea(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = LiveEntity(self, hr, outcome);
  if (!entity) return hr;
  if (result) {
    result->vt = VT_R8;
    result->dblVal = simcad::PolylineArea(*entity);
  }
  return S_OK;
}

// A multileader's numeric properties: ContentType (0 none, 1 block, 2 multiline text),
// ScaleFactor, TextHeight, DoglegLength, TextLeftAttachmentType, TextRightAttachmentType.
// Assumed: a value out of range (a scale or height not above 0, a negative dogleg, an
// attachment outside 0..8, a content type outside 0..2) is refused with "Invalid input".
enum class LeaderNumber { ContentType, ScaleFactor, TextHeight, DoglegLength, LeftAttachment, RightAttachment };

template <LeaderNumber which>
HRESULT GetLeaderNumber(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = LiveEntity(self, hr, outcome);
  if (!entity) return hr;
  double real = 0;
  switch (which) {
    case LeaderNumber::ContentType: ReturnInt32(result, entity->contentType); return S_OK;
    case LeaderNumber::LeftAttachment: ReturnInt32(result, entity->textLeftAttachment); return S_OK;
    case LeaderNumber::RightAttachment: ReturnInt32(result, entity->textRightAttachment); return S_OK;
    case LeaderNumber::ScaleFactor: real = entity->scaleFactor; break;
    case LeaderNumber::TextHeight: real = entity->textHeight; break;
    case LeaderNumber::DoglegLength: real = entity->doglegLength; break;
  }
  if (result) {
    VariantInit(result);
    result->vt = VT_R8;
    result->dblVal = real;
  }
  return S_OK;
}

// Writes a point into an out parameter (a VARIANT passed by reference); false when the
// parameter is no VARIANT by reference.
bool PutOutPoint(const VARIANT* parameter, const simcad::Point3& point) {
  if (!parameter || parameter->vt != (VT_BYREF | VT_VARIANT) || !parameter->pvarVal) return false;
  VARIANT* target = parameter->pvarVal;
  VariantClear(target);
  ReturnDoubles(target, {point.x, point.y, point.z});
  return true;
}

// GetBoundingBox(MinPoint, MaxPoint): both out parameters, as AutoCAD's method has them.
// Assumed: an out parameter not passed by reference is a type mismatch; an entity without
// extents is refused with "Null extents".
HRESULT GetBoundingBox(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = LiveEntity(self, hr, outcome);
  if (!entity) return hr;
  const VARIANT* minOut = args.Given(0);
  const VARIANT* maxOut = args.Given(1);
  auto byReference = [](const VARIANT* p) { return p && p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal; };
  if (!byReference(minOut) || !byReference(maxOut)) return DISP_E_TYPEMISMATCH;
  simcad::Point3 low, high;
  if (!simcad::EntityExtents(*entity, &low, &high)) return Refuse(outcome, E_FAIL, L"Null extents");
  PutOutPoint(minOut, low);
  PutOutPoint(maxOut, high);
  return S_OK;
}

// A text's string: a TEXT's as shown, an MTEXT's with its formatting codes.
HRESULT PutPlainTextString(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = ChangeableEntity(self, hr, outcome);
  if (!entity) return hr;
  std::wstring text;
  hr = ArgumentToString(args.putValue, text);
  if (FAILED(hr)) return hr;
  entity->textRaw = entity->textShown = text;
  RefreshView();
  return S_OK;
}

HRESULT GetInsertionPoint(AutomationObject& self, const CallArguments&, VARIANT* result, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = LiveEntity(self, hr, outcome);
  if (!entity) return hr;
  ReturnDoubles(result, {entity->insertion.x, entity->insertion.y, entity->insertion.z});
  return S_OK;
}

HRESULT PutInsertionPoint(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = ChangeableEntity(self, hr, outcome);
  if (!entity) return hr;
  double point[3];
  hr = ArgumentToPoint(args.putValue, point);
  if (hr == E_INVALIDARG) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  if (FAILED(hr)) return hr;
  entity->insertion = {point[0], point[1], point[2]};
  RefreshView();
  return S_OK;
}

// A height must be above 0 (AutoCAD refuses others as invalid input).
HRESULT PutTextHeight(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = ChangeableEntity(self, hr, outcome);
  if (!entity) return hr;
  const VARIANT* value = args.putValue;
  VARIANT number;
  VariantInit(&number);
  if (FAILED(VariantChangeType(&number, const_cast<VARIANT*>(value), 0, VT_R8))) return DISP_E_TYPEMISMATCH;
  if (!(number.dblVal > 0) || number.dblVal > 1e100) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
  entity->height = number.dblVal;
  RefreshView();
  return S_OK;
}

template <LeaderNumber which>
HRESULT PutLeaderNumber(AutomationObject& self, const CallArguments& args, VARIANT*, CallOutcome& outcome) {
  HRESULT hr = S_OK;
  Entity* entity = ChangeableEntity(self, hr, outcome);
  if (!entity) return hr;
  bool integral = which == LeaderNumber::ContentType || which == LeaderNumber::LeftAttachment ||
                  which == LeaderNumber::RightAttachment;
  if (integral) {
    LONG number = 0;
    hr = ArgumentToInt32(args.putValue, number);
    if (FAILED(hr)) return hr;
    LONG most = which == LeaderNumber::ContentType ? 2 : 8;
    if (number < 0 || number > most) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
    (which == LeaderNumber::ContentType    ? entity->contentType
     : which == LeaderNumber::LeftAttachment ? entity->textLeftAttachment
                                             : entity->textRightAttachment) = int(number);
  } else {
    VARIANT converted;
    VariantInit(&converted);
    const VARIANT* value = args.putValue;
    if (!value || FAILED(VariantChangeType(&converted, const_cast<VARIANT*>(value), 0, VT_R8)))
      return DISP_E_TYPEMISMATCH;
    double real = converted.dblVal;
    bool zeroAllowed = which == LeaderNumber::DoglegLength;
    if (!(real >= 0) || (real == 0 && !zeroAllowed)) return Refuse(outcome, E_INVALIDARG, kInvalidInput);
    (which == LeaderNumber::ScaleFactor ? entity->scaleFactor
     : which == LeaderNumber::TextHeight ? entity->textHeight
                                         : entity->doglegLength) = real;
  }
  RefreshView();
  return S_OK;
}

// ---------------------------------------------------------------------------------------
// Member tables (DISPIDs are this server's own)
// ---------------------------------------------------------------------------------------

const std::vector<MemberEntry> kApplicationMembers = {
    {L"Visible", 1, GetVisible, PutVisible, nullptr, 0, 0},
    {L"ActiveDocument", 2, GetActiveDocument, PutActiveDocument, nullptr, 0, 0},
    {L"HWND", 3, GetHwnd, nullptr, nullptr, 0, 0},
};

const std::vector<MemberEntry> kDocumentMembers = {
    {L"Application", 1, GetHeldObject<&StandIn::application>, nullptr, nullptr, 0, 0},
    {L"Layers", 2, GetHeldObject<&StandIn::layers>, nullptr, nullptr, 0, 0},
    {L"Utility", 3, GetHeldObject<&StandIn::utility>, nullptr, nullptr, 0, 0},
    {L"ModelSpace", 4, GetHeldObject<&StandIn::modelSpace>, nullptr, nullptr, 0, 0},
    {L"SendCommand", 5, nullptr, nullptr, SendCommand, 1, 1},
    {L"HandleToObject", 6, nullptr, nullptr, HandleToObject, 1, 1},
    {L"Regen", 7, nullptr, nullptr, RegenDocument, 1, 1},
    {L"GetVariable", 8, nullptr, nullptr, GetVariable, 1, 1},
    {L"ActiveLayer", 9, GetActiveLayer, PutActiveLayer, nullptr, 0, 0},
    {L"StartUndoMark", 10, nullptr, nullptr, StartUndoMark, 0, 0},
    {L"EndUndoMark", 11, nullptr, nullptr, EndUndoMark, 0, 0},
    {L"Name", 12, GetDocumentName, nullptr, nullptr, 0, 0},
    {L"Path", 13, GetDocumentPath, nullptr, nullptr, 0, 0},
    {L"FullName", 14, GetDocumentFullName, nullptr, nullptr, 0, 0},
    {L"PaperSpace", 15, GetHeldObject<&StandIn::paperSpace>, nullptr, nullptr, 0, 0},
    {L"ActiveSpace", 16, GetActiveSpace, nullptr, nullptr, 0, 0},
};

const std::vector<MemberEntry> kLayersMembers = {
    {L"Add", 1, nullptr, nullptr, AddLayer, 1, 1},
    {L"Item", 0, nullptr, nullptr, LayersItem, 1, 1},  // the collection's default member
    {L"Count", 2, LayersCount, nullptr, nullptr, 0, 0},
};

const std::vector<MemberEntry> kLayerMembers = {
    {L"Color", 1, GetLayerColor, PutLayerColor, nullptr, 0, 0},
    {L"Name", 2, GetLayerName, PutLayerName, nullptr, 0, 0},
    {L"LayerOn", 3, GetLayerOn, PutLayerOn, nullptr, 0, 0},
    {L"Freeze", 4, GetLayerFreeze, PutLayerFreeze, nullptr, 0, 0},
    {L"Lock", 5, GetLayerLock, PutLayerLock, nullptr, 0, 0},
};

const std::vector<MemberEntry> kUtilityMembers = {
    {L"GetPoint", 1, nullptr, nullptr, GetPoint, 0, 2},
    {L"GetObjectIdString", 2, nullptr, nullptr, GetObjectIdString, 2, 2},
};

const std::vector<MemberEntry> kModelSpaceMembers = {
    {L"Count", 1, ModelSpaceCount, nullptr, nullptr, 0, 0},
    {L"Item", 0, nullptr, nullptr, ModelSpaceItem, 1, 1},
    {L"AddLine", 2, nullptr, nullptr, AddLine, 2, 2},
    {L"AddMLeader", 3, nullptr, nullptr, AddMLeader, 2, 2},
};

#define ENTITY_COMMON_MEMBERS                                                   \
  {L"Delete", 1, nullptr, nullptr, DeleteEntity, 0, 0},                         \
  {L"Layer", 2, GetEntityField<&Entity::layer>, PutEntityLayer, nullptr, 0, 0}, \
  {L"ObjectID", 3, GetObjectId, nullptr, nullptr, 0, 0},                        \
  {L"Handle", 4, GetEntityField<&Entity::handle>, nullptr, nullptr, 0, 0},      \
  {L"ObjectName", 5, GetObjectName, nullptr, nullptr, 0, 0},                    \
  {L"GetBoundingBox", 6, nullptr, nullptr, GetBoundingBox, 2, 2}

const std::vector<MemberEntry> kPolylineMembers = {
    ENTITY_COMMON_MEMBERS,
    {L"Coordinates", 10, GetCoordinates, PutCoordinates, nullptr, 0, 0},
    {L"Area", 11, GetArea, nullptr, nullptr, 0, 0},
    {L"Closed", 12, GetEntityField<&Entity::closed>, nullptr, nullptr, 0, 0},
};

// Old-format 2D polyline (PLINETYPE 0): its coordinates read only.
const std::vector<MemberEntry> kOldPolylineMembers = {
    ENTITY_COMMON_MEMBERS,
    {L"Coordinates", 10, GetCoordinates, nullptr, nullptr, 0, 0},
    {L"Area", 11, GetArea, nullptr, nullptr, 0, 0},
    {L"Closed", 12, GetEntityField<&Entity::closed>, nullptr, nullptr, 0, 0},
};

const std::vector<MemberEntry> kLineMembers = {
    ENTITY_COMMON_MEMBERS,
    {L"Color", 30, GetEntityField<&Entity::color>, PutEntityNumber<&Entity::color, IsColorIndex>,
     nullptr, 0, 0},
    {L"Linetype", 31, GetEntityLinetype, PutEntityLinetype, nullptr, 0, 0},
    {L"Lineweight", 32, GetEntityField<&Entity::lineweight>, PutEntityNumber<&Entity::lineweight, IsLineweight>,
     nullptr, 0, 0},
};

const std::vector<MemberEntry> kPaperSpaceMembers = {
    {L"Count", 1, PaperSpaceCount, nullptr, nullptr, 0, 0},
    {L"Item", 0, nullptr, nullptr, PaperSpaceItem, 1, 1},
};

const std::vector<MemberEntry> kMLeaderMembers = {
    ENTITY_COMMON_MEMBERS,
    {L"TextString", 20, GetEntityField<&Entity::textRaw>, PutTextString, nullptr, 0, 0},
    {L"ContentType", 21, GetLeaderNumber<LeaderNumber::ContentType>, PutLeaderNumber<LeaderNumber::ContentType>, nullptr, 0, 0},
    {L"ScaleFactor", 22, GetLeaderNumber<LeaderNumber::ScaleFactor>, PutLeaderNumber<LeaderNumber::ScaleFactor>, nullptr, 0, 0},
    {L"TextHeight", 23, GetLeaderNumber<LeaderNumber::TextHeight>, PutLeaderNumber<LeaderNumber::TextHeight>, nullptr, 0, 0},
    {L"DoglegLength", 24, GetLeaderNumber<LeaderNumber::DoglegLength>, PutLeaderNumber<LeaderNumber::DoglegLength>, nullptr, 0, 0},
    {L"TextLeftAttachmentType", 25, GetLeaderNumber<LeaderNumber::LeftAttachment>, PutLeaderNumber<LeaderNumber::LeftAttachment>, nullptr, 0, 0},
    {L"TextRightAttachmentType", 26, GetLeaderNumber<LeaderNumber::RightAttachment>, PutLeaderNumber<LeaderNumber::RightAttachment>, nullptr, 0, 0},
};

// TEXT and MTEXT.
const std::vector<MemberEntry> kTextMembers = {
    ENTITY_COMMON_MEMBERS,
    {L"TextString", 20, GetEntityField<&Entity::textRaw>, PutPlainTextString, nullptr, 0, 0},
    {L"InsertionPoint", 21, GetInsertionPoint, PutInsertionPoint, nullptr, 0, 0},
    {L"Height", 22, GetEntityField<&Entity::height>, PutTextHeight, nullptr, 0, 0},
};

const std::vector<MemberEntry> kNoMembers = {};

std::wstring EntityLabel(const Entity& entity) {
  return L"Entity " + entity.handle + L" (" + simcad::ObjectName(entity.type) + L")";
}

}  // namespace

const std::vector<MemberEntry>& MembersOf(const AutomationObject& object) {
  switch (object.kind) {
    case ObjectKind::Application: return kApplicationMembers;
    case ObjectKind::Document: return kDocumentMembers;
    case ObjectKind::Layers: return kLayersMembers;
    case ObjectKind::Layer: return kLayerMembers;
    case ObjectKind::Utility: return kUtilityMembers;
    case ObjectKind::ModelSpace: return kModelSpaceMembers;
    case ObjectKind::PaperSpace: return kPaperSpaceMembers;
    case ObjectKind::Entity: {
      // The entity's own interface: an erased entity keeps its members (calls are refused).
      const Entity* entity = simcad::FindEntityById(g_standIn.sim, object.key);
      if (!entity) return kNoMembers;
      switch (entity->type) {
        case EntityType::LwPolyline: return kPolylineMembers;
        case EntityType::Polyline2d: return kOldPolylineMembers;
        case EntityType::Line: return kLineMembers;
        case EntityType::MLeader: return kMLeaderMembers;
        case EntityType::Text:
        case EntityType::MText: return kTextMembers;
      }
      return kNoMembers;
    }
  }
  return kNoMembers;
}

AutomationObject* EntityObject(std::int64_t id) {
  auto found = g_standIn.entityObjects.find(id);
  if (found != g_standIn.entityObjects.end()) return found->second;
  const Entity* entity = simcad::FindEntityById(g_standIn.sim, id);
  auto* object = new AutomationObject(ObjectKind::Entity, entity ? EntityLabel(*entity) : L"Entity ?");
  object->key = id;
  object->AddRef();  // the registry's reference
  g_standIn.entityObjects[id] = object;
  return object;
}

AutomationObject* LayerObject(std::int64_t id) {
  auto found = g_standIn.layerObjects.find(id);
  if (found != g_standIn.layerObjects.end()) return found->second;
  const simcad::Layer* layer = simcad::FindLayerById(g_standIn.sim, id);
  auto* object = new AutomationObject(ObjectKind::Layer, L"Layer " + (layer ? layer->name : std::wstring(L"?")));
  object->key = id;
  object->AddRef();
  g_standIn.layerObjects[id] = object;
  return object;
}

// Members that read, wait or only queue: no undo group (GetPoint serves other calls while it
// waits; the marks open and close the group themselves).
bool MakesNoUndoGroup(const MemberEntry& member) {
  static const wchar_t* const kNames[] = {L"GetPoint", L"GetVariable", L"Item", L"HandleToObject",
                                          L"SendCommand", L"StartUndoMark", L"EndUndoMark",
                                          L"GetBoundingBox", L"GetObjectIdString"};
  for (const wchar_t* name : kNames)
    if (_wcsicmp(member.name, name) == 0) return true;
  return false;
}

bool OpenCallUndoGroup(const AutomationObject& object, const MemberEntry& member, bool isGet) {
  if (isGet || MakesNoUndoGroup(member)) return false;
  std::wstring label = object.label;
  if (object.kind == ObjectKind::Entity || object.kind == ObjectKind::Layer) label = label.substr(0, label.find(L' '));
  simcad::BeginUndoGroup(g_standIn.sim, label + L"." + member.name, false);
  return true;
}

void CloseCallUndoGroup() { simcad::EndUndoGroup(g_standIn.sim); }

void CreateModelObjects() {
  auto make = [](ObjectKind kind, const wchar_t* label) {
    auto* object = new AutomationObject(kind, label);
    object->AddRef();
    return object;
  };
  g_standIn.application = make(ObjectKind::Application, L"Application");
  g_standIn.document = make(ObjectKind::Document, L"Document");
  g_standIn.layers = make(ObjectKind::Layers, L"Layers");
  g_standIn.utility = make(ObjectKind::Utility, L"Utility");
  g_standIn.modelSpace = make(ObjectKind::ModelSpace, L"ModelSpace");
  g_standIn.paperSpace = make(ObjectKind::PaperSpace, L"PaperSpace");
}

std::vector<AutomationObject*> AllModelObjects() {
  std::vector<AutomationObject*> objects = {g_standIn.application, g_standIn.document, g_standIn.layers,
                                            g_standIn.utility, g_standIn.modelSpace, g_standIn.paperSpace};
  for (auto& entry : g_standIn.layerObjects) objects.push_back(entry.second);
  for (auto& entry : g_standIn.entityObjects) objects.push_back(entry.second);
  return objects;
}
