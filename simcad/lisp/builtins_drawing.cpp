// The stand-in CAD's AutoLISP interpreter. Built-in functions that reach AutoCAD through
// the host: system variables, the user, the drawing, commands, vla- properties.
#include "simcad/lisp/lisp_internal.h"
#include "simcad/lisp/builtins.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace simlisp {

// =======================================================================================
// Built-in functions: the drawing and the user
// =======================================================================================

Value FromHost(Machine& m, const LispHostValue& v) {
  switch (v.kind) {
    case LispHostValue::Kind::Nil: return nullptr;
    case LispHostValue::Kind::Integer: return MakeInt(v.integer);
    case LispHostValue::Kind::Real: return MakeReal(v.real);
    case LispHostValue::Kind::String: return MakeStr(v.text);
    case LispHostValue::Kind::Point: {
      Args xyz{MakeReal(v.x), MakeReal(v.y)};
      if (v.dimensions != 2) xyz.push_back(MakeReal(v.z));
      return ListFrom(xyz);
    }
    case LispHostValue::Kind::Entity: return MakeEname(v.entity);
  }
  (void)m;
  return nullptr;
}

// A list of two or three numbers as a point.
bool PointOf(const Value& v, LispHostValue& out) {
  Args xyz = VectorFrom(v);
  if (!IsCons(v) || xyz.size() < 2 || xyz.size() > 3) return false;
  for (const auto& c : xyz)
    if (!IsNumber(c)) return false;
  out = xyz.size() == 2 ? LispPoint2dValue(NumberOf(xyz[0]), NumberOf(xyz[1]))
                        : LispPointValue(NumberOf(xyz[0]), NumberOf(xyz[1]), NumberOf(xyz[2]));
  return true;
}

bool ToHost(const Value& v, LispHostValue& out) {
  if (!v) {
    out = LispNilValue();
    return true;
  }
  switch (v->type) {
    case CellType::Int: out = LispIntegerValue(v->integer); return true;
    case CellType::Real: out = LispRealValue(v->real); return true;
    case CellType::Str: out = LispStringValue(v->text); return true;
    case CellType::Ename:
    case CellType::Vla: out = LispEntityValue(v->entity); return true;
    case CellType::Cons: return PointOf(v, out);
    case CellType::Variant: return v->value && v->value->type != CellType::Safearray && ToHost(v->value, out);
    default: return false;
  }
}

// (getvar name): nil for an unknown variable
Value FnGetvar(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  const std::wstring& name = String(m, a[0]);
  if (!m.host.getVariable) return nullptr;
  return FromHost(m, m.host.getVariable(Upper(name)));
}

// (setvar name value): returns the value
Value FnSetvar(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 2);
  const std::wstring& name = String(m, a[0]);
  LispHostValue value;
  bool typed = a[1] && ToHost(a[1], value);
  if (!typed || !m.host.setVariable || !m.host.setVariable(Upper(name), value))
    Raise(m, L"AutoCAD variable setting rejected: " + QuoteString(name) + L" " + Print(m, a[1], true));
  return a[1];
}

// (getpoint [point] [prompt]): (x y z), nil on Enter; Esc cancels
Value FnGetpoint(Machine& m, const Args& a) {
  CheckArgs(m, a, 0, 2);
  LispPointRequest request;
  for (const auto& v : a) {
    if (!v) continue;
    LispHostValue base;
    if (v->type == CellType::Str) {
      request.prompt = v->text;
    } else if (PointOf(v, base)) {
      request.hasBase = true;
      request.baseX = base.x;
      request.baseY = base.y;
      request.baseZ = base.z;
    } else {
      BadType(m, L"stringp", v);
    }
  }
  LispPointAnswer answer;
  if (m.host.getPoint) {
    answer = m.host.getPoint(request);
  } else {
    answer.status = LispPointAnswer::Status::Enter;
  }
  if (answer.status == LispPointAnswer::Status::Cancel) Raise(m, L"Function cancelled", true);
  if (answer.status == LispPointAnswer::Status::Enter) return nullptr;
  return ListFrom({MakeReal(answer.x), MakeReal(answer.y), MakeReal(answer.z)});
}

// (entlast): the last main entity, nil for an empty drawing
Value FnEntlast(Machine& m, const Args& a) {
  CheckArgs(m, a, 0, 0);
  return MakeEname(m.host.lastEntity ? m.host.lastEntity() : 0);
}

