// The command line: splitting SendCommand text into inputs, running commands and AutoLISP
// expressions from it, command-s.
#include <cmath>
#include <cwchar>

#include "sim.h"
#include "sim_internal.h"

namespace simcad {

namespace {

// Length of the input terminator at `at` (space, LF, CR, CR LF), 0 if none stands there.
std::size_t TerminatorLength(const std::wstring& text, std::size_t at) {
  if (at >= text.size()) return 0;
  wchar_t c = text[at];
  if (c == L' ' || c == L'\n') return 1;
  if (c == L'\r') return (at + 1 < text.size() && text[at + 1] == L'\n') ? 2 : 1;
  return 0;
}

// The index just past the parenthesised expression that opens at text[0], or npos while it
// is still open. Strings (with \" and \\), ; comments and ;| |; comments are skipped over.
std::size_t ExpressionEnd(const std::wstring& text) {
  int depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    wchar_t c = text[i];
    if (c == L'"') {
      ++i;
      while (i < text.size() && text[i] != L'"') i += (text[i] == L'\\') ? 2 : 1;
      if (i >= text.size()) return std::wstring::npos;
      ++i;
    } else if (c == L';') {
      if (i + 1 < text.size() && text[i + 1] == L'|') {
        std::size_t close = text.find(L"|;", i + 2);
        if (close == std::wstring::npos) return std::wstring::npos;
        i = close + 2;
      } else {
        std::size_t lineEnd = text.find_first_of(L"\r\n", i);
        if (lineEnd == std::wstring::npos) return std::wstring::npos;
        i = lineEnd;
      }
    } else {
      if (c == L'(') ++depth;
      if (c == L')' && --depth == 0) return i + 1;
      ++i;
    }
  }
  return std::wstring::npos;
}

// An expression as one transcript line: line ends written as \n and \r.
std::wstring OneLine(const std::wstring& text) {
  std::wstring line;
  for (wchar_t c : text) {
    if (c == L'\n') line += L"\\n";
    else if (c == L'\r') line += L"\\r";
    else line += c;
  }
  return line;
}

std::wstring UnknownCommandText(const std::wstring& typed) {
  return L"Unknown command \"" + UpperAscii(typed) + L"\".  Press F1 for help.";
}

// Hands one expression to the AutoLISP evaluator and reports what the command line shows.
LispOutcome EvaluateExpression(Sim& sim, const std::wstring& expression) {
  LispOutcome outcome;
  if (!sim.evaluateLisp) {
    outcome.ok = false;
    Transcribe(sim, L"; error: AutoLISP is not available here");
    return outcome;
  }
  outcome = sim.evaluateLisp(expression);
  if (!outcome.ok && !outcome.error.empty()) Transcribe(sim, L"; error: " + outcome.error);
  return outcome;
}

// Tells the shell that a command run from the command line has finished; CMDACTIVE still
// shows it running.
void ReportTypedCommandEnd(Sim& sim, const ActiveCommand& command) {
  if (sim.onTypedCommandEnd) sim.onTypedCommandEnd(CommandName(command));
}

// Feeds an input to the waiting command and forgets the command once it has finished.
void FeedPending(Sim& sim, const CommandInput& input) {
  std::shared_ptr<ActiveCommand> command = sim.pending;
  if (FeedCommand(sim, *command, input)) {
    CloseCommandUndoGroup(sim, *command);
    ReportTypedCommandEnd(sim, *command);
    if (sim.pending == command) sim.pending.reset();
    UpdateCmdActive(sim);
  }
}

// Starts the command typed at the command prompt: built-in first, then an AutoLISP C:
// command (unless "." asks for the built-in one).
void StartTypedCommand(Sim& sim, const std::wstring& typed) {
  std::wstring name = BareCommandName(typed);
  Transcribe(sim, L"Command: " + typed);
  if (sim.onTypedCommand) sim.onTypedCommand(name);
  if (std::shared_ptr<ActiveCommand> command = StartBuiltinCommand(sim, name)) {
    sim.lastCommand = name;
    OpenCommandUndoGroup(sim, *command, name);
    if (!command->finished) {
      sim.pending = command;
      UpdateCmdActive(sim);
    } else {
      CloseCommandUndoGroup(sim, *command);
      ReportTypedCommandEnd(sim, *command);
    }
    return;
  }
  std::wstring prefix = typed.substr(0, typed.size() - name.size());
  bool builtinOnly = prefix.find(L'.') != std::wstring::npos;
  if (!builtinOnly && sim.runLispCommand) {
    ++sim.lispCommandDepth;
    UpdateCmdActive(sim);
    bool defined = sim.runLispCommand(name);
    --sim.lispCommandDepth;
    UpdateCmdActive(sim);
    if (defined) {
      sim.lastCommand = name;
      return;
    }
  }
  Transcribe(sim, UnknownCommandText(typed));
}

void RunToken(Sim& sim, const CommandLineToken& token) {
  if (token.kind == CommandLineToken::Kind::Escape) {
    // Esc cancels the waiting command; at the empty command prompt it does nothing more.
    if (sim.pending) {
      CancelCommand(sim);
    } else {
      Transcribe(sim, L"Command: *Cancel*");
    }
    return;
  }
  if (token.kind == CommandLineToken::Kind::Lisp) {
    if (sim.pending) {
      Transcribe(sim, CommandPrompt(*sim.pending) + L" " + OneLine(token.text));
      LispOutcome outcome = EvaluateExpression(sim, token.text);
      // The value answers the prompt; nil leaves the prompt waiting.
      if (outcome.ok && outcome.hasInput && sim.pending) FeedPending(sim, outcome.input);
      return;
    }
    Transcribe(sim, L"Command: " + OneLine(token.text));
    LispOutcome outcome = EvaluateExpression(sim, token.text);
    if (outcome.ok && !outcome.printed.empty()) Transcribe(sim, outcome.printed);
    return;
  }
  if (sim.pending) {
    FeedPending(sim, TextInput(token.text));
    return;
  }
  if (token.text.empty()) {
    if (sim.lastCommand.empty()) {
      Transcribe(sim, L"Command:");
    } else {
      StartTypedCommand(sim, sim.lastCommand);
    }
    return;
  }
  StartTypedCommand(sim, token.text);
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A decimal number as the command line takes it: sign, digits, point, exponent.
bool ParseNumber(const std::wstring& text, double* value) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) { ++i; ++digits; }
  if (i < text.size() && text[i] == L'.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) { ++i; ++digits; }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
    ++i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) { ++i; ++exponentDigits; }
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;
  *value = std::wcstod(text.c_str(), nullptr);
  return std::isfinite(*value);
}

}  // namespace

