// The stand-in CAD's AutoLISP interpreter. Built-in functions for control and errors.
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
// Built-in functions: control and errors
// =======================================================================================

// (exit) (quit)
Value FnExit(Machine& m, const Args& a) {
  CheckArgs(m, a, 0, 0);
  Raise(m, L"quit / exit abort");
}

// (vl-catch-all-apply 'function list): the value, or an error object instead of the error
Value FnCatchAllApply(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 2);
  Args callArgs = VectorFrom(ListArg(m, a[1]));
  ++m.catchDepth;
  try {
    Value result = CallFunction(m, a[0], callArgs);
    --m.catchDepth;
    return result;
  } catch (const LispThrow& error) {
    --m.catchDepth;
    if (error.handled) throw;
    auto c = std::make_shared<Cell>();
    c->type = CellType::CatchError;
    c->text = error.message;
    return c;
  }
}

// (vl-catch-all-error-p item) (vl-catch-all-error-message error)
Value FnCatchAllErrorP(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Bool(m, a[0] && a[0]->type == CellType::CatchError);
}
Value FnCatchAllErrorMessage(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  if (!a[0] || a[0]->type != CellType::CatchError) BadType(m, L"vl-catch-all-apply-error-p", a[0]);
  return MakeStr(a[0]->text);
}

// (*push-error-using-stack*) (*push-error-using-command*) (*pop-error-mode*)
Value FnPushErrorUsingStack(Machine& m, const Args& a) {
  CheckArgs(m, a, 0, 0);
  m.handlerUsesGlobals = false;
  return nullptr;
}
Value FnPushErrorUsingCommand(Machine& m, const Args& a) {
  CheckArgs(m, a, 0, 0);
  m.handlerUsesGlobals = true;
  return nullptr;
}

}  // namespace simlisp
