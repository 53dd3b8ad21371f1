// The stand-in CAD's AutoLISP interpreter. Raising AutoLISP errors, *error*, and the
// checks of built-in arguments.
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

// =======================================================================================
// Errors
// =======================================================================================


// Runs the user's *error* (or prints the message when there is none).
void RunErrorHandler(Machine& m, const std::wstring& message) {
  Value handler = m.errorSymbol->value;
  if (!handler) {
    Output(m, L"; error: " + message + L"\n");
    return;
  }
  m.inHandler = true;
  m.depthLimit = kMaxEvalDepth + kHandlerDepth;  // room for the handler after a stack overflow
  try {
    CallFunction(m, handler, {MakeStr(message)});
  } catch (const LispThrow&) {
    // an error inside *error* has been printed; the command ends all the same
  }
  m.depthLimit = kMaxEvalDepth;
  m.inHandler = false;
}

// Raises an AutoLISP error: *error* runs here, with every binding still in place, unless
// vl-catch-all-apply traps it or *push-error-using-command* asked for globals only.
[[noreturn]] void Raise(Machine& m, const std::wstring& message, bool cancelled) {
  LispThrow error{message, cancelled, false};
  if (m.catchDepth == 0) {
    if (m.inHandler) {
      Output(m, L"; error: " + message + L"\n");
      error.handled = true;
    } else if (!m.handlerUsesGlobals) {
      RunErrorHandler(m, message);
      error.handled = true;
    }
  }
  throw error;
}

// The one argument-count check of every built-in function.
void CheckArgs(Machine& m, const Args& args, std::size_t least, std::size_t most) {
  if (args.size() < least) Raise(m, L"too few arguments");
  if (args.size() > most) Raise(m, L"too many arguments");
}

// "bad argument type: numberp: nil", "bad argument type: stringp 1": AutoLISP writes a
// colon after numberp and fixnump only.
[[noreturn]] void BadType(Machine& m, const wchar_t* predicate, const Value& v) {
  std::wstring p = predicate;
  std::wstring sep = (p == L"numberp" || p == L"fixnump") ? L": " : L" ";
  Raise(m, L"bad argument type: " + p + sep + Print(m, v, true));
}

const Value& Number(Machine& m, const Value& v) {
  if (!IsNumber(v)) BadType(m, L"numberp", v);
  return v;
}

std::int32_t Integer(Machine& m, const Value& v) {
  if (!v || v->type != CellType::Int) BadType(m, L"fixnump", v);
  return v->integer;
}

const std::wstring& String(Machine& m, const Value& v) {
  if (!v || v->type != CellType::Str) BadType(m, L"stringp", v);
  return v->text;
}

const Value& ListArg(Machine& m, const Value& v) {
  if (!IsList(v)) BadType(m, L"listp", v);
  return v;
}

std::uint64_t Ename(Machine& m, const Value& v) {
  if (!v || v->type != CellType::Ename) BadType(m, L"lentityp", v);
  return v->entity;
}

}  // namespace simlisp