std::wstring BareCommandName(const std::wstring& typed) {
  std::size_t start = 0;
  while (start < typed.size() && (typed[start] == L'_' || typed[start] == L'.')) ++start;
  return UpperAscii(typed.substr(start));
}

namespace {

bool TakeTokenBeforeEscape(std::wstring& text, CommandLineToken* token) {
  if (text.empty()) return false;
  bool variable = text[0] == L'!' && text.size() > 1 && TerminatorLength(text, 1) == 0;
  if (text[0] == L'(' || variable) {
    std::size_t end;
    if (text[0] == L'(') {
      end = ExpressionEnd(text);
      if (end == std::wstring::npos) return false;
      token->text = text.substr(0, end);
    } else {  // !symbol: the value of an AutoLISP variable
      end = 1;
      while (end < text.size() && TerminatorLength(text, end) == 0) ++end;
      if (end >= text.size()) return false;
      token->text = text.substr(1, end - 1);
    }
    token->kind = CommandLineToken::Kind::Lisp;
    text.erase(0, end + TerminatorLength(text, end));
    return true;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t terminator = TerminatorLength(text, i);
    if (terminator > 0) {
      token->kind = CommandLineToken::Kind::Input;
      token->text = text.substr(0, i);
      text.erase(0, i + terminator);
      return true;
    }
  }
  return false;
}

}  // namespace