// (entget ename [applications]): the DXF association list, nil for a deleted entity
Value FnEntget(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 2);
  std::uint64_t id = Ename(m, a[0]);
  if (!m.host.entityGroups) return nullptr;
  Args groups;
  for (const auto& g : m.host.entityGroups(id)) groups.push_back(Cons(MakeInt(g.code), FromHost(m, g.value)));
  return ListFrom(groups);
}

// (entdel ename): erases the entity and returns its name; nil when it could not
// be erased (already erased, or on a locked layer)
Value FnEntdel(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  std::uint64_t id = Ename(m, a[0]);
  if (!m.host.eraseEntity || !m.host.eraseEntity(id)) return nullptr;
  return a[0];
}

// (command-s [name [arguments ...]]): the command must finish within the call
Value FnCommandS(Machine& m, const Args& a) {
  if (a.empty()) return nullptr;
  std::vector<CommandInput> inputs;
  for (const auto& v : a) {
    if (!v) continue;
    CommandInput input;
    LispHostValue point;
    switch (v->type) {
      case CellType::Str:
        input.kind = CommandInput::Kind::Text;
        input.text = v->text;
        break;
      case CellType::Int:
        input.kind = CommandInput::Kind::Integer;
        input.integer = v->integer;
        break;
      case CellType::Real:
        input.kind = CommandInput::Kind::Real;
        input.real = v->real;
        break;
      case CellType::Ename:
        input.kind = CommandInput::Kind::Entity;
        input.entity = v->entity;
        break;
      case CellType::Cons:
        if (!PointOf(v, point)) BadType(m, L"point", v);
        input.kind = CommandInput::Kind::Point;
        input.x = point.x;
        input.y = point.y;
        input.z = point.z;
        break;
      default:
        BadType(m, L"stringp", v);
    }
    inputs.push_back(input);
  }
  std::wstring failure = m.host.runCommand ? m.host.runCommand(inputs) : L"Unknown command";
  if (!failure.empty()) Raise(m, failure);
  return nullptr;
}

// (vl-load-com): makes the vla- and vlax- functions available
Value FnVlLoadCom(Machine& m, const Args& a) {
  CheckArgs(m, a, 0, 0);
  m.comLoaded = true;
  DefineActiveXConstants(m);
  return nullptr;
}

void RequireCom(Machine& m, const wchar_t* name) {
  if (!m.comLoaded) Raise(m, std::wstring(L"no function definition: ") + name);
}

// (vlax-ename->vla-object ename)
Value FnEnameToVla(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-ENAME->VLA-OBJECT");
  CheckArgs(m, a, 1, 1);
  auto c = std::make_shared<Cell>();
  c->type = CellType::Vla;
  c->entity = Ename(m, a[0]);
  return c;
}

// (vlax-vla-object->ename object)
Value FnVlaToEname(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-VLA-OBJECT->ENAME");
  CheckArgs(m, a, 1, 1);
  if (!a[0] || a[0]->type != CellType::Vla) BadType(m, L"VLA-OBJECT", a[0]);
  return MakeEname(a[0]->entity);
}

// (vla-get-Property object) (vla-put-Property object value)
Value VlaProperty(Machine& m, const std::wstring& name, const Args& a) {
  if (IsVlaMethodName(name)) return VlaMethod(m, name, a);
  bool put = name.rfind(L"VLA-PUT-", 0) == 0;
  CheckArgs(m, a, put ? 2 : 1, put ? 2 : 1);
  if (!a[0] || a[0]->type != CellType::Vla) BadType(m, L"VLA-OBJECT", a[0]);
  std::wstring property = name.substr(8);
  Value own;
  if (NonEntityProperty(m, a[0], property, put, &own)) return own;
  if (put) {
    LispHostValue value;
    if (!ToHost(a[1], value)) BadType(m, L"variantp", a[1]);
    std::wstring failure = m.host.putProperty ? m.host.putProperty(a[0]->entity, property, value)
                                              : L"ActiveX Server returned the error: unknown name: " + property;
    if (!failure.empty()) Raise(m, failure);
    return nullptr;
  }
  LispHostValue value;
  std::wstring failure = m.host.getProperty ? m.host.getProperty(a[0]->entity, property, value)
                                            : L"ActiveX Server returned the error: unknown name: " + property;
  if (!failure.empty()) Raise(m, failure);
  return FromHost(m, value);
}

}  // namespace simlisp
