// The stand-in CAD's AutoLISP interpreter. The evaluator: function calls, dynamic binding,
// nesting limits.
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
// Evaluator
// =======================================================================================

Value MakeLambda(Machine& m, const Value& lambdaList, const Value& body, const std::wstring& name) {
  if (!IsList(lambdaList)) BadType(m, L"listp", lambdaList);
  auto c = std::make_shared<Cell>();
  c->type = CellType::Usubr;
  c->car = lambdaList;
  c->cdr = body;
  c->text = name;
  return c;
}

Value Progn(Machine& m, const Value& body) {
  Value result;
  for (Value p = body; IsCons(p); p = p->cdr) result = Eval(m, p->car);
  return result;
}

// Calls a function defined by defun or lambda: arguments, then "/" and the locals, which
// start as nil; all of them get their outer values back at the end.
Value CallUser(Machine& m, const Value& fn, const Args& args) {
  BindingGuard guard;
  std::vector<Value> params, locals;
  bool inLocals = false;
  for (Value p = fn->car; IsCons(p); p = p->cdr) {
    const Value& s = p->car;
    if (!s || s->type != CellType::Sym) BadType(m, L"symbolp", s);
    if (s == m.slash) {
      inLocals = true;
      continue;
    }
    (inLocals ? locals : params).push_back(s);
  }
  if (args.size() < params.size()) Raise(m, L"too few arguments");
  if (args.size() > params.size()) Raise(m, L"too many arguments");
  for (std::size_t i = 0; i < params.size(); ++i) guard.Bind(params[i], args[i]);
  for (const auto& s : locals) guard.Bind(s, nullptr);
  return Progn(m, fn->cdr);
}

// The function a value stands for: a symbol's function, a (lambda ...) list, or itself.
Value ResolveFunction(Machine& m, const Value& fn) {
  Value f = fn;
  if (f && f->type == CellType::Sym) f = f->value;
  if (IsCons(f) && f->car == m.lambda) {
    Value rest = f->cdr;
    f = MakeLambda(m, IsCons(rest) ? rest->car : nullptr, IsCons(rest) ? rest->cdr : nullptr, L"");
  }
  return f;
}


// vla-get-<Property> / vla-put-<Property> exist once vl-load-com has run.
bool IsVlaPropertyName(Machine& m, const std::wstring& name) {
  return m.comLoaded && (name.rfind(L"VLA-GET-", 0) == 0 || name.rfind(L"VLA-PUT-", 0) == 0 ||
                         IsVlaMethodName(name));
}

Value CallFunction(Machine& m, const Value& fnValue, const Args& args) {
  Value fn = ResolveFunction(m, fnValue);
  if (fn && fn->type == CellType::Subr) return fn->builtin(m, args);
  if (fn && fn->type == CellType::Usubr) return CallUser(m, fn, args);
  if (fn && fn->type == CellType::Special) {
    // (apply 'and ...) and the like: call the form with quoted arguments
    Args quoted;
    for (const auto& a : args) quoted.push_back(Cons(m.quote, Cons(a, nullptr)));
    return fn->special(m, Cons(fn, ListFrom(quoted)));
  }
  if (fnValue && fnValue->type == CellType::Sym && !fn) {
    if (IsVlaPropertyName(m, fnValue->text)) return VlaProperty(m, fnValue->text, args);
    Raise(m, L"no function definition: " + fnValue->text);
  }
  Raise(m, L"bad function: " + Print(m, fnValue, true));
}

Value Eval(Machine& m, const Value& x) {
  if (!x) return nullptr;
  if (x->type == CellType::Sym) return x == m.t ? m.t : x->value;
  if (x->type != CellType::Cons) return x;
  DepthGuard depth(m);
  const Value& head = x->car;
  Value fn;
  if (head && head->type == CellType::Sym) {
    fn = head->value;
    if (!fn) {
      if (IsVlaPropertyName(m, head->text)) {
        Args args;
        for (Value p = x->cdr; IsCons(p); p = p->cdr) args.push_back(Eval(m, p->car));
        return VlaProperty(m, head->text, args);
      }
      Raise(m, L"no function definition: " + head->text);
    }
  } else if (IsCons(head)) {
    fn = head->car == m.lambda ? head : Eval(m, head);
  } else {
    Raise(m, L"bad function: " + Print(m, head, true));
  }
  if (fn && fn->type == CellType::Special) return fn->special(m, x);
  Args args;
  for (Value p = x->cdr; IsCons(p); p = p->cdr) args.push_back(Eval(m, p->car));
  if (fn && (fn->type == CellType::Subr || fn->type == CellType::Usubr || IsCons(fn)))
    return CallFunction(m, fn, args);
  Raise(m, L"bad function: " + Print(m, fn, true));
}

}  // namespace simlisp