bool TakeCommandLineToken(std::wstring& text, CommandLineToken* token) {
  std::size_t escape = text.find(kEscapeChar);
  if (escape == std::wstring::npos) return TakeTokenBeforeEscape(text, token);
  // A token complete before the Esc is taken first; otherwise the Esc drops what was typed.
  std::wstring before = text.substr(0, escape);
  if (TakeTokenBeforeEscape(before, token)) {
    text = before + text.substr(escape);
    return true;
  }
  token->kind = CommandLineToken::Kind::Escape;
  token->text.clear();
  text.erase(0, escape + 1);
  return true;
}

bool HasQueuedInput(const Sim& sim) {
  std::wstring copy = sim.queuedText;
  CommandLineToken token;
  return TakeCommandLineToken(copy, &token);
}

void QueueCommandText(Sim& sim, const std::wstring& text) {
  sim.queuedText += text;
}

void RunQueuedText(Sim& sim) {
  if (sim.runningQueue) return;
  sim.runningQueue = true;
  CommandLineToken token;
  while (TakeCommandLineToken(sim.queuedText, &token)) RunToken(sim, token);
  sim.runningQueue = false;
}

bool IsCommandActive(const Sim& sim) {
  return sim.pending != nullptr || sim.lispCommandDepth > 0 || sim.commandSDepth > 0;
}

int CmdActiveValue(const Sim& sim) {
  bool builtin = sim.pending != nullptr || sim.commandSDepth > 0;
  bool lisp = sim.lispCommandSetsCmdActive && sim.lispCommandDepth > 0;
  return builtin || lisp ? 1 : 0;
}

void CancelCommand(Sim& sim) {
  if (!sim.pending) return;
  Transcribe(sim, CommandPrompt(*sim.pending) + L" *Cancel*");
  CloseCommandUndoGroup(sim, *sim.pending);
  sim.pending.reset();
  UpdateCmdActive(sim);
}

std::wstring CurrentPrompt(const Sim& sim) {
  return sim.pending ? CommandPrompt(*sim.pending) : L"Command:";
}

bool RunCommand(Sim& sim, const std::vector<CommandInput>& inputs, std::wstring* error) {
  auto fail = [&](const std::wstring& reason) {
    if (error != nullptr) *error = reason;
    return false;
  };
  if (inputs.empty()) return fail(L"too few arguments");
  ++sim.commandSDepth;
  UpdateCmdActive(sim);
  bool ok = true;
  std::wstring reason;
  std::size_t next = 0;
  while (ok && next < inputs.size()) {
    const CommandInput& start = inputs[next++];
    if (start.kind != CommandInput::Kind::Text) {
      ok = false;
      reason = L"Unknown command";
      Transcribe(sim, L"Unknown command");
      break;
    }
    if (start.text.empty()) continue;  // Enter at the command prompt between commands
    Transcribe(sim, L"Command: " + start.text);
    std::shared_ptr<ActiveCommand> command = StartBuiltinCommand(sim, BareCommandName(start.text));
    if (!command) {
      Transcribe(sim, UnknownCommandText(start.text));
      ok = false;
      reason = L"Unknown command \"" + UpperAscii(start.text) + L"\"";
      break;
    }
    // Each command run by command-s is an undo group of its own.
    OpenCommandUndoGroup(sim, *command, BareCommandName(start.text));
    while (!command->finished && next < inputs.size()) FeedCommand(sim, *command, inputs[next++]);
    CloseCommandUndoGroup(sim, *command);
    if (!command->finished) {
      Transcribe(sim, CommandPrompt(*command) + L" *Cancel*");
      ok = false;
      reason = L"command did not finish: " + CommandName(*command);
    }
  }
  --sim.commandSDepth;
  UpdateCmdActive(sim);
  return ok ? true : fail(reason);
}

bool ParsePointText(const std::wstring& text, Point3* point) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(L',', start);
    parts.push_back(text.substr(start, comma == std::wstring::npos ? std::wstring::npos
                                                                  : comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return false;
  double values[3] = {0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!ParseNumber(parts[i], &values[i])) return false;
  }
  *point = Point3{values[0], values[1], values[2]};
  return true;
}

