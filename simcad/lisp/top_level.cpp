// The AutoLISP interpreter's entry points: evaluating text, running c: commands.
#include "simcad/lisp/lisp_internal.h"
#include "simcad/lisp/builtins.h"

#include <string>
#include <vector>

using namespace simlisp;

namespace {

// =======================================================================================
// Top level
// =======================================================================================

// Marks the machine busy for one top-level evaluation.
struct BusyGuard {
  Machine& m;
  explicit BusyGuard(Machine& machine) : m(machine) { ++m.busy; }
  ~BusyGuard() {
    --m.busy;
    m.depth = 0;
    m.catchDepth = 0;
    m.inHandler = false;
  }
};

LispRunResult Failed(Machine& m, const LispThrow& error) {
  // with *push-error-using-command* the handler runs now, after the locals were restored
  if (!error.handled) RunErrorHandler(m, error.message);
  LispRunResult result;
  result.outcome = error.cancelled ? LispRunResult::Outcome::Cancelled : LispRunResult::Outcome::Error;
  result.message = error.message;
  return result;
}

LispRunResult Reentered() {
  LispRunResult result;
  result.outcome = LispRunResult::Outcome::Error;
  result.message = L"Can't reenter LISP.";
  return result;
}

Value CommandFunction(Machine& m, const std::wstring& name) {
  auto it = m.symbols.find(L"C:" + Upper(name));
  if (it == m.symbols.end()) return nullptr;
  const Value& fn = it->second->value;
  return fn && (fn->type == CellType::Usubr || fn->type == CellType::Subr) ? fn : nullptr;
}

}  // namespace

void LispMachineDeleter::operator()(LispMachine* machine) const {
  // values can refer back to their own symbols: empty every binding to break the cycles
  for (auto& entry : machine->symbols) entry.second->value = nullptr;
  delete machine;
}

LispMachinePtr CreateLispMachine(const LispHost& host) {
  LispMachinePtr m(new LispMachine);
  m->host = host;
  m->depthLimit = kMaxEvalDepth;
  m->t = Intern(*m, L"T");
  m->quote = Intern(*m, L"QUOTE");
  m->lambda = Intern(*m, L"LAMBDA");
  m->slash = Intern(*m, L"/");
  m->errorSymbol = Intern(*m, L"*ERROR*");
  m->quietSymbol = std::make_shared<Cell>();
  m->quietSymbol->type = CellType::Sym;  // not interned, prints as nothing
  RegisterBuiltins(*m);
  return m;
}

LispRunResult EvaluateLispText(LispMachine& m, const std::wstring& text) {
  if (m.busy) return Reentered();
  // nothing is evaluated unless every form of the text is complete
  std::vector<std::size_t> starts;
  try {
    std::size_t pos = SkipBlanks(text, 0);
    while (pos < text.size()) {
      Reader scanner{nullptr, text, pos};
      ReadForm(scanner);
      starts.push_back(pos);
      pos = SkipBlanks(text, scanner.pos);
    }
  } catch (const LispIncomplete&) {
    LispRunResult incomplete;
    incomplete.outcome = LispRunResult::Outcome::Incomplete;
    return incomplete;
  } catch (const LispTooDeep&) {
    LispRunResult tooDeep;
    tooDeep.outcome = LispRunResult::Outcome::Error;
    tooDeep.message = L"stack overflow";
    Output(m, L"; error: " + tooDeep.message + L"\n");
    return tooDeep;
  }
  BusyGuard busy(m);
  LispRunResult result;
  try {
    for (std::size_t start : starts) {
      Reader reader{&m, text, start};
      Value form = ReadForm(reader);
      Value value = Eval(m, form);
      result.value = Print(m, value, true);
      if (!ToHost(value, result.hostValue) || (value && value->type == CellType::Vla)) result.hostValue = LispNilValue();
    }
  } catch (const LispThrow& error) {
    return Failed(m, error);
  }
  return result;
}

bool HasLispCommand(LispMachine& m, const std::wstring& name) { return CommandFunction(m, name) != nullptr; }

LispRunResult RunLispCommand(LispMachine& m, const std::wstring& name) {
  if (m.busy) return Reentered();
  LispRunResult result;
  Value fn = CommandFunction(m, name);
  if (!fn) {
    result.outcome = LispRunResult::Outcome::Error;
    result.message = L"Unknown command \"" + Upper(name) + L"\".";
    return result;
  }
  BusyGuard busy(m);
  try {
    result.value = Print(m, CallFunction(m, fn, {}), true);
  } catch (const LispThrow& error) {
    return Failed(m, error);
  }
  return result;
}

bool IsLispBusy(const LispMachine& m) { return m.busy > 0; }

std::size_t FindLispFormEnd(const std::wstring& text, std::size_t start) {
  try {
    Reader scanner{nullptr, text, start};
    scanner.pos = SkipBlanks(text, scanner.pos);
    if (scanner.pos >= text.size()) return std::wstring::npos;
    ReadForm(scanner);
    return scanner.pos;
  } catch (const LispIncomplete&) {
    return std::wstring::npos;
  } catch (const LispTooDeep&) {
    return std::wstring::npos;
  }
}
