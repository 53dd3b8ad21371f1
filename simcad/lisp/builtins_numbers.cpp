// The stand-in CAD's AutoLISP interpreter. Built-in functions on numbers, comparisons and
// predicates.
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
// Built-in functions: arithmetic and comparison
// =======================================================================================

bool AnyReal(const Args& a) {
  for (const auto& v : a)
    if (v && v->type == CellType::Real) return true;
  return false;
}

// 32-bit wrap-around, as AutoLISP's integer arithmetic overflows
std::int32_t Wrap(std::int64_t n) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(n)); }

enum class ArithOp { Add, Sub, Mul, Div };

Value Arith(Machine& m, const Args& a, ArithOp op) {
  for (const auto& v : a) Number(m, v);
  if (a.empty()) return MakeInt(0);
  if (AnyReal(a)) {
    double acc = NumberOf(a[0]);
    if (a.size() == 1 && op == ArithOp::Sub) return MakeReal(-acc);
    for (std::size_t i = 1; i < a.size(); ++i) {
      double d = NumberOf(a[i]);
      switch (op) {
        case ArithOp::Add: acc += d; break;
        case ArithOp::Sub: acc -= d; break;
        case ArithOp::Mul: acc *= d; break;
        case ArithOp::Div:
          if (d == 0) Raise(m, L"divide by zero");
          acc /= d;
          break;
      }
    }
    return MakeReal(acc);
  }
  std::int32_t acc = a[0]->integer;
  if (a.size() == 1 && op == ArithOp::Sub) return MakeInt(Wrap(-static_cast<std::int64_t>(acc)));
  for (std::size_t i = 1; i < a.size(); ++i) {
    std::int64_t n = a[i]->integer;
    switch (op) {
      case ArithOp::Add: acc = Wrap(acc + n); break;
      case ArithOp::Sub: acc = Wrap(acc - n); break;
      case ArithOp::Mul: acc = Wrap(static_cast<std::int64_t>(acc) * n); break;
      case ArithOp::Div:
        if (n == 0) Raise(m, L"divide by zero");
        acc = Wrap(static_cast<std::int64_t>(acc) / n);
        break;
    }
  }
  return MakeInt(acc);
}

// (+ [number ...]) (- ...) (* ...) (/ ...): integers stay integers; (/ 7 2) is 3
Value FnAdd(Machine& m, const Args& a) { return Arith(m, a, ArithOp::Add); }
Value FnSub(Machine& m, const Args& a) { return Arith(m, a, ArithOp::Sub); }
Value FnMul(Machine& m, const Args& a) { return Arith(m, a, ArithOp::Mul); }
Value FnDiv(Machine& m, const Args& a) { return Arith(m, a, ArithOp::Div); }

// (1+ number) (1- number)
Value FnInc(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Arith(m, {a[0], MakeInt(1)}, ArithOp::Add);
}
Value FnDec(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Arith(m, {a[0], MakeInt(1)}, ArithOp::Sub);
}

// (rem [number number ...]): remainder with the sign of the dividend
Value FnRem(Machine& m, const Args& a) {
  for (const auto& v : a) Number(m, v);
  if (a.empty()) return MakeInt(0);
  if (AnyReal(a)) {
    double acc = NumberOf(a[0]);
    for (std::size_t i = 1; i < a.size(); ++i) {
      double d = NumberOf(a[i]);
      if (d == 0) Raise(m, L"divide by zero");
      acc = std::fmod(acc, d);
    }
    return MakeReal(acc);
  }
  std::int64_t acc = a[0]->integer;
  for (std::size_t i = 1; i < a.size(); ++i) {
    std::int64_t n = a[i]->integer;
    if (n == 0) Raise(m, L"divide by zero");
    acc = acc % n;
  }
  return MakeInt(Wrap(acc));
}

// (min [number ...]) (max [number ...]): a real when any argument is; (max) is 0
Value MinMax(Machine& m, const Args& a, bool wantMax) {
  for (const auto& v : a) Number(m, v);
  if (a.empty()) return MakeInt(0);
  double best = NumberOf(a[0]);
  for (const auto& v : a) {
    double d = NumberOf(v);
    if (wantMax ? d > best : d < best) best = d;
  }
  return AnyReal(a) ? MakeReal(best) : MakeInt(static_cast<std::int32_t>(best));
}
Value FnMin(Machine& m, const Args& a) { return MinMax(m, a, false); }
Value FnMax(Machine& m, const Args& a) { return MinMax(m, a, true); }

// (abs number)
Value FnAbs(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  Number(m, a[0]);
  if (a[0]->type == CellType::Real) return MakeReal(std::fabs(a[0]->real));
  return MakeInt(Wrap(a[0]->integer < 0 ? -static_cast<std::int64_t>(a[0]->integer) : a[0]->integer));
}

// (fix number) (float number)
Value FnFix(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  Number(m, a[0]);
  if (a[0]->type == CellType::Int) return a[0];
  double t = std::trunc(a[0]->real);
  if (t >= -2147483648.0 && t <= 2147483647.0) return MakeInt(static_cast<std::int32_t>(t));
  return MakeReal(t);
}
Value FnFloat(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return MakeReal(NumberOf(Number(m, a[0])));
}

// (sqrt number)
Value FnSqrt(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  double d = NumberOf(Number(m, a[0]));
  if (d < 0) Raise(m, L"function undefined for argument: " + Print(m, a[0], true));
  return MakeReal(std::sqrt(d));
}

