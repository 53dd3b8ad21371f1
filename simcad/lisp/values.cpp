// The stand-in CAD's AutoLISP interpreter. Cells, symbols and the conversions between
// lists and vectors.
#include "simcad/lisp/lisp_internal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace simlisp {

Value MakeInt(std::int32_t n) {
  auto c = std::make_shared<Cell>();
  c->type = CellType::Int;
  c->integer = n;
  return c;
}

Value MakeReal(double d) {
  auto c = std::make_shared<Cell>();
  c->type = CellType::Real;
  c->real = d;
  return c;
}

Value MakeStr(const std::wstring& s) {
  auto c = std::make_shared<Cell>();
  c->type = CellType::Str;
  c->text = s;
  return c;
}

Value Cons(const Value& a, const Value& d) {
  auto c = std::make_shared<Cell>();
  c->type = CellType::Cons;
  c->car = a;
  c->cdr = d;
  return c;
}

Value MakeEname(std::uint64_t id) {
  if (id == 0) return nullptr;
  auto c = std::make_shared<Cell>();
  c->type = CellType::Ename;
  c->entity = id;
  return c;
}

bool IsCons(const Value& v) { return v && v->type == CellType::Cons; }
bool IsNumber(const Value& v) { return v && (v->type == CellType::Int || v->type == CellType::Real); }
bool IsList(const Value& v) { return !v || v->type == CellType::Cons; }
double NumberOf(const Value& v) { return v->type == CellType::Int ? v->integer : v->real; }

std::wstring Upper(const std::wstring& s) {
  std::wstring u = s;
  for (auto& ch : u) ch = static_cast<wchar_t>(std::towupper(ch));
  return u;
}

Value Intern(Machine& m, const std::wstring& name) {
  std::wstring key = Upper(name);
  auto it = m.symbols.find(key);
  if (it != m.symbols.end()) return it->second;
  auto c = std::make_shared<Cell>();
  c->type = CellType::Sym;
  c->text = key;
  m.symbols.emplace(key, c);
  return c;
}

Value ListFrom(const Args& items, const Value& tail) {
  Value list = tail;
  for (auto it = items.rbegin(); it != items.rend(); ++it) list = Cons(*it, list);
  return list;
}

Args VectorFrom(const Value& list) {
  Args items;
  for (Value p = list; IsCons(p); p = p->cdr) items.push_back(p->car);
  return items;
}

Value Bool(Machine& m, bool b) { return b ? m.t : nullptr; }

}  // namespace simlisp
