// The stand-in CAD's AutoLISP interpreter. The ActiveX side of Visual LISP that multileader
// code needs: the application, document and model-space objects, safearrays and variants,
// vla-AddMLeader, and trans.
#include "simcad/lisp/lisp_internal.h"
#include "simcad/lisp/builtins.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simlisp {

namespace {

// Visual LISP's variant type codes.
const int kVbEmpty = 0, kVbInteger = 2, kVbLong = 3, kVbDouble = 5, kVbString = 8,
          kVbObject = 9, kVbBoolean = 11, kVbVariant = 12, kVbArray = 8192;

Value MakeObject(const std::wstring& kind) {
  auto c = std::make_shared<Cell>();
  c->type = CellType::Vla;
  c->text = kind;
  return c;
}

const wchar_t kNoCoercion[] = L"lisp value has no coercion to VARIANT with this type:  ";

// A value checked against a safearray's element type.
Value ElementFor(Machine& m, int vartype, const Value& v) {
  switch (vartype) {
    case kVbDouble:
      if (!IsNumber(v)) Raise(m, kNoCoercion + Print(m, v, true));
      return MakeReal(NumberOf(v));
    case kVbInteger:
    case kVbLong:
      if (!v || v->type != CellType::Int) Raise(m, kNoCoercion + Print(m, v, true));
      return v;
    case kVbString:
      if (!v || v->type != CellType::Str) Raise(m, kNoCoercion + Print(m, v, true));
      return v;
    default: return v;
  }
}

Value MakeSafearray(int vartype, std::int32_t lower, std::size_t count) {
  auto c = std::make_shared<Cell>();
  c->type = CellType::Safearray;
  c->vartype = vartype;
  c->integer = lower;
  Value initial = vartype == kVbDouble ? MakeReal(0) : vartype == kVbInteger || vartype == kVbLong ? MakeInt(0)
                  : vartype == kVbString ? MakeStr(L"") : nullptr;
  c->items.assign(count, initial);
  return c;
}

Value MakeVariant(const Value& value, int vartype) {
  auto c = std::make_shared<Cell>();
  c->type = CellType::Variant;
  c->value = value;
  c->vartype = vartype;
  return c;
}

// The variant type Visual LISP gives a value made into a variant without a type.
int DefaultVariantType(const Value& v) {
  if (!v) return kVbEmpty;
  switch (v->type) {
    case CellType::Int: return kVbLong;
    case CellType::Real: return kVbDouble;
    case CellType::Str: return kVbString;
    case CellType::Vla: return kVbObject;
    case CellType::Safearray: return kVbArray + v->vartype;
    case CellType::Variant: return v->vartype;
    default: return -1;
  }
}

const Value& SafearrayArg(Machine& m, const Value& v) {
  if (!v || v->type != CellType::Safearray) BadType(m, L"safearrayp", v);
  return v;
}

}  // namespace

Value VariantValue(const Value& v) {
  Value x = v;
  while (x && x->type == CellType::Variant) x = x->value;
  return x;
}

bool IsVlaMethodName(const std::wstring& name) { return name == L"VLA-ADDMLEADER"; }

bool NonEntityProperty(Machine& m, const Value& object, const std::wstring& property, bool put,
                       Value* result) {
  const std::wstring& kind = object->text;
  if (kind.empty()) return false;
  *result = nullptr;
  if (!put && property == L"APPLICATION") *result = MakeObject(L"APPLICATION");
  else if (!put && kind == L"APPLICATION" && property == L"ACTIVEDOCUMENT") *result = MakeObject(L"DOCUMENT");
  else if (!put && kind == L"DOCUMENT" && property == L"MODELSPACE") *result = MakeObject(L"MODELSPACE");
  else Raise(m, L"ActiveX Server returned the error: unknown name: " + property);
  return true;
}

