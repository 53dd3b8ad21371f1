// The stand-in CAD's AutoLISP interpreter. Special forms: quote, setq, if, cond, while,
// defun ...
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
// Special forms (arguments unevaluated; `form` is the whole call)
// =======================================================================================

Args FormArgs(const Value& form) { return VectorFrom(form->cdr); }

// (quote expr)
Value SpQuote(Machine& m, const Value& form) {
  Args a = FormArgs(form);
  CheckArgs(m, a, 1, 1);
  return a[0];
}

// (function symbol-or-lambda)
Value SpFunction(Machine& m, const Value& form) {
  Args a = FormArgs(form);
  CheckArgs(m, a, 1, 1);
  if (IsCons(a[0]) && a[0]->car == m.lambda) return ResolveFunction(m, a[0]);
  return a[0];
}

// (setq sym expr [sym expr] ...)
Value SpSetq(Machine& m, const Value& form) {
  Args a = FormArgs(form);
  if (a.empty() || a.size() % 2 != 0) Raise(m, L"too few arguments");
  Value result;
  for (std::size_t i = 0; i < a.size(); i += 2) {
    if (!a[i] || a[i]->type != CellType::Sym || a[i] == m.t) BadType(m, L"symbolp", a[i]);
    result = Eval(m, a[i + 1]);
    a[i]->value = result;
  }
  return result;
}

// (if test then [else])
Value SpIf(Machine& m, const Value& form) {
  Args a = FormArgs(form);
  CheckArgs(m, a, 2, 3);
  if (Eval(m, a[0])) return Eval(m, a[1]);
  return a.size() == 3 ? Eval(m, a[2]) : nullptr;
}

// (cond (test body...) ...): the value of the last expression of the first true clause
Value SpCond(Machine& m, const Value& form) {
  for (Value p = form->cdr; IsCons(p); p = p->cdr) {
    const Value& clause = p->car;
    if (!IsCons(clause)) BadType(m, L"listp", clause);
    Value test = Eval(m, clause->car);
    if (test) return clause->cdr ? Progn(m, clause->cdr) : test;
  }
  return nullptr;
}

// (while test body...): the last value of the body, nil when it never ran
Value SpWhile(Machine& m, const Value& form) {
  if (!IsCons(form->cdr)) Raise(m, L"too few arguments");
  Value result;
  while (Eval(m, form->cdr->car)) result = Progn(m, form->cdr->cdr);
  return result;
}

// (repeat count body...)
Value SpRepeat(Machine& m, const Value& form) {
  if (!IsCons(form->cdr)) Raise(m, L"too few arguments");
  std::int32_t count = Integer(m, Eval(m, form->cdr->car));
  Value result;
  for (std::int32_t i = 0; i < count; ++i) result = Progn(m, form->cdr->cdr);
  return result;
}

// (progn body...)
Value SpProgn(Machine& m, const Value& form) { return Progn(m, form->cdr); }

// (foreach name list body...): name is bound to each element in turn
Value SpForeach(Machine& m, const Value& form) {
  Args a = FormArgs(form);
  CheckArgs(m, a, 2, kAny);
  if (!a[0] || a[0]->type != CellType::Sym) BadType(m, L"symbolp", a[0]);
  Value list = ListArg(m, Eval(m, a[1]));
  BindingGuard guard;
  guard.Bind(a[0], nullptr);
  Value result;
  for (Value p = list; IsCons(p); p = p->cdr) {
    a[0]->value = p->car;
    result = Progn(m, form->cdr->cdr->cdr);
  }
  return result;
}

// (and expr...)
Value SpAnd(Machine& m, const Value& form) {
  for (Value p = form->cdr; IsCons(p); p = p->cdr)
    if (!Eval(m, p->car)) return nullptr;
  return m.t;
}

// (or expr...)
Value SpOr(Machine& m, const Value& form) {
  for (Value p = form->cdr; IsCons(p); p = p->cdr)
    if (Eval(m, p->car)) return m.t;
  return nullptr;
}

// (lambda (args [/ locals]) body...)
Value SpLambda(Machine& m, const Value& form) {
  if (!IsCons(form->cdr)) Raise(m, L"too few arguments");
  return MakeLambda(m, form->cdr->car, form->cdr->cdr, L"");
}

// (defun name (args [/ locals]) body...): returns the name; c:NAME defines the command NAME
Value SpDefun(Machine& m, const Value& form) {
  Args a = FormArgs(form);
  CheckArgs(m, a, 2, kAny);
  if (!a[0] || a[0]->type != CellType::Sym || a[0] == m.t) BadType(m, L"symbolp", a[0]);
  a[0]->value = MakeLambda(m, a[1], form->cdr->cdr->cdr, a[0]->text);
  return a[0];
}

}  // namespace simlisp