bool ParseTypedPoint(const Sim& sim, const std::wstring& text, Point3* wcs) {
  if (!text.empty() && text[0] == L'*') return ParsePointText(text.substr(1), wcs);
  Point3 ucs;
  if (!ParsePointText(text, &ucs)) return false;
  *wcs = UcsToWcs(sim, ucs);
  return true;
}

Point3 UcsToWcs(const Sim& sim, const Point3& ucs) {
  return Point3{ucs.x + sim.ucsOrigin.x, ucs.y + sim.ucsOrigin.y, ucs.z + sim.ucsOrigin.z};
}

Point3 WcsToUcs(const Sim& sim, const Point3& wcs) {
  return Point3{wcs.x - sim.ucsOrigin.x, wcs.y - sim.ucsOrigin.y, wcs.z - sim.ucsOrigin.z};
}

Point3 SnapPoint(const Sim& sim, const Point3& wcs) {
  const SysVar* osmode = GetSysVar(sim, L"OSMODE");
  if (osmode == nullptr || (osmode->integer & 1) == 0 || !(sim.snapDistance > 0)) return wcs;
  Point3 best = wcs;
  double bestDistance = sim.snapDistance;
  bool found = false;
  auto consider = [&](double x, double y, double z) {
    double distance = std::hypot(x - wcs.x, y - wcs.y);
    if (distance <= bestDistance && (!found || distance < bestDistance)) {
      best = Point3{x, y, z};
      bestDistance = distance;
      found = true;
    }
  };
  for (const Entity& entity : sim.entities) {
    if (entity.erased) continue;
    if (entity.type == EntityType::Line) {
      consider(entity.start.x, entity.start.y, entity.start.z);
      consider(entity.end.x, entity.end.y, entity.end.z);
    } else if (IsPolyline(entity.type)) {
      for (const Point2& vertex : entity.vertices) consider(vertex.x, vertex.y, entity.elevation);
    }
  }
  return best;
}

bool IsNoneOverride(const std::wstring& text) {
  std::wstring word = UpperAscii(text);
  if (!word.empty() && word[0] == L'_') word.erase(0, 1);
  return word == L"NON" || word == L"NONE";
}

PointPromptInput TakePointPromptInput(Sim& sim, const std::wstring& prompt, bool* noneOverride) {
  PointPromptInput result;
  CommandLineToken token;
  while (result.kind == PointPromptInput::Kind::None && TakeCommandLineToken(sim.queuedText, &token)) {
    if (token.kind == CommandLineToken::Kind::Escape) {
      Transcribe(sim, prompt + L" *Cancel*");
      result.kind = PointPromptInput::Kind::Cancel;
    } else if (token.kind == CommandLineToken::Kind::Lisp) {
      Transcribe(sim, prompt + L" " + OneLine(token.text));
      Transcribe(sim, L"Can't reenter LISP.");
    } else if (token.text.empty()) {
      Transcribe(sim, prompt);
      result.kind = PointPromptInput::Kind::Enter;
    } else if (IsNoneOverride(token.text)) {
      Transcribe(sim, prompt + L" " + token.text);
      if (noneOverride != nullptr) *noneOverride = true;
    } else if (ParseTypedPoint(sim, token.text, &result.wcs)) {
      Transcribe(sim, prompt + L" " + token.text);
      result.kind = PointPromptInput::Kind::Point;
    } else {
      Transcribe(sim, prompt + L" " + token.text);
      Transcribe(sim, L"Invalid point.");
    }
  }
  return result;
}

CommandInput TextInput(const std::wstring& text) {
  CommandInput input{};
  input.kind = CommandInput::Kind::Text;
  input.text = text;
  return input;
}

CommandInput PointInput(double x, double y, double z) {
  CommandInput input{};
  input.kind = CommandInput::Kind::Point;
  input.x = x;
  input.y = y;
  input.z = z;
  return input;
}

CommandInput EntityInput(std::int64_t id) {
  CommandInput input{};
  input.kind = CommandInput::Kind::Entity;
  input.entity = static_cast<std::uint64_t>(id);
  return input;
}

}  // namespace simcad