// Compares two numbers or two strings: -1, 0, 1.
int Compare(Machine& m, const Value& x, const Value& y) {
  if (IsNumber(x) && IsNumber(y)) {
    if (x->type == CellType::Int && y->type == CellType::Int)
      return x->integer < y->integer ? -1 : x->integer > y->integer ? 1 : 0;
    double a = NumberOf(x), b = NumberOf(y);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  if (x && y && x->type == CellType::Str && y->type == CellType::Str)
    return x->text < y->text ? -1 : x->text > y->text ? 1 : 0;
  bool xComparable = IsNumber(x) || (x && x->type == CellType::Str);
  BadType(m, L"numberp", xComparable ? y : x);
}

// Equality of = and /=: numbers by value, strings by text, anything else by identity.
bool SameValue(const Value& x, const Value& y) {
  if (IsNumber(x) && IsNumber(y)) return NumberOf(x) == NumberOf(y);
  if (x && y && x->type == CellType::Str && y->type == CellType::Str) return x->text == y->text;
  if (x && y && x->type == y->type && (x->type == CellType::Ename || x->type == CellType::Vla))
    return x->entity == y->entity && x->text == y->text;
  return x == y;
}

// (= a b ...) (/= a b ...) (< a b ...) (<= ...) (> ...) (>= ...)
Value FnNumEq(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, kAny);
  for (std::size_t i = 1; i < a.size(); ++i)
    if (!SameValue(a[i - 1], a[i])) return nullptr;
  return m.t;
}
Value FnNumNe(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, kAny);
  for (std::size_t i = 1; i < a.size(); ++i)
    if (SameValue(a[i - 1], a[i])) return nullptr;
  return m.t;
}
Value Ordered(Machine& m, const Args& a, bool (*holds)(int)) {
  CheckArgs(m, a, 1, kAny);
  bool result = true;
  for (std::size_t i = 1; i < a.size(); ++i)
    if (!holds(Compare(m, a[i - 1], a[i]))) result = false;
  return Bool(m, result);
}
Value FnLt(Machine& m, const Args& a) { return Ordered(m, a, [](int c) { return c < 0; }); }
Value FnLe(Machine& m, const Args& a) { return Ordered(m, a, [](int c) { return c <= 0; }); }
Value FnGt(Machine& m, const Args& a) { return Ordered(m, a, [](int c) { return c > 0; }); }
Value FnGe(Machine& m, const Args& a) { return Ordered(m, a, [](int c) { return c >= 0; }); }

// Structural equality; numbers within `fuzz` of each other, also inside lists.
bool Equal(const Value& x, const Value& y, double fuzz) {
  Value a = x, b = y;
  while (IsCons(a) && IsCons(b)) {  // along the list, element by element
    if (!Equal(a->car, b->car, fuzz)) return false;
    a = a->cdr;
    b = b->cdr;
  }
  if (IsNumber(a) && IsNumber(b)) return std::fabs(NumberOf(a) - NumberOf(b)) <= fuzz;
  return SameValue(a, b);
}

// (equal a b [fuzz])
Value FnEqual(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 3);
  double fuzz = a.size() == 3 ? NumberOf(Number(m, a[2])) : 0.0;
  return Bool(m, Equal(a[0], a[1], fuzz));
}

// (eq a b): the same object (numbers and entity names compare by value)
Value FnEq(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 2);
  const Value &x = a[0], &y = a[1];
  if (x && y && x->type == y->type && x->type != CellType::Str && x->type != CellType::Cons)
    return Bool(m, SameValue(x, y));
  return Bool(m, x == y);
}

// (not item) (null item)
Value FnNot(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Bool(m, !a[0]);
}

// (zerop n) (minusp n) (numberp x) (listp x) (atom x) (boundp sym)
Value FnZerop(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Bool(m, NumberOf(Number(m, a[0])) == 0);
}
Value FnMinusp(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Bool(m, NumberOf(Number(m, a[0])) < 0);
}
Value FnNumberp(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Bool(m, IsNumber(a[0]));
}
Value FnListp(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Bool(m, IsList(a[0]));
}
Value FnAtom(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Bool(m, !IsCons(a[0]));
}
Value FnBoundp(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  if (!a[0]) return nullptr;
  if (a[0]->type != CellType::Sym) BadType(m, L"symbolp", a[0]);
  return Bool(m, a[0] == m.t || a[0]->value != nullptr);
}

// (type item)
Value FnType(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  if (!a[0]) return nullptr;
  switch (a[0]->type) {
    case CellType::Int: return Intern(m, L"INT");
    case CellType::Real: return Intern(m, L"REAL");
    case CellType::Str: return Intern(m, L"STR");
    case CellType::Sym: return Intern(m, L"SYM");
    case CellType::Cons: return Intern(m, L"LIST");
    case CellType::Subr:
    case CellType::Special: return Intern(m, L"SUBR");
    case CellType::Usubr: return Intern(m, L"USUBR");
    case CellType::Ename: return Intern(m, L"ENAME");
    case CellType::Vla: return Intern(m, L"VLA-OBJECT");
    case CellType::File: return Intern(m, L"FILE");
    case CellType::CatchError: return Intern(m, L"VL-CATCH-ALL-APPLY-ERROR");
    case CellType::Safearray: return Intern(m, L"SAFEARRAY");
    case CellType::Variant: return Intern(m, L"VARIANT");
  }
  return nullptr;
}

}  // namespace simlisp
