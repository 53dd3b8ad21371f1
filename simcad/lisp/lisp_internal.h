// The AutoLISP interpreter's inner parts shared by its source files: cells, the machine,
// the reader's state and the helpers every part calls. Not for use outside simcad/lisp.
#pragma once

#include "simcad/lisp/lisp_host.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct LispMachine;

namespace simlisp {

// =======================================================================================
// Cells
// =======================================================================================

enum class CellType { Int, Real, Str, Sym, Cons, Subr, Special, Usubr, Ename, Vla, File, CatchError,
                      Safearray, Variant };

struct Cell;
using Value = std::shared_ptr<Cell>;
using Args = std::vector<Value>;
using BuiltinFn = Value (*)(LispMachine&, const Args&);
using SpecialFn = Value (*)(LispMachine&, const Value& form);

struct Cell {
  CellType type = CellType::Int;
  std::int32_t integer = 0;     // Int; File: host handle
  double real = 0;              // Real
  std::wstring text;            // Str; Sym: upper-case name; Subr/Usubr: name; File: path
  Value car, cdr;               // Cons; Usubr: lambda list and body
  Value value;                  // Sym: current binding
  BuiltinFn builtin = nullptr;  // Subr
  SpecialFn special = nullptr;  // Special (arguments not evaluated)
  std::uint64_t entity = 0;     // Ename, Vla: object id
  // Vla: `text` names an object that is no entity ("APPLICATION", "DOCUMENT", "MODELSPACE");
  // "" for an entity. Safearray: `items` from lower bound `integer`, element type `vartype`.
  // Variant: `value` holds the value, `vartype` its type (8192 + element type for an array).
  std::vector<std::shared_ptr<Cell>> items;
  int vartype = 0;

  // unlinks a long cdr chain one cell at a time, so freeing a long list needs no deep stack
  ~Cell() {
    Value next = std::move(cdr);
    while (next && next.use_count() == 1) {
      Value after = std::move(next->cdr);
      next = std::move(after);
    }
  }
};

// Unwinds the evaluation after an error; *error* has already run unless `handled` is false.
struct LispThrow {
  std::wstring message;
  bool cancelled = false;
  bool handled = false;
};

// Unwinds the reader at the end of the text inside an unfinished form.
struct LispIncomplete {};
}  // namespace simlisp

struct LispMachine {
  LispHost host;
  std::unordered_map<std::wstring, simlisp::Value> symbols;  // upper-case name -> symbol
  simlisp::Value t, quote, lambda, slash, errorSymbol;
  simlisp::Value quietSymbol;              // what (princ) returns: prints as nothing
  bool comLoaded = false;         // vl-load-com was called: vla- functions exist
  int busy = 0;                   // evaluations in progress
  bool inHandler = false;         // *error* is running
  int catchDepth = 0;             // vl-catch-all-apply in progress
  bool handlerUsesGlobals = false;  // *push-error-using-command*: handler after unwinding
  int depth = 0;                  // nesting of Eval, against stack exhaustion
  int depthLimit = 0;             // the allowed nesting (raised while *error* runs)
};

namespace simlisp {

using Machine = LispMachine;
const int kMaxEvalDepth = 600;  // well below a 1 MB thread stack
const int kHandlerDepth = 100;  // extra nesting allowed to *error*
const std::size_t kAny = static_cast<std::size_t>(-1);  // no upper limit of arguments

struct Reader {
  Machine* machine;  // null: only find where forms end
  const std::wstring& text;
  std::size_t pos;
  int depth = 0;     // open lists
};

// Unwinds the reader at a list nested deeper than kMaxReadDepth.
struct LispTooDeep {};
const int kMaxReadDepth = 1000;

Value MakeInt(std::int32_t n);
Value MakeReal(double d);
Value MakeStr(const std::wstring& s);
Value Cons(const Value& a, const Value& d);
Value MakeEname(std::uint64_t id);
bool IsCons(const Value& v);
bool IsNumber(const Value& v);
bool IsList(const Value& v);
double NumberOf(const Value& v);
std::wstring Upper(const std::wstring& s);
Value Intern(Machine& m, const std::wstring& name);
Value ListFrom(const Args& items, const Value& tail = nullptr);
Args VectorFrom(const Value& list);
Value Bool(Machine& m, bool b);
std::wstring QuoteString(const std::wstring& s);
std::wstring Print(Machine& m, const Value& v, bool escape);
void Output(Machine& m, const std::wstring& text);
void RunErrorHandler(Machine& m, const std::wstring& message);
[[noreturn]] void Raise(Machine& m, const std::wstring& message, bool cancelled = false);
void CheckArgs(Machine& m, const Args& args, std::size_t least, std::size_t most);
[[noreturn]] void BadType(Machine& m, const wchar_t* predicate, const Value& v);
const Value& Number(Machine& m, const Value& v);
std::int32_t Integer(Machine& m, const Value& v);
const std::wstring& String(Machine& m, const Value& v);
const Value& ListArg(Machine& m, const Value& v);
std::uint64_t Ename(Machine& m, const Value& v);
std::size_t SkipBlanks(const std::wstring& s, std::size_t i);
Value ReadForm(Reader& r);
Value MakeLambda(Machine& m, const Value& lambdaList, const Value& body, const std::wstring& name);
Value Progn(Machine& m, const Value& body);
Value ResolveFunction(Machine& m, const Value& fn);
Value CallFunction(Machine& m, const Value& fnValue, const Args& args);
Value Eval(Machine& m, const Value& x);
std::int32_t Wrap(std::int64_t n);
bool Equal(const Value& x, const Value& y, double fuzz);
bool ToHost(const Value& v, LispHostValue& out);
Value VlaProperty(Machine& m, const std::wstring& name, const Args& a);
// vla- methods known here (vla-AddMLeader); their names are upper case.
bool IsVlaMethodName(const std::wstring& name);
Value VlaMethod(Machine& m, const std::wstring& name, const Args& a);
// The properties of the objects that are no entities (application, document, model space);
// false when `object` is an entity's.
bool NonEntityProperty(Machine& m, const Value& object, const std::wstring& property, bool put,
                       Value* result);
// A variant's value, followed through nested variants; other values as they are.
Value VariantValue(const Value& v);

// Puts back the saved values of bound symbols when a call returns or unwinds.
struct BindingGuard {
  std::vector<std::pair<Value, Value>> saved;
  ~BindingGuard() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) it->first->value = it->second;
  }
  void Bind(const Value& symbol, const Value& value) {
    saved.emplace_back(symbol, symbol->value);
    symbol->value = value;
  }
};

struct DepthGuard {
  Machine& m;
  explicit DepthGuard(Machine& machine) : m(machine) {
    if (++m.depth > m.depthLimit) {
      --m.depth;
      Raise(m, L"stack overflow");
    }
  }
  ~DepthGuard() { --m.depth; }
};

}  // namespace simlisp