// (vla-AddMLeader space points leaderLineIndex): the new multileader's object. The points are
// a variant of (or a bare) safearray of doubles, x y z per point, in the WCS. The index is an
// integer, or a quoted symbol that is set to 0 (the one leader line's index).
Value VlaMethod(Machine& m, const std::wstring& name, const Args& a) {
  CheckArgs(m, a, 3, 3);
  (void)name;
  if (!a[0] || a[0]->type != CellType::Vla) BadType(m, L"VLA-OBJECT", a[0]);
  if (a[0]->text != L"MODELSPACE") Raise(m, L"ActiveX Server returned the error: unknown name: AddMLeader");
  Value points = VariantValue(a[1]);
  if (!points || points->type != CellType::Safearray) Raise(m, kNoCoercion + Print(m, a[1], true));
  std::vector<double> wcs;
  for (const Value& item : points->items) {
    Value number = VariantValue(item);
    if (!IsNumber(number)) Raise(m, kNoCoercion + Print(m, a[1], true));
    wcs.push_back(NumberOf(number));
  }
  Value index = a[2];
  bool outSymbol = index && index->type == CellType::Sym;
  if (!outSymbol && (!index || index->type != CellType::Int)) Raise(m, kNoCoercion + Print(m, index, true));
  if (wcs.size() < 6 || wcs.size() % 3 != 0)
    Raise(m, L"ActiveX Server returned an error: The parameter is incorrect");
  std::uint64_t id = 0;
  std::wstring failure = m.host.addMLeader ? m.host.addMLeader(wcs, id)
                                           : std::wstring(L"ActiveX Server returned the error: unknown name: AddMLeader");
  if (!failure.empty()) Raise(m, failure);
  if (outSymbol && index != m.t) index->value = MakeInt(0);
  auto c = std::make_shared<Cell>();
  c->type = CellType::Vla;
  c->entity = id;
  return c;
}

// (vlax-get-acad-object)
Value FnVlaxGetAcadObject(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-GET-ACAD-OBJECT");
  CheckArgs(m, a, 0, 0);
  return MakeObject(L"APPLICATION");
}

// (vlax-make-safearray type '(lower . upper)): one dimension only
Value FnVlaxMakeSafearray(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-MAKE-SAFEARRAY");
  CheckArgs(m, a, 2, 2);
  std::int32_t type = Integer(m, a[0]);
  if (type != kVbInteger && type != kVbLong && type != kVbDouble && type != kVbString && type != kVbObject &&
      type != kVbBoolean && type != kVbVariant)
    Raise(m, L"bad argument value: " + Print(m, a[0], true));
  const Value& bounds = a[1];
  if (!IsCons(bounds) || !bounds->car || bounds->car->type != CellType::Int || !bounds->cdr ||
      bounds->cdr->type != CellType::Int)
    BadType(m, L"consp", bounds);
  std::int32_t lower = bounds->car->integer, upper = bounds->cdr->integer;
  if (upper < lower || upper - lower > 1000000) Raise(m, L"bad argument value: " + Print(m, bounds, true));
  return MakeSafearray(type, lower, static_cast<std::size_t>(upper - lower + 1));
}

// (vlax-safearray-fill array list): the array, filled from its first element
Value FnVlaxSafearrayFill(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-SAFEARRAY-FILL");
  CheckArgs(m, a, 2, 2);
  const Value& array = SafearrayArg(m, a[0]);
  Args values = VectorFrom(ListArg(m, a[1]));
  if (values.size() > array->items.size()) Raise(m, L"Too many elements");
  for (std::size_t i = 0; i < values.size(); ++i) array->items[i] = ElementFor(m, array->vartype, values[i]);
  return array;
}

// (vlax-safearray->list array)
Value FnVlaxSafearrayToList(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-SAFEARRAY->LIST");
  CheckArgs(m, a, 1, 1);
  return ListFrom(SafearrayArg(m, a[0])->items);
}

// (vlax-make-variant [value [type]])
Value FnVlaxMakeVariant(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-MAKE-VARIANT");
  CheckArgs(m, a, 0, 2);
  Value value = a.empty() ? nullptr : a[0];
  int type = DefaultVariantType(value);
  if (a.size() == 2) type = Integer(m, a[1]);
  if (type < 0) Raise(m, kNoCoercion + Print(m, value, true));
  if (value && value->type == CellType::Variant) value = VariantValue(value);
  return MakeVariant(value, type);
}

// (vlax-variant-value variant) (vlax-variant-type variant)
Value FnVlaxVariantValue(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-VARIANT-VALUE");
  CheckArgs(m, a, 1, 1);
  if (!a[0] || a[0]->type != CellType::Variant) BadType(m, L"variantp", a[0]);
  return a[0]->value;
}
Value FnVlaxVariantType(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-VARIANT-TYPE");
  CheckArgs(m, a, 1, 1);
  if (!a[0] || a[0]->type != CellType::Variant) BadType(m, L"variantp", a[0]);
  return MakeInt(a[0]->vartype);
}

// (vlax-3d-point list) (vlax-3d-point x y [z]): a variant holding a safearray of three doubles
Value FnVlax3dPoint(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-3D-POINT");
  CheckArgs(m, a, 1, 3);
  Args xyz = a.size() == 1 ? VectorFrom(ListArg(m, a[0])) : a;
  if (xyz.size() < 2 || xyz.size() > 3) Raise(m, L"bad argument value: " + Print(m, a[0], true));
  Value array = MakeSafearray(kVbDouble, 0, 3);
  for (std::size_t i = 0; i < xyz.size(); ++i) array->items[i] = MakeReal(NumberOf(Number(m, xyz[i])));
  return MakeVariant(array, kVbArray + kVbDouble);
}

// (trans point from to [displacement]): between the WCS (0, an entity name, or the extrusion
// (0 0 1)) and the current UCS (1); the display coordinate systems (2, 3) are refused.
Value FnTrans(Machine& m, const Args& a) {
  CheckArgs(m, a, 3, 4);
  Args xyz = VectorFrom(ListArg(m, a[0]));
  if (!IsCons(a[0]) || xyz.size() < 2 || xyz.size() > 3) BadType(m, L"point", a[0]);
  double p[3] = {0, 0, 0};
  for (std::size_t i = 0; i < xyz.size(); ++i) p[i] = NumberOf(Number(m, xyz[i]));
  auto system = [&](const Value& code) -> int {
    if (code && code->type == CellType::Int && (code->integer == 0 || code->integer == 1)) return code->integer;
    if (code && code->type == CellType::Ename) return 0;
    if (IsCons(code)) {
      Args normal = VectorFrom(code);
      if (normal.size() == 3 && IsNumber(normal[0]) && IsNumber(normal[1]) && IsNumber(normal[2]) &&
          NumberOf(normal[0]) == 0 && NumberOf(normal[1]) == 0 && NumberOf(normal[2]) > 0)
        return 0;
    }
    Raise(m, L"bad argument value: " + Print(m, code, true));
  };
  int from = system(a[1]), to = system(a[2]);
  bool displacement = a.size() == 4 && a[3];
  double origin[3] = {0, 0, 0};
  if (m.host.ucsOrigin && !displacement) {
    LispHostValue o = m.host.ucsOrigin();
    origin[0] = o.x;
    origin[1] = o.y;
    origin[2] = o.z;
  }
  for (int i = 0; i < 3; ++i) {
    if (from == 1) p[i] += origin[i];  // UCS to WCS
    if (to == 1) p[i] -= origin[i];    // WCS to UCS
  }
  return ListFrom({MakeReal(p[0]), MakeReal(p[1]), MakeReal(p[2])});
}

// (vlax-get-property object 'Name) (vlax-put-property object 'Name value): as vla-get-Name and
// vla-put-Name; the name a symbol or a string.
Value PropertyCall(Machine& m, const Args& a, bool put) {
  CheckArgs(m, a, put ? 3 : 2, put ? 3 : 2);
  const Value& name = a[1];
  if (!name || (name->type != CellType::Sym && name->type != CellType::Str)) BadType(m, L"symbolp", name);
  Args call{a[0]};
  if (put) call.push_back(a[2]);
  return VlaProperty(m, (put ? L"VLA-PUT-" : L"VLA-GET-") + Upper(name->text), call);
}
Value FnVlaxGetProperty(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-GET-PROPERTY");
  return PropertyCall(m, a, false);
}
Value FnVlaxPutProperty(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-PUT-PROPERTY");
  return PropertyCall(m, a, true);
}

// (vlax-release-object object): nothing to release here
Value FnVlaxReleaseObject(Machine& m, const Args& a) {
  RequireCom(m, L"VLAX-RELEASE-OBJECT");
  CheckArgs(m, a, 1, 1);
  if (!a[0] || a[0]->type != CellType::Vla) BadType(m, L"VLA-OBJECT", a[0]);
  return nullptr;
}

// vl-load-com also defines the constants of the variant types and of multileader contents.
void DefineActiveXConstants(Machine& m) {
  const std::pair<const wchar_t*, int> kConstants[] = {
      {L"VLAX-VBEMPTY", kVbEmpty}, {L"VLAX-VBNULL", 1}, {L"VLAX-VBINTEGER", kVbInteger},
      {L"VLAX-VBLONG", kVbLong}, {L"VLAX-VBSINGLE", 4}, {L"VLAX-VBDOUBLE", kVbDouble},
      {L"VLAX-VBSTRING", kVbString}, {L"VLAX-VBOBJECT", kVbObject}, {L"VLAX-VBBOOLEAN", kVbBoolean},
      {L"VLAX-VBVARIANT", kVbVariant}, {L"VLAX-VBARRAY", kVbArray},
      {L"ACNONECONTENT", 0}, {L"ACBLOCKCONTENT", 1}, {L"ACMTEXTCONTENT", 2}, {L"ACTOLERANCECONTENT", 3},
  };
  for (const auto& constant : kConstants) Intern(m, constant.first)->value = MakeInt(constant.second);
}

}  // namespace simlisp
